// Scratch directories of the tests: a fresh directory per test, removed with
// everything in it at the end. The routines under test read and write fixed
// file names in the current directory, so most tests also work inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testdir {

// Whether a scratch directory becomes the working directory while it lives.
enum class Cwd { keep, enter };

// A fresh directory under the system's temporary directory. Entered, it is
// the working directory until destruction, which restores the previous one.
class ScratchDir {
 public:
  explicit ScratchDir(Cwd cwd = Cwd::keep) {
    std::string pattern = (std::filesystem::temp_directory_path() / "uvssa-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory " + pattern);
    path_ = pattern;
    if (cwd == Cwd::enter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // empty unless entered
};

// The whole file as it stands (bytes unchanged); empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file by `text` (bytes unchanged).
inline void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A test fixture: every test runs in its own fresh working directory `dir_`.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace(Cwd::enter);
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  static void write_file(const std::filesystem::path& file, const std::string& text) {
    testdir::write_file(file, text);
  }
  static std::string read_file(const std::filesystem::path& file) { return testdir::read_file(file); }
  // Writes `name` in the directory; its full path.
  std::filesystem::path file(const std::string& name, const std::string& text) const {
    testdir::write_file(dir_ / name, text);
    return dir_ / name;
  }

  std::filesystem::path dir_;

 private:
  std::optional<ScratchDir> scratch_;
};

}  // namespace testdir
