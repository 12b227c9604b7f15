// The clean command in a working directory as a retrieval leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_dir.hpp"

namespace rtsolve::app {
namespace {

using Clean = testdir::RunDirTest;

TEST_F(Clean, RemovesTheRunOutputsAndNothingElse) {
  const std::vector<std::string> removed{
      "rtsolve.s45.3.bot", "rtsolve.s00.5.bot", "rtsolve.s 9.9.bot", "aerosol.phs",
      "phasf.out",         "miecalc.dat",       "phase_0.3320",      "mie_cache.dat",
      "mie_cache.dat.tmp", "phase_moments.dat"};
  const std::vector<std::string> kept{
      "flat.in_aer440", "flat.in",        "pressure.prf",  "ozone.prf",     "temperature.prf",
      "aerosol.prf",    "gas2.prf",       "water.prf",     "profile.dat",   "sfcalb.dat",
      "miecalc.dat_440", "phasf_440.out", "rtsolve.s45.3", "aerosol.phs.bak", "xphase_1",
      "rtsolve.bot",    "mie_cache.dat_old"};
  for (const auto& f : removed) write(f, "x\n");
  for (const auto& f : kept) write(f, "x\n");
  std::filesystem::create_directory(path("phase_dir"));  // a directory is never removed
  std::filesystem::create_directory(path("DATA"));
  write("DATA/aerosol.phs", "x\n");  // nor anything below the directory

  const auto o = run(RTSOLVE_CLEAN);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  for (const auto& f : removed) EXPECT_FALSE(exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(exists(f)) << f;
  EXPECT_TRUE(exists("phase_dir"));
  EXPECT_TRUE(exists("DATA/aerosol.phs"));

  // Nothing left to remove is no failure.
  EXPECT_EQ(run(RTSOLVE_CLEAN).status, 0);
}

}  // namespace
}  // namespace rtsolve::app
