// The run directory of the tests that run a program: a scratch directory
// with its files by name, and the program run in it with no arguments, its
// exit status and both output streams kept.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace testdir {

// What a program run left: its exit status (-1 when it did not exit) and
// what it wrote on standard output and standard error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RunDir {
 public:
  explicit RunDir(Cwd cwd = Cwd::keep) : scratch_(cwd) {}

  const std::filesystem::path& path() const noexcept { return scratch_.path(); }
  std::filesystem::path path(const std::string& name) const { return scratch_.path() / name; }

  // Replaces the file `name` by `text` (bytes unchanged).
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + name);
  }
  // The whole file `name`; a file that cannot be read is an error.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines of the file `name`, without line ends.
  std::vector<std::string> lines(const std::string& name) const {
    std::istringstream in(read(name));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // Runs `program` with no arguments in this directory, standard input
  // empty, `env` (assignments "NAME=value ...") in its environment.
  Outcome run(const std::string& program, const std::string& env = "") const {
    const std::filesystem::path out = path("run.stdout"), err = path("run.stderr");
    const std::string cmd = "cd '" + path().string() + "' && " + env + " '" + program + "' > '" +
                            out.string() + "' 2> '" + err.string() + "' < /dev/null";
    const int raw = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read("run.stdout");
    o.err = read("run.stderr");
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return o;
  }

 private:
  ScratchDir scratch_;
};

// A test fixture: every test has its own run directory (not entered).
class RunDirTest : public ::testing::Test, protected RunDir {};

}  // namespace testdir
