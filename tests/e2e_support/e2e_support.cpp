#include "tests/e2e_support/e2e_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

std::string Record::text(std::size_t per_line) const {
  std::ostringstream s;
  s.precision(9);
  for (std::size_t i = 0; i < v_.size(); ++i) {
    s << v_[i];
    const bool line_end = i + 1 == v_.size() || (per_line != 0 && (i + 1) % per_line == 0);
    s << (line_end ? "\n" : " ");
  }
  return s.str();
}

std::string Block::text() const {
  std::string t = inversion.text() + std::to_string(measurements.size()) + "\n";
  for (const Record& m : measurements) t += m.text();
  return t;
}

std::string match_text(const std::vector<Block>& blocks) {
  std::string t;
  for (const Block& b : blocks) t += b.text();
  return t;
}

std::string sfcalb_text() {
  std::ostringstream s;
  s << "surface albedo models of the end-to-end tests\ncolumns: wavelength [um], albedo\n"
    << "third title line\n";
  for (int b = 1; b <= 6; ++b) {
    s << "  12\n";
    for (int i = 0; i < 12; ++i) s << "  " << 0.28 + 0.02 * i << "  0.05\n";
  }
  return s.str();
}

RunDir::RunDir() : testdir::RunDir(testdir::Cwd::enter) {
  test_double::use_double_on_path();
  test_double::write_template();
  write("sfcalb.dat", sfcalb_text());
  fs::create_directory(path() / "DATA");
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> table_lines(const RunDir& dir, const std::string& table,
                                     const std::string& header) {
  std::vector<std::string> lines = dir.lines(table);
  if (lines.empty()) {
    ADD_FAILURE() << table << " is empty: no header";
    return lines;
  }
  EXPECT_EQ(lines.front(), header);
  lines.erase(lines.begin());
  return lines;
}

std::vector<std::string> log_summary_lines(const RunDir& dir, const std::string& log,
                                           std::size_t length) {
  std::vector<std::string> out;
  for (const std::string& l : dir.lines(log))
    if (l.size() == length) out.push_back(l);
  return out;
}

}  // namespace e2e
