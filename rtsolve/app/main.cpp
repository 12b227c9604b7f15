// rtsolve.x: reads "flat.in" in the current directory and writes, for a
// Mie-only deck (line 16 <= 0), "aerosol.phs", "phasf.out", "miecalc.dat" and
// the measurement's Mie cache "mie_cache.dat";
// for a radiative-transfer deck it hands over to the solver. Nothing on
// standard output; RTSOLVE_VERBOSE=1 prints a summary on standard error. On
// bad input: "rtsolve.x: <file>:<line>: <reason>" on standard error, exit
// status 1, and no file written; status 2 when a file cannot be read or
// written or the run fails otherwise. A radiative-transfer deck first removes
// every file its result could be named (a failed run leaves none behind).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "contract/files.hpp"
#include "contract/result_name.hpp"
#include "records/records.hpp"
#include "rtsolve/app/deck.hpp"
#include "rtsolve/app/deck_limits.hpp"
#include "rtsolve/app/mie_cache.hpp"
#include "rtsolve/app/mie_output.hpp"
#include "rtsolve/app/mie_run.hpp"
#include "rtsolve/app/rt_run.hpp"

namespace {

bool verbose() {
  const char* v = std::getenv("RTSOLVE_VERBOSE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

int main() {
  using namespace rtsolve::app;
  try {
    const auto t0 = std::chrono::steady_clock::now();
    const Deck deck = read_deck(contract::deck_file);
    // A result left by an earlier run under this deck's names goes before
    // anything else: a run that stops from here on leaves none behind.
    if (!deck.mie_only() && deck.sza_deg)
      writing_outputs([&] { contract::remove_result_files(contract::result_names_of_deck_angle(*deck.sza_deg)); });
    check_deck_limits(deck);
    if (!deck.mie_only()) {
      run_radiative_transfer(deck);
      return 0;
    }
    const MieRun run = run_mie(deck, true);
    writing_outputs([&] {
      write_mie_outputs(deck, run);
      write_mie_cache(run);  // for run B at this index
    });
    if (verbose()) {
      const double ms =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
      const auto& o = run.optics.total;
      std::fprintf(stderr,
                   "rtsolve.x: Mie at %.4f um: ext %.6e sca %.6e ssa %.6f g %.6f "
                   "(%d radius nodes, %d terms, %.1f ms)\n",
                   run.wavelength_um, o.ext, o.sca, o.ssa, o.g, run.optics.radius_nodes,
                   run.optics.max_terms, ms);
    }
    return 0;
  } catch (const records::io_error& e) {
    // A fault of the deck or of a file it names.
    std::fprintf(stderr, "rtsolve.x: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    // Not a fault of the deck (out of memory, an internal error): no file
    // and line to name.
    std::fprintf(stderr, "rtsolve.x: %s\n", e.what());
    return 2;
  }
}
