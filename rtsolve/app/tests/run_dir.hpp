// A fresh working directory per test, and running a program in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace rtsolve::app::test {

class RunDir : public ::testing::Test {
 protected:
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(path(name));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // Runs `program` in the directory; standard output and error are kept.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  Outcome run(const std::string& program, const std::string& env = "") const {
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + program +
                            "' > .stdout 2> .stderr";
    const int rc = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = read(".stdout");
    o.err = read(".stderr");
    std::filesystem::remove(path(".stdout"));
    std::filesystem::remove(path(".stderr"));
    return o;
  }

  testdir::ScratchDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

}  // namespace rtsolve::app::test
