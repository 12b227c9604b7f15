// Helpers for tests that run the fit against the test double of rtsolve.x: a
// fresh working directory per test, the double first on PATH, the control
// and trace files, a deck template and the profile files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace test_double {

// The directory holding the double's "rtsolve.x" and "clean".
std::filesystem::path bin_dir();

// Puts bin_dir() first on PATH of this process (and so of every shell
// command it runs). Idempotent.
void use_double_on_path();

// A fresh temporary directory that becomes the working directory; the
// previous one is restored and the directory removed on destruction.
class WorkDir {
 public:
  WorkDir() : dir_(testdir::Cwd::enter) {}
  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  testdir::ScratchDir dir_;
};

// "double.ctl": the control text as given (key = value lines).
void write_control(std::string_view text);

// One line of "double.trace".
struct TraceRun {
  int run = 0;       // 1, 2, ... in the order of the runs
  std::string kind;  // "mie" (optical properties only) or "rt" (radiative transfer)
  int rt_run = 0;    // 1, 2, ... among the radiative-transfer runs; 0 for "mie"
  float rIOR1 = 0, iIOR1 = 0, rIOR2 = 0, iIOR2 = 0;  // deck line 3 as the double read it
  float aot = 0;     // aerosol optical depth of deck line 1
  float sza = 0;     // deck line 19 (0 for "mie" runs)
};
std::vector<TraceRun> read_trace();

// The lines of a default deck template "flat.in_aer440": 24 lines, line 1 a
// title, lines 2-5 placeholders for the aerosol lines, lines 6-24 settings
// texts "setting NN ..." (line 20 exactly 80 characters long).
std::vector<std::string> default_template();
void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines);
void write_template(const std::vector<std::string>& lines = default_template());

// The six profile files of the outside program (placeholder contents; the
// double does not read them).
void write_profile_files();

std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace test_double
