// What the clean command removes: the files rtsolve.x writes for one
// measurement, in one directory.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace rtsolve::app {

// True for "rtsolve.s*.bot", "aerosol.phs", "phasf.out", "miecalc.dat",
// "phase_*" (phase files and the kept moments "phase_moments.dat") and the Mie
// cache "mie_cache.dat" (with its temporary name); never for the template "flat.in_aer440", "flat.in" or anything else.
bool is_run_output(std::string_view name);

// Removes the regular files (and symbolic links) of `dir` whose names are run
// outputs; returns the names of those that could not be removed.
std::vector<std::filesystem::path> clean_directory(const std::filesystem::path& dir);

}  // namespace rtsolve::app
