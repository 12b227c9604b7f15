#include "fit/gs_fit.hpp"

#include "fit/fit_core.hpp"

namespace fit {

namespace {

// What the retrieval program's fit adds to the shared steps: the asymmetry
// parameter, the relative sensitivity, the upper bound of k, and the
// formatted trace records of the convergence log.
class GsPolicy final : public core::FitPolicy {
 public:
  GsPolicy(const FitSettings& settings, FitResults& results) : settings_(settings), results_(results) {}

  int impossible_k_mark() const override { return fit::impossible_k_mark; }
  bool relative_test_in_iteration() const override { return true; }
  std::optional<float> k_upper_bound() const override { return settings_.max_k_real; }

  void preset(core::FitRun&, int n) override { results_.asym(n) = no_ssa; }

  void after_run_a(core::FitRun& f) override {
    if (!read_phs(f)) return;
    f.log.list({f.wl_um, f.ext_wl, results_.ssa_mfrsr(f.i), results_.asym(f.i)});
  }

  void first_calc_records(core::FitRun& f) override {
    f.log.list({"n_iter,     n,   k ,  calc_par,  meas_par,  SSA      ASYM"});
    f.log.write("(i6,6(2x,f7.5))", {results_.n_iter(f.i), f.rIOR1, f.iIOR1, f.calc_start, results_.meas_par,
                                    results_.ssa_mfrsr(f.i), results_.asym(f.i)});
  }

  void after_iteration_run(core::FitRun& f) override { read_phs(f); }

  void trial_records(core::FitRun& f, const core::SecantPoints& p) override {
    // Relative change of the fitted quantity per relative change of k; in
    // logarithms the same ratio of differences of the logarithms.
    if (settings_.log_fit)
      results_.jacobian_dd_k = (p.calc_trial - p.calc_start) / (p.k_trial - p.k_start);
    else
      results_.jacobian_dd_k = ((p.calc_trial - p.calc_start) / p.calc_start) / ((p.k_trial - p.k_start) / p.k_start);
    f.log.write("(i6,6(2x,f7.5))", {results_.n_iter(f.i), f.rIOR1, f.iIOR1_new, results_.calc_par(f.i),
                                    results_.meas_par, results_.ssa_mfrsr(f.i), results_.asym(f.i)});
  }

  void before_run_d(core::FitRun& f) override { read_phs(f); }

  void failure_reset(core::FitRun&, int n) override { results_.asym(n) = no_ssa; }

 private:
  // False when a value is not finite (the run failed; nothing is taken).
  bool read_phs(core::FitRun& f) {
    const contract::PhsValues phs = contract::read_aerosol_phs(settings_.n_refr);
    if (f.reject(contract::non_finite_value(phs, settings_.n_refr))) return false;
    f.ext_wl = phs.ext;
    results_.ssa_mfrsr(f.i) = phs.ssa;
    results_.asym(f.i) = phs.asym;
    return true;
  }

  const FitSettings& settings_;
  FitResults& results_;
};

}  // namespace

void gs_fit(const FitSettings& settings, const Channel& channel, const Measurement& meas,
            const models::AerosolModes& modes, const SurfaceAlbedo& albedo, FitResults& results,
            Radiances& radiances, records::OutputFile& log) {
  GsPolicy policy(settings, results);
  core::FitRun(policy, settings, channel, meas, modes, albedo, results, radiances, log).run();
}

}  // namespace fit
