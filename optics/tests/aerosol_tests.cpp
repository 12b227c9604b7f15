// The 440-nm aerosol step: rewrite of the template's aerosol lines, the
// no-Mie path, and the extinction run through the shell with a stand-in
// outside program.
#include "optics/aerosol.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A template of `count` lines: line n reads "template line n" with the line
// number repeated so that cut and padded lines are recognisable.
std::string template_text(int count) {
  std::string t;
  for (int n = 1; n <= count; ++n) t += "template line " + std::to_string(n) + " .........\n";
  return t;
}

// Index-dependent spectral values so that any element other than 9 (0.44 um)
// shows up in the deck.
models::AerosolModes sample_modes() {
  models::AerosolModes m;
  for (int i = 1; i <= 12; ++i) {
    m.refr_re1(i) = 1.0f + 0.01f * i;
    m.refr_im1(i) = 0.001f * i;
    m.refr_re2(i) = 2.0f + 0.01f * i;
    m.refr_im2(i) = 0.0001f * i;
  }
  m.refr_re1(9) = 1.5f;
  m.refr_im1(9) = 0.01f;
  m.refr_re2(9) = 1.45f;
  m.refr_im2(9) = 0.002f;
  m.sigma1 = 1.5f;
  m.rmean1 = 0.1f;
  m.Nc1 = 2.5f;
  m.sigma2 = 2.0f;
  m.rmean2 = 1.2f;
  m.Nc2 = 0.003f;
  return m;
}

class Aerosol : public testdir::ScratchTest {
 protected:
  float call(bool no_mie, int n_refr, const models::AerosolModes& m, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    float q = 0;
    try {
      q = optics::aerosol(no_mie, n_refr, m);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return q;
  }
  static std::string pad80(std::string s) {
    s.resize(80, ' ');
    return s;
  }
};

TEST_F(Aerosol, NoMieRewritesTheAerosolLinesOfATwoModeTemplate) {
  // 30 lines, line 1 of 100 characters, line 6 of 10 characters.
  std::vector<std::string> t = lines_of(template_text(30));
  t[0] = std::string(60, 'a') + std::string(40, 'b');
  t[5] = "ten chars.";
  std::string text;
  for (const auto& l : t) text += l + "\n";
  write_file("flat.in_aer440", text);

  std::string out;
  const float q = call(true, 4, sample_modes(), &out);
  EXPECT_EQ(q, -999.999f);
  EXPECT_EQ(out, " NO MIE CALCULATIONS AT 440NM\n");

  const auto deck = lines_of(read_file("flat.in_aer440"));
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[0], std::string(60, 'a') + std::string(20, 'b'));
  EXPECT_EQ(deck[1], " 4");
  EXPECT_EQ(deck[2], "    1.500000    0.010000    1.450000    0.002000");
  EXPECT_EQ(deck[3], "     0.05000    15.00000     0.05000    15.00000");
  EXPECT_EQ(deck[4], "     1.50000     0.10000     2.50000     2.00000     1.20000     0.00300");
  EXPECT_EQ(deck[5], pad80("ten chars."));
  for (int n = 7; n <= 24; ++n) EXPECT_EQ(deck[n - 1], pad80(t[n - 1])) << n;
  // Nothing but the template in the working directory.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 1);
}

// A rewrite that cannot finish (here: a file-size limit that the new
// template exceeds, as a full disk would stop it) leaves the template as it
// was, and the next call rewrites it as usual.
TEST_F(Aerosol, AnInterruptedRewriteLeavesTheTemplateAsItWas) {
  const std::string before = template_text(24);
  write_file("flat.in_aer440", before);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{600, 600};  // bytes; the rewritten template has 24 x 81
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing the process
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    try {
      optics::aerosol(true, 4, sample_modes());
    } catch (const records::io_error&) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << "the rewrite should have failed";
  EXPECT_EQ(read_file("flat.in_aer440"), before);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 1) << "a partial file was left behind";

  call(true, 4, sample_modes());
  const auto deck = lines_of(read_file("flat.in_aer440"));
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[1], " 4");
  EXPECT_EQ(deck[23], pad80("template line 24 ........."));
}

TEST_F(Aerosol, OneModeWritesOnlyTheFirstModesValues) {
  write_file("flat.in_aer440", template_text(24));
  models::AerosolModes m = sample_modes();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  m.refr_re2.fill(nan);
  m.refr_im2.fill(nan);
  m.Nc1 = m.sigma2 = m.rmean2 = m.Nc2 = nan;
  call(true, 2, m);
  const auto deck = lines_of(read_file("flat.in_aer440"));
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[1], " 2");
  EXPECT_EQ(deck[2], "    1.500000    0.010000");
  EXPECT_EQ(deck[3], "     0.05000    15.00000     0.05000    15.00000");
  EXPECT_EQ(deck[4], "     1.50000     0.10000");
}

TEST_F(Aerosol, SecondCallReplacesTheFirstCallsAerosol) {
  write_file("flat.in_aer440", template_text(26));
  call(true, 4, sample_modes());
  const auto first = lines_of(read_file("flat.in_aer440"));
  models::AerosolModes m = sample_modes();
  m.refr_re1(9) = 1.33f;
  m.sigma1 = 1.8f;
  call(true, 2, m);
  const auto deck = lines_of(read_file("flat.in_aer440"));
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[1], " 2");
  EXPECT_EQ(deck[2], "    1.330000    0.010000");
  EXPECT_EQ(deck[4], "     1.80000     0.10000");
  EXPECT_EQ(deck[0], first[0]);
  for (int n = 6; n <= 24; ++n) EXPECT_EQ(deck[n - 1], first[n - 1]) << n;
}

