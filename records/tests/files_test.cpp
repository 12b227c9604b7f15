// Opening, writing, reading and closing files, and the console writer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace records {
namespace {

using Files = testdir::ScratchTest;

TEST_F(Files, OpenOldOfAMissingFile) {
  const auto p = dir_ / "missing.dat";
  try {
    InputFile::open_old(p);
    ADD_FAILURE() << "opened";
  } catch (const io_error& e) {
    EXPECT_EQ(e.file(), p.string());
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(e.reason(), "cannot open: No such file or directory");
    EXPECT_EQ(std::string(e.what()), p.string() + ":0: cannot open: No such file or directory");
  }
  EXPECT_FALSE(InputFile::try_open_old(p).has_value());
  EXPECT_THROW(InputFile::open_old(dir_), io_error);  // a directory is no record file
  EXPECT_FALSE(InputFile::try_open_old(dir_).has_value());
}

TEST_F(Files, LinesKeepEverythingButTheirLineEnd) {
  auto in = InputFile::open_old(file("a.dat", "first  \n\tsecond\r\n\nlast without end"));
  EXPECT_EQ(in.name(), (dir_ / "a.dat").string());
  EXPECT_EQ(in.line(), 0);
  EXPECT_EQ(in.read_line(), "first  ");
  EXPECT_EQ(in.read_line(), "\tsecond\r");
  in.skip_lines(1);
  EXPECT_EQ(in.line(), 3);
  EXPECT_EQ(in.read_line(), "last without end");
  try {
    in.read_line();
    ADD_FAILURE() << "read past the end";
  } catch (const io_error& e) {
    EXPECT_EQ(e.reason(), "end of file");
    EXPECT_EQ(e.line(), 4);
  }
  auto in2 = InputFile::open_old(file("b.dat", "1\n2\n"));
  EXPECT_THROW(in2.skip_lines(3), io_error);
}

TEST_F(Files, FormattedReadNamesTheFileAndLine) {
  const auto p = file("deck.in", "  1.000\n  x.000\n");
  auto in = InputFile::open_old(p);
  float x = 0;
  in.read("(f7.3)", {x});
  EXPECT_EQ(x, 1.0f);
  try {
    in.read("(f7.3)", {x});
    ADD_FAILURE() << "no error";
  } catch (const io_error& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":2: cannot read 'x.000' as a real number (columns 1-7)");
  }
  try {
    in.read("(f7.3)", {x});
    ADD_FAILURE() << "no error";
  } catch (const io_error& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":2: end of file");
  }
}

TEST_F(Files, OutputStatementsWriteWholeLines) {
  const auto p = dir_ / "out.dat";
  {
    auto out = OutputFile::open_unknown(p);
    EXPECT_EQ(out.name(), p.string());
    out.write("(2f8.3)", {1.0f, 2.0f, 3.0f});
    out.list({"k =", 5});
    out.list({});
    out.line("as it stands  ");
    out.write("(i3)", {});
    out.close();
  }
  EXPECT_EQ(read_file(p), "   1.000   2.000\n   3.000\n k =           5\n\nas it stands  \n\n");
}

TEST_F(Files, TrailingBlanksOfAFileNameAreIgnored) {
  const std::string name = write_text("('rtsolve.s',f4.1,'.bot')", 40, {45.3f});
  const auto padded = (dir_ / name).string();
  {
    auto out = OutputFile::open_unknown(padded);
    EXPECT_EQ(out.name(), (dir_ / "rtsolve.s45.3.bot").string());
    out.line("result");
  }
  EXPECT_EQ(read_file(dir_ / "rtsolve.s45.3.bot"), "result\n");
  auto in = InputFile::open_old(padded);
  EXPECT_EQ(in.read_line(), "result");
  EXPECT_TRUE(InputFile::try_open_old(padded).has_value());
}

TEST_F(Files, OpenUnknownReplacesAnExistingFile) {
  const auto p = file("flat.in", "old line 1\nold line 2\nold line 3\n");
  auto out = OutputFile::open_unknown(p);
  out.line("new");
  out.close();
  EXPECT_EQ(read_file(p), "new\n");
}

TEST_F(Files, FlushMakesRecordsVisibleBeforeClose) {
  const auto p = dir_ / "table.dat";
  auto out = OutputFile::open_unknown(p);
  out.write("(i2,f7.3)", {1, 0.05f});
  out.flush();
  EXPECT_EQ(read_file(p), " 1  0.050\n");
  out.line("second");
  out.flush();
  EXPECT_EQ(read_file(p), " 1  0.050\nsecond\n");
}

TEST_F(Files, WhatWasWrittenStaysWrittenWhenAStatementFails) {
  const auto p = dir_ / "log.dat";
  {
    auto out = OutputFile::open_unknown(p);
    out.line("before");
    // The second record of this statement holds a text under F.
    EXPECT_THROW(out.write("(f5.1)", {1.0f, "x"}), std::logic_error);
  }
  EXPECT_EQ(read_file(p), "before\n  1.0\n");
}

TEST_F(Files, OpenUnknownInAMissingDirectoryFails) {
  const auto p = dir_ / "no" / "such.dat";
  try {
    OutputFile::open_unknown(p);
    ADD_FAILURE() << "opened";
  } catch (const io_error& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":0: cannot open: No such file or directory");
  }
}

TEST_F(Files, ClosedFilesRefuseFurtherUse) {
  auto out = OutputFile::open_unknown(dir_ / "c.dat");
  out.close();
  out.close();  // a second close does nothing
  EXPECT_THROW(out.line("x"), std::logic_error);
  auto in = InputFile::open_old(file("d.dat", "1\n"));
  in.close();
  EXPECT_THROW(in.read_line(), std::logic_error);
}

TEST(Console, WritesToStandardOutputInOrder) {
  ::testing::internal::CaptureStdout();
  console().list({"front_end: tau =", 0.25f});
  ASSERT_EQ(std::system("echo between"), 0);  // a shell command writes to the same descriptor
  console().write("(i3,'M')", {12});
  console().line("done");
  console().flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " front_end: tau =  0.250000000    \nbetween\n 12M\ndone\n");
}

}  // namespace
}  // namespace records
