// The variant program's hooks of the shared driver: its fit of the total
// transmittance, the acceptance of its results, its console records and its
// result lines (variant/var_config.hpp).
#include "variant/var_program.hpp"

#include <cmath>

#include "driver/sequence.hpp"
#include "variant/var_config.hpp"
#include "variant/var_fit.hpp"

namespace variant {

using namespace driver;

namespace {

class VariantProgram final : public Program {
 public:
  VariantProgram() : Program(var_config) {}

  bool gases(Measurement& m) const override { return variant_gases(m); }

  void fit(const Inversion& inv, const Measurement& m, RetrievalSequence& seq,
           FitResults& results, records::OutputFile& log) const override {
    fit::CommonSettings settings;
    settings.k_step = fixed::k_step;
    settings.max_iter = fixed::max_iter;
    settings.dd_fit = false;
    settings.dt_fit = false;
    settings.t_fit = true;
    settings.d_fit = false;
    settings.tol = fit_tolerance;
    settings.log_fit = false;
    settings.mie_only = false;
    settings.n_refr = seq.n_refr();
    variant::gs_fit(settings, fit_channel(m), fit_measurement(m), inv.modes, fit_albedo(inv),
                    results, seq.radiances(), log);
  }

  // A direct irradiance that is not a number is as unusable as a zero one.
  bool results_usable(const FitResults& results) const override {
    return Program::results_usable(results) && !std::isnan(results.e_dir_ray(1));
  }

  void before_log_line(const LineData& d) const override { debug_records(d); }
  void between_lines(const LineData& d) const override { fitted_values_record(d); }

  std::string log_line(const LineData& d) const override { return var_log_line(d); }
  std::string table_line(const LineData& d) const override { return var_table_line(d); }
};

}  // namespace

const Program& variant_program() {
  static const VariantProgram program;
  return program;
}

}  // namespace variant
