#include "variant/var_fit.hpp"

#include <string>

#include "contract/files.hpp"
#include "fit/fit_core.hpp"

namespace variant {

namespace {

using records::console;

// The variant's diagnostic lines on standard output and its free-form
// records in the convergence log, which carry the slope dcalc/dk.
class VariantTrace final : public fit::core::FitTrace {
 public:
  explicit VariantTrace(records::OutputFile& log) : log_(log) {}

  void template_rewritten(float qext440, const fit::Measurement& meas, const fit::Channel& channel) override {
    console().list({"Calculation of the aerosol extintion coefficient at   440 nm completed"});
    console().list({"qext440", qext440});
    for (int n = 1; n <= meas.nlam; ++n) console().list({meas.lam_ang(n), channel.o3_c0, meas.tau_ray, channel.depol});
  }

  void optical_properties_run_starts(float) override { console().list({"open flat.in_aer440"}); }

  void optical_properties_run_done(float wl_um) override {
    console().list({});
    console().list({"MIE CALCULATIONS COMPLETED AT WAVELENGTH  ", wl_um});
    console().list({});
    console().list({"read in the aerosol extintion coefficient from", phs_name_25()});
  }

  void optical_properties_read(float wl_um, const fit::core::AerosolProperties& p) override {
    console().list({wl_um, p.ext});
  }

  void channel_aerosol(int i, float aot, float ssa) override {
    console().list({"I ", i, "TAU AER ", aot, " OMEGA", ssa});
  }

  void radiance_run_starts(float wl_um) override {
    console().list({});
    console().list({"COMPUTE RADIANCES AT WAVELENGTH ", wl_um});
    console().list({});
  }

  void first_result_opened(const std::string& name) override {
    console().list({"initial flux: SZA name is correct   ", name});
    console().list({"continue calculating initial DD ratio:"});
    console().list({name});
  }

  void first_result_read(const contract::RtResult& aer, double mu0, float wl_um) override {
    console().list({"RAD_AER ", aer.rad(1, 1)});
    console().list({"E_DIR_AER,E_DIF_AER,  DD  AT ", wl_um});
    // The diffuse-to-direct-normal ratio, in double precision.
    const double dd = static_cast<double>(aer.e_dif) / static_cast<double>(aer.e_dir) / mu0;
    console().list({aer.e_dir, aer.e_dif, dd});
    console().list({"calc with initial refr index completed at ", wl_um});
  }

  void first_calculation(float calc, float meas) override {
    console().list({"calc_old(i),meas_par, calc_par /meas_par   "});
    console().list({calc, meas, calc / meas});
  }

  void starting_point(const fit::core::SearchPoint& p) override {
    console().list({});
    console().list({"calc completed with refr index k= ", p.k});
    console().list({"n_iter,n, \tk, \tcalc_par, meas_par: "});
    console().list({p.n_iter, p.n, p.k, p.calc, p.meas});
    console().list({});
    log_.list({"        n_iter,   n, \tk, calc_par, meas_par,  SSA"});
    log_.list({p.n_iter, p.n, p.k, p.calc, p.meas, p.ssa});
  }

  void trial_calculated(std::string_view mode_line) override { console().list({mode_prefix, mode_line}); }

  void trial_evaluated(const fit::core::SearchPoint& p, const fit::core::SecantPoints& s) override {
    // Change of the fitted quantity per change of k since the first calculation.
    const float slope = (s.calc_trial - s.calc_start) / (s.k_trial - s.k_start);
    console().list({"calc completed with refr index k= ", p.k});
    console().list({p.n_iter, p.n, p.k, p.calc, p.meas, slope});
    log_.list({p.n_iter, p.n, p.k, p.calc, p.meas, slope});
  }

  void final_properties_read(float wl_um, const fit::core::AerosolProperties& p) override {
    console().list({wl_um, p.ext, p.ssa});
  }

  void aerosol_free_run_read(float wl_um, float radiance_11, float e_dir, float e_dif) override {
    console().list({"RAD_NOAER", radiance_11});
    console().list({"e_dir_ray,e_dif_ray at ", wl_um});
    console().list({e_dir, e_dif});
  }

  void spectral_point(float lam, float aot, float ssa) override { console().list({lam, aot, ssa}); }

 private:
  static constexpr std::string_view mode_prefix = "                      ";  // 22 blanks

  static std::string phs_name_25() {
    std::string name = contract::phs_file;
    name.resize(25, ' ');
    return name;
  }

  records::OutputFile& log_;
};

}  // namespace

fit::InterpolMemory& run_interpol_memory() {
  static fit::InterpolMemory memory;
  return memory;
}

void gs_fit(const fit::CommonSettings& settings, const fit::Channel& channel, const fit::Measurement& meas,
            const models::AerosolModes& modes, const fit::SurfaceAlbedo& albedo, fit::CommonResults& results,
            fit::Radiances& radiances, records::OutputFile& log, fit::InterpolMemory& memory) {
  // The absolute test, no upper bound of k, no asymmetry parameter and no
  // sensitivity; "aerosol.phs" read only once the search has ended; the
  // interpolation memory of the program run.
  fit::core::FitChoices choices;
  choices.impossible_k_mark = impossible_k_mark;
  choices.iteration_test = fit::core::DifferenceTest::absolute;
  static_assert(!k_bounded);
  choices.k_upper_bound = std::nullopt;
  choices.phs_after_every_trial = false;
  choices.asymmetry = false;
  choices.jacobian = false;
  choices.interpol_memory = &memory;
  VariantTrace trace(log);
  fit::core::run_fit(choices, trace, settings, channel, meas, modes, albedo, results, {}, radiances, log);
}

}  // namespace variant
