// The retrieval program's hooks of the shared driver: its gases, its fit of
// the diffuse transmittance and its result lines (driver/uvssa_config.hpp).
#include "driver/uvssa_program.hpp"

#include "driver/sequence.hpp"
#include "driver/uvssa_config.hpp"
#include "fit/gs_fit.hpp"

namespace driver {

namespace {

class UvssaProgram final : public Program {
 public:
  UvssaProgram() : Program(uvssa_config) {}

  bool gases(Measurement& m) const override {
    retrieval_gases(m);
    return true;
  }

  void fit(const Inversion& inv, const Measurement& m, RetrievalSequence& seq,
           FitResults& results, records::OutputFile& log) const override {
    fit::FitSettings settings;
    settings.k_step = fixed::k_step;
    settings.max_iter = fixed::max_iter;
    settings.dd_fit = false;
    settings.dt_fit = false;
    settings.t_fit = false;
    settings.d_fit = true;
    settings.tol = fit_tolerance;
    settings.log_fit = false;
    settings.mie_only = false;
    settings.n_refr = seq.n_refr();
    settings.max_k_real = fixed::max_k_real;
    fit::gs_fit(settings, fit_channel(m), fit_measurement(m), inv.modes, fit_albedo(inv),
                results, seq.radiances(), log);
  }

  std::string log_line(const LineData& d) const override { return uvssa_log_line(d); }
  std::string table_line(const LineData& d) const override { return uvssa_table_line(d); }
};

}  // namespace

const Program& uvssa_program() {
  static const UvssaProgram program;
  return program;
}

}  // namespace driver
