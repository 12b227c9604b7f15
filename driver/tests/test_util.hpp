// Helpers of the driver's tests: scratch directories, small files, and the
// records a statement writes on standard output.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace driver_test {

// A fresh directory per test and whole files in it.
using testdir::read_file;
using testdir::ScratchDir;
using testdir::write_file;

// The line of one free-form record, as the formatting layer writes it.
inline std::string list_line(std::initializer_list<records::Value> items) {
  return records::list_record(items) + "\n";
}

// Runs f with standard output captured; returns what it wrote.
template <class F>
std::string console_of(F&& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    records::console().flush();
    testing::internal::GetCapturedStdout();
    throw;
  }
  records::console().flush();
  return testing::internal::GetCapturedStdout();
}

}  // namespace driver_test
