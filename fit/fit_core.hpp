// The steps that the retrieval program's fit and the variant program's fit
// share: entry, the optical-properties run, the phase file and the first
// radiative-transfer run, the mode table, the fixed-anchor secant iteration,
// the aerosol-free run, the failure block and the spectral interpolation.
// Each fit supplies a FitPolicy: a few fixed differences and hooks at the
// points where the two programs' messages, log records and reads differ.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "contract/decks.hpp"
#include "fit/gs_fit.hpp"
#include "fit/interpol.hpp"
#include "records/records.hpp"

namespace fit::core {

using contract::DeckHead;
using contract::RefrIndex;
using contract::RtResult;

class FitRun;

// The two points of the secant step and of the sensitivity: the anchor
// (calc_start, k_start) and the latest trial (calc_trial, k_trial), in
// logarithms when the fit works in logarithms.
struct SecantPoints {
  float calc_start = 0, calc_trial = 0;
  float k_start = 0, k_trial = 0;
};

class FitPolicy {
 public:
  virtual ~FitPolicy() = default;

  // ---- fixed differences
  virtual int impossible_k_mark() const = 0;
  // true: the iteration tests (calc - meas)/meas; false: calc - meas.
  virtual bool relative_test_in_iteration() const = 0;
  // A secant step at or above this bound is the k-too-large exit.
  virtual std::optional<float> k_upper_bound() const = 0;
  // The mode line written again at every iteration, after this prefix; none.
  virtual std::optional<std::string_view> iteration_mode_prefix() const { return std::nullopt; }
  // Kept between interpolations (nullptr: none).
  virtual InterpolMemory* interpol_memory() { return nullptr; }

  // ---- hooks, in the order in which the fit reaches them
  virtual void preset(FitRun&, int /*i*/) {}           // entry presets beyond the common ones
  virtual void after_aerosol(FitRun&, float /*qext440*/) {}
  virtual void before_run_a(FitRun&) {}
  virtual void after_run_a(FitRun&) = 0;               // reads "aerosol.phs"
  virtual void after_aot(FitRun&) {}
  virtual void before_run_b(FitRun&) {}
  virtual void result_opened(FitRun&) {}               // run B's result file open, not yet read
  virtual void result_read(FitRun&) {}                 // run B's result file read
  virtual void after_first_mode(FitRun&) {}
  virtual void first_calc_records(FitRun&) = 0;        // after the mode and sza log lines
  virtual void after_iteration_run(FitRun&) {}         // the trial's result file read
  virtual void trial_records(FitRun&, const SecantPoints&) = 0;  // sensitivity and trial records
  virtual void before_run_d(FitRun&) = 0;              // reads "aerosol.phs" once more
  virtual void after_run_d(FitRun&) {}
  virtual void spectral_point(FitRun&, int /*j*/) {}
  virtual void failure_reset(FitRun&, int /*i*/) {}    // failure markers beyond the common ones
};

// One call of a fit: its inputs, its working values and the results it writes.
class FitRun {
 public:
  FitRun(FitPolicy& policy, const CommonSettings& settings, const Channel& channel, const Measurement& meas,
         const models::AerosolModes& modes, const SurfaceAlbedo& albedo, CommonResults& results,
         Radiances& radiances, records::OutputFile& log);

  // Runs the fit; the outcome is also stored in results.outcome.
  FitOutcome run();

  // Runs a shell command, flushing the convergence log first so that its
  // records come before anything the command does.
  void command(std::string_view text);
  // Runs "rtsolve.x" for a radiative-transfer deck, after removing every
  // file that could carry its result.
  void run_radiative_transfer();

  // A value of the outside program's files that is not finite (the reason
  // as "file:line: what") makes the run a failed one: the reason and its
  // consequence go to standard error and the fit takes its failure exit at
  // the next check. Returns true when `why` holds a reason.
  bool reject(const std::optional<std::string>& why, std::string_view consequence = "the run failed");

  // Inputs.
  const CommonSettings& settings;
  const Channel& channel;
  const Measurement& meas;
  const models::AerosolModes& modes;
  const SurfaceAlbedo& albedo;
  CommonResults& results;
  Radiances& radiances;
  records::OutputFile& log;
  records::OutputFile& console;

  // Working values of the call and of the current fit wavelength i.
  double mu0 = 0;  // cosine of the solar zenith angle
  int i = 0;
  std::array<float, max_fit_wavelengths> wl_of{};  // wl_um of every fit wavelength [um]
  float wl_um = 0;  // [um]
  float rIOR1 = 0, iIOR1 = 0, rIOR2 = 0, iIOR2 = 0;
  float iIOR1_new = 0, iIOR2_new = 0;  // imaginary indices in the deck of the current trial
  float king_factor = 0;
  float alb_wl = 0;
  float calc_start = 0;  // anchor of every secant step
  float k_fit = 0;
  float ext_wl = 0;
  std::string result_name;  // 40 characters
  RtResult aer;             // latest aerosol run: e_dir, e_dif and rad_aer(v, a)

 private:
  struct ModeValue {
    float calc;
    float meas;
    std::string_view line;
  };
  std::optional<ModeValue> evaluate_mode(float e_dir, float e_dif) const;
  void write_no_mode_lines();

  void prepare();
  void run_a();
  FitOutcome run_b();
  bool first_calculation_converged();
  FitOutcome iterate();
  FitOutcome complete();
  // False (and the reason on standard error) when an index of the deck's
  // line 3 is not a finite number: no such deck is written.
  bool finite_index(const RefrIndex& index);
  void spectral_interpolation();
  FitOutcome fail(FitOutcome why);
  void missing_result_message();

  float interp(std::span<const float> x, std::span<const float> y, float xi);
  DeckHead head(float aot) const;

  FitPolicy& policy_;
  int nvza_ = 0, nphi_ = 0;
  bool rejected_ = false;  // a value of the latest run's files was not finite
};

}  // namespace fit::core