TEST_F(Aerosol, RejectsOtherModeCountsAndMissingOrShortTemplates) {
  write_file("flat.in_aer440", template_text(24));
  try {
    call(true, 3, sample_modes());
    FAIL() << "n_refr 3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "aerosol: n_refr must be 2 or 4, got 3");
  }
  EXPECT_EQ(read_file("flat.in_aer440"), template_text(24));  // untouched

  write_file("flat.in_aer440", template_text(23));
  try {
    call(true, 4, sample_modes());
    FAIL() << "short template accepted";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "flat.in_aer440");
  }
  fs::remove("flat.in_aer440");
  EXPECT_THROW(call(true, 4, sample_modes()), records::io_error);
}

// The 440-nm run: cp, rm and mv are wrapped by scripts that log each command
// and then run the real one, and rtsolve.x is a stand-in that records what it
// found and writes the files of a Mie run.
class AerosolMieRun : public Aerosol {
 protected:
  void SetUp() override {
    Aerosol::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "/usr/bin:/bin";
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    log_ = (dir_ / "commands.log").string();
    for (const char* tool : {"cp", "rm", "mv"}) {
      write_script(tool, "echo \"" + std::string(tool) + " $*\" >> " + log_ + "\nexec " + real(tool) + " \"$@\"\n");
    }
    // The stand-in checks that the copy and removals came first, then writes
    // a phase file whose line 9 holds 2.0 and line 13 holds 4.0.
    write_script("rtsolve.x",
                 "state=''\n"
                 "cmp -s flat.in flat.in_aer440 && state=\"$state deck\"\n"
                 "[ -e aerosol.phs ] || state=\"$state no-phs\"\n"
                 "[ -e miecalc.dat ] || state=\"$state no-mie\"\n"
                 "echo \"rtsolve.x$state\" >> " + log_ + "\n"
                 "i=1; : > aerosol.phs\n"
                 "while [ $i -le 8 ]; do echo \"header $i\" >> aerosol.phs; i=$((i+1)); done\n"
                 "echo 'EXTINCTION COEFFICIENT:    0.2000E+01' >> aerosol.phs\n"
                 "for i in 10 11 12; do echo \"header $i\" >> aerosol.phs; done\n"
                 "echo 'EXTINCTION COEFFICIENT:    0.4000E+01' >> aerosol.phs\n"
                 "echo mie-output > miecalc.dat\n"
                 "echo phase-output > phasf.out\n");
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    write_file("flat.in_aer440", template_text(24));
    write_file("aerosol.phs", "stale\n");
    write_file("miecalc.dat", "stale\n");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    Aerosol::TearDown();
  }
  void write_script(const std::string& name, const std::string& body) {
    const fs::path p = bin_ / name;
    write_file(p.string(), "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string real(const std::string& tool) const {
    std::istringstream dirs(old_path_);
    for (std::string d; std::getline(dirs, d, ':');) {
      const fs::path p = fs::path(d) / tool;
      if (!d.empty() && fs::exists(p)) return p.string();
    }
    return "/bin/" + tool;
  }
  std::string old_path_;
  fs::path bin_;
  std::string log_;
};

TEST_F(AerosolMieRun, RunsTheCommandsInOrderAndReadsTheExtinction) {
  for (auto [n_refr, expected] : {std::pair{4, 4.0f}, std::pair{2, 2.0f}}) {
    fs::remove(log_);
    write_file("aerosol.phs", "stale\n");
    write_file("miecalc.dat", "stale\n");
    std::string out;
    const float q = call(false, n_refr, sample_modes(), &out);
    EXPECT_EQ(q, expected) << n_refr;
    EXPECT_EQ(out, " MIE CALCULATIONS AT 440 NM COMPLETED\n\n");
    EXPECT_EQ(read_file(log_),
              "cp flat.in_aer440 flat.in\n"
              "rm -f aerosol.phs\n"
              "rm -f miecalc.dat\n"
              "rtsolve.x deck no-phs no-mie\n"
              "rm -f aerosol.phs\n"
              "mv miecalc.dat miecalc.dat_440\n"
              "mv phasf.out phasf_440.out\n");
    EXPECT_FALSE(fs::exists("aerosol.phs"));
    EXPECT_FALSE(fs::exists("miecalc.dat"));
    EXPECT_FALSE(fs::exists("phasf.out"));
    EXPECT_EQ(read_file("miecalc.dat_440"), "mie-output\n");
    EXPECT_EQ(read_file("phasf_440.out"), "phase-output\n");
    EXPECT_EQ(read_file("flat.in"), read_file("flat.in_aer440"));
    EXPECT_EQ(lines_of(read_file("flat.in"))[1], n_refr == 4 ? " 4" : " 2");
  }
}

TEST_F(AerosolMieRun, MissingPhaseFileAfterTheRunIsAnIoError) {
  write_script("rtsolve.x", "exit 1\n");  // a failed run leaves nothing
  try {
    call(false, 4, sample_modes());
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "aerosol.phs");
  }
}

}  // namespace
