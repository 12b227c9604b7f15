#include "fit/gs_fit.hpp"

#include "fit/fit_core.hpp"

namespace fit {

namespace {

// The retrieval program's records in the convergence log: the optical
// properties at the starting k, and one formatted line for the starting
// point and for every trial.
class GsTrace final : public core::FitTrace {
 public:
  explicit GsTrace(records::OutputFile& log) : log_(log) {}

  void optical_properties_read(float wl_um, const core::AerosolProperties& p) override {
    log_.list({wl_um, p.ext, p.ssa, p.asym});
  }

  void starting_point(const core::SearchPoint& p) override {
    log_.list({"n_iter,     n,   k ,  calc_par,  meas_par,  SSA      ASYM"});
    record(p);
  }

  void trial_evaluated(const core::SearchPoint& p, const core::SecantPoints&) override { record(p); }

 private:
  void record(const core::SearchPoint& p) {
    log_.write("(i6,6(2x,f7.5))", {p.n_iter, p.n, p.k, p.calc, p.meas, p.ssa, p.asym});
  }

  records::OutputFile& log_;
};

}  // namespace

void gs_fit(const FitSettings& settings, const Channel& channel, const Measurement& meas,
            const models::AerosolModes& modes, const SurfaceAlbedo& albedo, FitResults& results,
            Radiances& radiances, records::OutputFile& log) {
  // The relative test, the upper bound of k, the asymmetry parameter and the
  // sensitivity; "aerosol.phs" read after every trial; no interpolation memory.
  core::FitChoices choices;
  choices.impossible_k_mark = impossible_k_mark;
  choices.iteration_test = core::DifferenceTest::relative;
  choices.k_upper_bound = settings.max_k_real;
  choices.phs_after_every_trial = true;
  choices.asymmetry = true;
  choices.jacobian = true;
  choices.interpol_memory = nullptr;
  GsTrace trace(log);
  core::run_fit(choices, trace, settings, channel, meas, modes, albedo, results,
                core::SensitivityResults{&results.asym, &results.jacobian_dd_k}, radiances, log);
}

}  // namespace fit
