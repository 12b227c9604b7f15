#include "variant/var_fit.hpp"

#include <string>

#include "fit/fit_core.hpp"

namespace variant {

namespace {

using fit::core::FitRun;

// The variant's differences from the shared steps.
class VariantPolicy final : public fit::core::FitPolicy {
 public:
  explicit VariantPolicy(fit::InterpolMemory& memory) : memory_(memory) {}

  int impossible_k_mark() const override { return variant::impossible_k_mark; }
  bool relative_test_in_iteration() const override { return false; }
  std::optional<float> k_upper_bound() const override { return std::nullopt; }
  std::optional<std::string_view> iteration_mode_prefix() const override { return mode_prefix; }
  fit::InterpolMemory* interpol_memory() override { return &memory_; }

  void after_aerosol(FitRun& f, float qext440) override {
    f.console.list({"Calculation of the aerosol extintion coefficient at   440 nm completed"});
    f.console.list({"qext440", qext440});
    for (int n = 1; n <= f.meas.nlam; ++n)
      f.console.list({f.meas.lam_ang(n), f.channel.o3_c0, f.meas.tau_ray, f.channel.depol});
  }

  void before_run_a(FitRun& f) override { f.console.list({"open flat.in_aer440"}); }

  void after_run_a(FitRun& f) override {
    f.console.list({});
    f.console.list({"MIE CALCULATIONS COMPLETED AT WAVELENGTH  ", f.wl_um});
    f.console.list({});
    f.console.list({"read in the aerosol extintion coefficient from", phs_name_25()});
    if (!read_phs(f)) return;
    f.console.list({f.wl_um, f.ext_wl});
  }

  void after_aot(FitRun& f) override {
    f.console.list({"I ", f.i, "TAU AER ", f.results.aot_mfrsr(f.i), " OMEGA", f.results.ssa_mfrsr(f.i)});
  }

  void before_run_b(FitRun& f) override {
    f.console.list({});
    f.console.list({"COMPUTE RADIANCES AT WAVELENGTH ", f.wl_um});
    f.console.list({});
  }

  void result_opened(FitRun& f) override {
    f.console.list({"initial flux: SZA name is correct   ", f.result_name});
    f.console.list({"continue calculating initial DD ratio:"});
    f.console.list({f.result_name});
  }

  void result_read(FitRun& f) override {
    f.console.list({"RAD_AER ", f.aer.rad(1, 1)});
    f.console.list({"E_DIR_AER,E_DIF_AER,  DD  AT ", f.wl_um});
    // The diffuse-to-direct-normal ratio, in double precision.
    const double dd = static_cast<double>(f.aer.e_dif) / static_cast<double>(f.aer.e_dir) / f.mu0;
    f.console.list({f.aer.e_dir, f.aer.e_dif, dd});
    f.console.list({"calc with initial refr index completed at ", f.wl_um});
  }

  void after_first_mode(FitRun& f) override {
    const float meas_par = f.results.meas_par;
    f.console.list({"calc_old(i),meas_par, calc_par /meas_par   "});
    f.console.list({f.calc_start, meas_par, f.calc_start / meas_par});
  }

  void first_calc_records(FitRun& f) override {
    const int n_iter = f.results.n_iter(f.i);
    const float meas_par = f.results.meas_par;
    f.console.list({});
    f.console.list({"calc completed with refr index k= ", f.iIOR1});
    f.console.list({"n_iter,n, \tk, \tcalc_par, meas_par: "});
    f.console.list({n_iter, f.rIOR1, f.iIOR1, f.calc_start, meas_par});
    f.console.list({});
    f.log.list({"        n_iter,   n, \tk, calc_par, meas_par,  SSA"});
    f.log.list({n_iter, f.rIOR1, f.iIOR1, f.calc_start, meas_par, f.results.ssa_mfrsr(f.i)});
  }

  void trial_records(FitRun& f, const fit::core::SecantPoints& p) override {
    // Change of the fitted quantity per change of k since the first calculation.
    const float slope = (p.calc_trial - p.calc_start) / (p.k_trial - p.k_start);
    const int n_iter = f.results.n_iter(f.i);
    const float calc_par = f.results.calc_par(f.i);
    const float meas_par = f.results.meas_par;
    f.console.list({"calc completed with refr index k= ", f.iIOR1_new});
    f.console.list({n_iter, f.rIOR1, f.iIOR1_new, calc_par, meas_par, slope});
    f.log.list({n_iter, f.rIOR1, f.iIOR1_new, calc_par, meas_par, slope});
  }

  void before_run_d(FitRun& f) override {
    if (!read_phs(f)) return;
    f.console.list({f.wl_um, f.ext_wl, f.results.ssa_mfrsr(f.i)});
  }

  void after_run_d(FitRun& f) override {
    f.console.list({"RAD_NOAER", f.radiances.rad_rayl(f.i, 1, 1)});
    f.console.list({"e_dir_ray,e_dif_ray at ", f.wl_um});
    f.console.list({f.results.e_dir_ray(f.i), f.results.e_dif_ray(f.i)});
  }

  void spectral_point(FitRun& f, int j) override {
    f.console.list({f.modes.lam(j), f.results.aot_lam(j), f.results.ssa_lam(j)});
  }

 private:
  static constexpr std::string_view mode_prefix = "                      ";  // 22 blanks

  static std::string phs_name_25() {
    std::string name = contract::phs_file;
    name.resize(25, ' ');
    return name;
  }

  // False when a value is not finite (the run failed; nothing is taken).
  bool read_phs(FitRun& f) {
    const contract::PhsAlbedo phs = contract::read_aerosol_phs_albedo(f.settings.n_refr);
    if (f.reject(contract::non_finite_value(phs, f.settings.n_refr))) return false;
    f.ext_wl = phs.ext;
    f.results.ssa_mfrsr(f.i) = phs.ssa;
    return true;
  }

  fit::InterpolMemory& memory_;
};

}  // namespace

fit::InterpolMemory& run_interpol_memory() {
  static fit::InterpolMemory memory;
  return memory;
}

void gs_fit(const fit::CommonSettings& settings, const fit::Channel& channel, const fit::Measurement& meas,
            const models::AerosolModes& modes, const fit::SurfaceAlbedo& albedo, fit::CommonResults& results,
            fit::Radiances& radiances, records::OutputFile& log, fit::InterpolMemory& memory) {
  VariantPolicy policy(memory);
  fit::core::FitRun(policy, settings, channel, meas, modes, albedo, results, radiances, log).run();
}

}  // namespace variant
