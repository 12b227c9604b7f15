// The fit of k that both programs run: the optical-properties run at the
// inversion's refractive index, the phase file and the first
// radiative-transfer run, the fixed-anchor secant iteration on k, the
// aerosol-free run, the failure block and the spectral interpolation.
//
// What the two programs' fits do differently is data, FitChoices: the mark of
// an impossible k, the form of the convergence test inside the iteration, the
// upper bound of k, whether "aerosol.phs" is read again after every trial,
// the asymmetry parameter, the sensitivity and the interpolation memory. What
// each of them reports on standard output and in the convergence log beyond
// the common records goes to a FitTrace, one named event per thing that
// happened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contract/decks.hpp"
#include "fit/gs_fit.hpp"
#include "fit/interpol.hpp"
#include "records/records.hpp"

namespace fit::core {

// The form of the convergence test inside the iteration.
enum class DifferenceTest {
  relative,  // (calc - meas) / meas
  absolute,  // calc - meas
};

struct FitChoices {
  int impossible_k_mark = fit::impossible_k_mark;  // n_iter after the impossible-k exit
  DifferenceTest iteration_test = DifferenceTest::relative;
  // A secant step at or above this bound is the k-too-large exit; none: no such exit.
  std::optional<float> k_upper_bound;
  // "aerosol.phs" read again after every trial run (the albedo and asymmetry
  // of the trial's k); otherwise only once the search has ended.
  bool phs_after_every_trial = true;
  // The asymmetry parameter read from "aerosol.phs" and returned.
  bool asymmetry = true;
  // The relative sensitivity of the fitted quantity to k returned from every trial.
  bool jacobian = true;
  // Kept from interpolation to interpolation (and from call to call); nullptr: none.
  InterpolMemory* interpol_memory = nullptr;
};

// The two points of the secant step and of the sensitivity: the anchor
// (calc_start, k_start) and the latest trial (calc_trial, k_trial), in
// logarithms when the fit works in logarithms.
struct SecantPoints {
  float calc_start = 0, calc_trial = 0;
  float k_start = 0, k_trial = 0;
};

// The aerosol's optical properties as "aerosol.phs" gives them at the deck's
// refractive index (asym: when the fit reads it, else as it stands).
struct AerosolProperties {
  float ext = 0;   // extinction
  float ssa = 0;   // single-scattering albedo
  float asym = 0;  // asymmetry parameter
};

// A calculation of the search: the starting point (n_iter 0) or a trial.
struct SearchPoint {
  int n_iter = 0;
  float n = 0;     // real index of mode 1
  float k = 0;     // imaginary index of mode 1 in the deck
  float calc = 0;  // calculated fitted quantity
  float meas = 0;  // measured fitted quantity
  float ssa = 0;   // single-scattering albedo as last read
  float asym = 0;  // asymmetry parameter as last read
};

// What a fit reports beyond the common records, event by event. Every event
// comes after the common records of its step; none of them changes the fit.
class FitTrace {
 public:
  virtual ~FitTrace() = default;

  // The aerosol lines of the template were rewritten (no 440-nm run).
  virtual void template_rewritten(float /*qext440*/, const Measurement&, const Channel&) {}
  // The optical-properties deck of fit wavelength i is about to be written.
  virtual void optical_properties_run_starts(float /*wl_um*/) {}
  // The optical-properties run has ended; "aerosol.phs" is read next.
  virtual void optical_properties_run_done(float /*wl_um*/) {}
  // "aerosol.phs" of the optical-properties run was read.
  virtual void optical_properties_read(float /*wl_um*/, const AerosolProperties&) {}
  // The channel's aerosol optical depth and albedo are set.
  virtual void channel_aerosol(int /*i*/, float /*aot*/, float /*ssa*/) {}
  // The first radiative-transfer run is about to start.
  virtual void radiance_run_starts(float /*wl_um*/) {}
  // Its result file `name` (40 characters) is open, not yet read.
  virtual void first_result_opened(const std::string& /*name*/) {}
  // Its result file was read.
  virtual void first_result_read(const contract::RtResult&, double /*mu0*/, float /*wl_um*/) {}
  // The first calculation of the fitted quantity against the measurement.
  virtual void first_calculation(float /*calc*/, float /*meas*/) {}
  // The search starts from the first calculation (n_iter 0).
  virtual void starting_point(const SearchPoint&) {}
  // A trial's fitted quantity was calculated in the fit mode `mode_line`.
  virtual void trial_calculated(std::string_view /*mode_line*/) {}
  // A trial, with the secant points through it.
  virtual void trial_evaluated(const SearchPoint&, const SecantPoints&) {}
  // "aerosol.phs" was read once the search had ended.
  virtual void final_properties_read(float /*wl_um*/, const AerosolProperties&) {}
  // The aerosol-free run was read: its irradiances and its first radiance.
  virtual void aerosol_free_run_read(float /*wl_um*/, float /*radiance_11*/, float /*e_dir*/, float /*e_dif*/) {}
  // The optical depth and albedo at grid wavelength lam [um].
  virtual void spectral_point(float /*lam*/, float /*aot*/, float /*ssa*/) {}
};

// Where a fit returns the asymmetry parameter and the sensitivity (when its
// choices ask for them).
struct SensitivityResults {
  PerWavelength* asym = nullptr;
  float* jacobian_dd_k = nullptr;
};

// Runs one fit and stores its outcome in results.outcome; returns it.
// Throws std::invalid_argument as gs_fit does, and when the choices ask for
// the asymmetry parameter or the sensitivity without a place for them.
FitOutcome run_fit(const FitChoices& choices, FitTrace& trace, const CommonSettings& settings,
                   const Channel& channel, const Measurement& meas, const models::AerosolModes& modes,
                   const SurfaceAlbedo& albedo, CommonResults& results, SensitivityResults sensitivity,
                   Radiances& radiances, records::OutputFile& log);

}  // namespace fit::core
