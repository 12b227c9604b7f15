// The Mie cache of one measurement: "mie_cache.dat" in the working directory.
//
// The fit runs rtsolve.x several times at one refractive index: run B at the
// index of run A, and the aerosol-free run at that of the last trial. Each
// run with aerosol stores the coefficients, albedo and asymmetry it computed
// (the mixture's and each mode's) under the exact Mie inputs: wavelength, every
// mode's index, radius range, sigma, median radius and concentration, and the
// quadrature settings of line 7, all as exact binary values, and a version
// of the Mie code. A later run whose inputs are the same to the last bit takes
// the figures from the file instead of integrating again; any other run
// computes them and replaces the entry. A file that is missing, unreadable,
// of another version or of other inputs is simply not used. It is written
// under a temporary name and renamed, so that a run stopped halfway leaves
// no partial entry. "clean" removes it with the other outputs.
//
// Both cache files hold a text line of the version, the key and the values
// as binary images (the layout is in mie_cache.cpp): a run compares and
// copies bytes and formats or parses no number, which in text form cost more
// than the rest of a cached run's own work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rtsolve/app/mie_run.hpp"

namespace rtsolve::app {

inline constexpr const char* mie_cache_file = "mie_cache.dat";

// The cached optics of `run`'s inputs (run.wavelength_um, run.modes,
// run.settings), without the angular results, when the file holds them.
std::optional<mie::LognormalOptics> read_mie_cache(const MieRun& run,
                                                   const std::filesystem::path& dir = ".");

// Stores run.optics (coefficients, albedo, asymmetry; no angular results)
// under run's inputs, replacing what the file held. Failing to write it is
// not an error of the run: the next run then computes again.
void write_mie_cache(const MieRun& run, const std::filesystem::path& dir = ".");

// The deck's optics without the angular results (as run_mie(deck, false)),
// from the cache when it holds them. `fresh` tells the caller to store them
// (write_mie_cache) once the run has succeeded: a failing run writes no file.
struct BulkMie {
  MieRun run;
  bool fresh = false;
};
BulkMie cached_bulk_mie(const Deck& deck, const std::filesystem::path& dir = ".");

// A list of numbers stored under a key (any bytes) in a file of the working
// directory, by the same rules (exact key, exact binary values, a version,
// written under a temporary name and renamed, unusable files ignored). The
// radiative-transfer run keeps the Legendre moments of the phase file and
// its table in "phase_moments.dat" under the phase file's exact bytes: the
// fit writes the phase file once per measurement, run B expands it, and the
// runs C... take moments and table from there without reading a number of
// the phase file.
inline constexpr const char* phase_moments_file = "phase_moments.dat";
// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);
std::optional<std::vector<double>> read_cached_values(const std::filesystem::path& file,
                                                      const std::string& key);
void write_cached_values(const std::filesystem::path& file, const std::string& key,
                         const std::vector<double>& values);

}  // namespace rtsolve::app
