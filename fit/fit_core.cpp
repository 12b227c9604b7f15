#include "fit/fit_core.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "contract/files.hpp"
#include "contract/plausible.hpp"
#include "contract/result_name.hpp"
#include "contract/shell.hpp"
#include "optics/aerosol.hpp"
#include "records/units.hpp"

namespace fit::core {

namespace {

using contract::DeckHead;
using contract::RefrIndex;
using contract::RtResult;

constexpr float pi_single = 3.1415927f;

std::span<const float> first(const PerWavelength& a, int n) { return std::span<const float>(a.data(), n); }

// One call of a fit: its inputs, its working values and the results it writes.
class SecantFit {
 public:
  SecantFit(const FitChoices& choices, FitTrace& trace, const CommonSettings& settings, const Channel& channel,
            const Measurement& meas, const models::AerosolModes& modes, const SurfaceAlbedo& albedo,
            CommonResults& results, SensitivityResults sensitivity, Radiances& radiances,
            records::OutputFile& log);

  FitOutcome run();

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
  void spectral_interpolation();
  FitOutcome fail(FitOutcome why);
  void missing_result_message();

  // Runs a shell command, flushing the convergence log first so that its
  // records come before anything the command does.
  void command(std::string_view text);
  // Runs the outside program under the wall-clock limit; false (the run
  // rejected, see reject) when it had to be ended there.
  bool run_outside_program();
  // Runs the outside program for a radiative-transfer deck, after removing
  // every file that could carry its result; false as run_outside_program.
  bool run_radiative_transfer();
  // A value of the outside program's files that cannot be used (the reason
  // as "file:line: what") makes the run a failed one: the first reason and
  // its consequence go to results.failure (the driver reports it with the
  // measurement on standard error) and the fit takes its failure exit at
  // the next check. Returns true when `why` holds a reason.
  bool reject(const std::optional<std::string>& why, std::string_view consequence = "the run failed");
  // False (and the run rejected) when an index of the deck's
  // line 3 is not a finite number: no such deck is written.
  bool finite_index(const RefrIndex& index);
  // Reads "aerosol.phs" at the current deck's index into ext_wl_, ssa_mfrsr(i)
  // and (with the asymmetry parameter) asym(i); false, nothing taken, when a
  // value is not finite.
  bool read_phs();
  AerosolProperties properties() const;
  // The deck of the latest radiative-transfer run at aerosol optical depth
  // `aot`, as its result file must reflect it.
  contract::RunDeck run_deck(float aot) const;
  // A result file of that run that exists: its layout, the run it was made
  // for and its values; true (the run rejected) when unusable.
  // `r` is read from the file when the layout allows.
  bool unusable_result(float aot, std::optional<RtResult>& r);
  // The result of the radiative-transfer run just made at aerosol optical
  // depth `aot`: none when the run was ended at the limit, its file cannot be
  // opened, or what it holds cannot be its result (the run rejected). Every
  // such run takes the missing-result exit: as far as the fit goes, it wrote
  // no result.
  std::optional<RtResult> take_result(bool answered, float aot);
  float asym_of(int n) const { return asym_ ? (*asym_)(n) : 0.0f; }

  float interp(std::span<const float> x, std::span<const float> y, float xi);
  DeckHead head(float aot) const;

  const FitChoices& choices_;
  FitTrace& trace_;
  const CommonSettings& settings_;
  const Channel& channel_;
  const Measurement& meas_;
  const models::AerosolModes& modes_;
  const SurfaceAlbedo& albedo_;
  CommonResults& results_;
  PerWavelength* asym_;
  float* jacobian_dd_k_;
  Radiances& radiances_;
  records::OutputFile& log_;
  records::OutputFile& console_;

  // Working values of the call and of the current fit wavelength i.
  int nvza_ = 0, nphi_ = 0;
  double mu0_ = 0;  // cosine of the solar zenith angle
  int i_ = 0;
  std::array<float, max_fit_wavelengths> wl_of_{};  // wl_um of every fit wavelength [um]
  float wl_um_ = 0;  // [um]
  float rIOR1_ = 0, iIOR1_ = 0, rIOR2_ = 0, iIOR2_ = 0;
  float iIOR1_new_ = 0, iIOR2_new_ = 0;  // imaginary indices in the deck of the current trial
  float king_factor_ = 0;
  float alb_wl_ = 0;
  float calc_start_ = 0;  // anchor of every secant step
  float k_fit_ = 0;
  float ext_wl_ = 0;
  std::string result_name_;  // 40 characters
  RtResult aer_;             // latest aerosol run: e_dir, e_dif and rad_aer(v, a)
  bool rejected_ = false;    // a value of the latest run's files could not be used
};

SecantFit::SecantFit(const FitChoices& choices, FitTrace& trace, const CommonSettings& settings,
                     const Channel& channel, const Measurement& meas, const models::AerosolModes& modes,
                     const SurfaceAlbedo& albedo, CommonResults& results, SensitivityResults sensitivity,
                     Radiances& radiances, records::OutputFile& log)
    : choices_(choices), trace_(trace), settings_(settings), channel_(channel), meas_(meas), modes_(modes),
      albedo_(albedo), results_(results), asym_(sensitivity.asym), jacobian_dd_k_(sensitivity.jacobian_dd_k),
      radiances_(radiances), log_(log), console_(records::console()) {
  if (meas_.nlam < 1 || meas_.nlam > max_fit_wavelengths)
    throw std::invalid_argument("gs_fit: nlam must be 1 .. 3, is " + std::to_string(meas_.nlam));
  if (meas_.vza.empty() || meas_.phi.empty()) throw std::invalid_argument("gs_fit: empty angle grid");
  if ((choices_.asymmetry && !asym_) || (choices_.jacobian && !jacobian_dd_k_))
    throw std::invalid_argument("gs_fit: no place for the asymmetry parameter or the sensitivity");
  nvza_ = static_cast<int>(meas_.vza.size());
  nphi_ = static_cast<int>(meas_.phi.size());
  for (const RadianceArray* a : {&radiances_.rad_rayl, &radiances_.ratio})
    if (a->nvza() != nvza_ || a->nphi() != nphi_)
      throw std::invalid_argument("gs_fit: radiance arrays do not match the angle grids");
  // The radiances of the latest aerosol run, [nphi][nvza], for the whole call.
  aer_.nvza = nvza_;
  aer_.nphi = nphi_;
  aer_.radiance.assign(static_cast<std::size_t>(nvza_) * nphi_, 0.0f);
}

void SecantFit::command(std::string_view text) {
  log_.flush();
  contract::run_command(text);
}

bool SecantFit::run_outside_program() {
  log_.flush();
  const contract::CommandEnd end = contract::run_command(contract::outside_program, contract::outside_run_limit_s());
  if (!end.timed_out) return true;
  // Whatever the ended run left half-written is not read.
  contract::remove_result_files(contract::result_names_of_run(meas_.sza));
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", end.limit_s);
  reject(std::string(contract::outside_program) + ": no answer within the wall-clock limit of " + limit + " s (" +
         contract::run_limit_variable + "); it was ended with its process group");
  return false;
}

bool SecantFit::run_radiative_transfer() {
  // Whatever result an earlier run left under this run's names goes first:
  // a run that writes nothing then leaves no result file, which the fit
  // treats as the failed run it is.
  contract::remove_result_files(contract::result_names_of_run(meas_.sza));
  return run_outside_program();
}

bool SecantFit::reject(const std::optional<std::string>& why, std::string_view consequence) {
  if (!why) return false;
  if (!rejected_) results_.failure = *why + ": " + std::string(consequence);
  rejected_ = true;
  return true;
}

bool SecantFit::finite_index(const RefrIndex& x) {
  for (const float v : {x.rIOR1, x.iIOR1, x.rIOR2, x.iIOR2})
    if (!std::isfinite(v)) {
      reject(std::string(contract::deck_file) + ":3: a refractive index of the trial is not a finite number (" +
                 std::string(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity")) + ")",
             "the fit stops before the run");
      return false;
    }
  return true;
}

bool SecantFit::read_phs() {
  const int n_refr = settings_.n_refr;
  // A missing file is left to the reader, which ends the run.
  if (std::filesystem::exists(contract::phs_file) && reject(contract::phs_file_fault(n_refr, wl_um_)))
    return false;
  if (choices_.asymmetry) {
    const contract::PhsValues phs = contract::read_aerosol_phs(n_refr);
    if (reject(contract::non_finite_value(phs, n_refr))) return false;
    if (reject(contract::implausible_value(phs, n_refr, true))) return false;
    ext_wl_ = phs.ext;
    results_.ssa_mfrsr(i_) = phs.ssa;
    (*asym_)(i_) = phs.asym;
  } else {
    // Extinction and albedo only, the albedo line read as far as the albedo.
    const contract::PhsAlbedo phs = contract::read_aerosol_phs_albedo(n_refr);
    if (reject(contract::non_finite_value(phs, n_refr))) return false;
    if (reject(contract::implausible_value(contract::PhsValues{phs.ext, phs.ssa, 0.0f}, n_refr, false)))
      return false;
    ext_wl_ = phs.ext;
    results_.ssa_mfrsr(i_) = phs.ssa;
  }
  return true;
}

contract::RunDeck SecantFit::run_deck(float aot) const {
  return contract::RunDeck{mu0_, wl_um_, alb_wl_, aot, meas_.tau_ray};
}

std::optional<RtResult> SecantFit::take_result(bool answered, float aot) {
  std::optional<RtResult> r;
  if (!answered || !contract::open_result(result_name_) || unusable_result(aot, r)) return std::nullopt;
  return r;
}

bool SecantFit::unusable_result(float aot, std::optional<RtResult>& r) {
  const std::string file = contract::result_file_name(meas_.sza);
  const contract::RunDeck deck = run_deck(aot);
  if (reject(contract::result_file_fault(file, nvza_, nphi_, deck))) return true;
  r = contract::read_result(result_name_, nvza_, nphi_);
  if (!r) return false;  // gone since: the caller's missing-file path
  return reject(contract::non_finite_value(*r, file)) || reject(contract::implausible_value(*r, file, deck));
}

AerosolProperties SecantFit::properties() const {
  return AerosolProperties{ext_wl_, results_.ssa_mfrsr(i_), asym_of(i_)};
}

float SecantFit::interp(std::span<const float> x, std::span<const float> y, float xi) {
  int status = 0;  // never examined: the tables have distinct abscissae
  return interpol(x, y, xi, status, choices_.interpol_memory);
}

DeckHead SecantFit::head(float aot) const {
  return DeckHead{aot, meas_.tau_ray, meas_.deck_par3, meas_.ozone_atmcm, meas_.no2_atmcm, wl_um_};
}

// ------------------------------------------------------------------ the call

FitOutcome SecantFit::run() {
  results_.failure.clear();
  console_.list({"Gauss-Seidel code starts"});
  console_.write("(f7.2)", {meas_.psurf});
  // Single-precision cosine, widened.
  mu0_ = double(std::cos(pi_single * meas_.sza / 180.0f));

  for (int n = 1; n <= meas_.nlam; ++n) {
    results_.e_dir_ray(n) = no_reference;
    results_.e_dir_ratio(n) = no_reference;
    results_.e_dif_ray(n) = no_reference;
    results_.e_dif_ratio(n) = no_reference;
    results_.ssa_mfrsr(n) = no_ssa;
    results_.k_real(n) = k_not_fitted;
    if (asym_) (*asym_)(n) = no_ssa;
  }

  // Rewrites the aerosol lines of the template; no 440-nm run.
  const float qext440 = optics::aerosol(true, settings_.n_refr, modes_);
  trace_.template_rewritten(qext440, meas_, channel_);

  for (i_ = 1; i_ <= meas_.nlam; ++i_) {
    prepare();
    run_a();
    if (rejected_) return fail(FitOutcome::unusable_output);
    results_.aot_mfrsr(i_) = meas_.mfrsr_aot(i_);
    trace_.channel_aerosol(i_, results_.aot_mfrsr(i_), results_.ssa_mfrsr(i_));
    if (settings_.mie_only) continue;

    contract::write_phase_file(wl_um_);
    console_.list({"write phase.out"});
    trace_.radiance_run_starts(wl_um_);
    if (const FitOutcome outcome = run_b(); outcome != FitOutcome::success) return fail(outcome);

    if (!first_calculation_converged()) {
      const FitOutcome outcome = iterate();
      if (outcome != FitOutcome::success) return fail(outcome);
    }
    if (const FitOutcome outcome = complete(); outcome != FitOutcome::success) return fail(outcome);
  }

  spectral_interpolation();
  results_.outcome = FitOutcome::success;
  return FitOutcome::success;
}

void SecantFit::prepare() {
  wl_um_ = units::angstrom_to_um(meas_.lam_ang(i_));
  wl_of_[i_ - 1] = wl_um_;
  rIOR1_ = interp(modes_.lam, modes_.refr_re1, wl_um_);
  iIOR1_ = interp(modes_.lam, modes_.refr_im1, wl_um_);
  rIOR2_ = interp(modes_.lam, modes_.refr_re2, wl_um_);
  iIOR2_ = interp(modes_.lam, modes_.refr_im2, wl_um_);
  results_.n_real(i_) = 0.5f * (rIOR1_ + rIOR2_);
  results_.k_real(i_) = 0.5f * (iIOR1_ + iIOR2_);
  // Deck 2 carries the starting indices, so they are the current trial's until
  // the first iteration.
  iIOR1_new_ = iIOR1_;
  iIOR2_new_ = iIOR2_;
  alb_wl_ = interp(albedo_.lamalb, albedo_.spec_albedo, wl_um_);
  const float rho = channel_.depol;
  king_factor_ = (6.0f + 3.0f * rho) / (6.0f - 7.0f * rho);  // King correction of Rayleigh scattering
}

// Optical properties of the aerosol at the fit wavelength.
void SecantFit::run_a() {
  trace_.optical_properties_run_starts(wl_um_);
  contract::Deck1Values d;
  d.head = head(meas_.mfrsr_aot(i_));
  d.index = RefrIndex{rIOR1_, iIOR1_, rIOR2_, iIOR2_};
  d.psurf = meas_.psurf;
  d.king_factor = king_factor_;
  d.alb_wl = alb_wl_;
  if (!finite_index(d.index)) return;
  contract::write_deck1(d);
  command(contract::commands::remove_phs);
  command(contract::commands::remove_miecalc);
  if (!run_outside_program()) return;
  trace_.optical_properties_run_done(wl_um_);
  if (read_phs()) trace_.optical_properties_read(wl_um_, properties());
}

// The first radiative-transfer run, at the starting k.
FitOutcome SecantFit::run_b() {
  contract::Deck2Values d;
  d.head = head(results_.aot_mfrsr(i_));
  d.psurf = meas_.psurf;
  d.king_factor = king_factor_;
  d.o3_c0 = channel_.o3_c0;
  d.o3_c1 = channel_.o3_c1;
  d.o3_c2 = channel_.o3_c2;
  d.no2_coef = channel_.no2_coef;
  d.sza = meas_.sza;
  d.vza_first = meas_.vza.front();
  d.vza_last = meas_.vza.back();
  d.phi_first = meas_.phi.front();
  d.phi_last = meas_.phi.back();
  contract::write_deck2(d);
  result_name_ = contract::result_name(meas_.sza);
  const bool answered = run_radiative_transfer();
  std::optional<RtResult> read = take_result(answered, results_.aot_mfrsr(i_));
  if (!read) {
    missing_result_message();
    return FitOutcome::missing_result_file;
  }
  trace_.first_result_opened(result_name_);
  aer_ = std::move(*read);
  trace_.first_result_read(aer_, mu0_, wl_um_);
  return FitOutcome::success;
}

// ------------------------------------------------------------------ mode table

std::optional<SecantFit::ModeValue> SecantFit::evaluate_mode(float e_dir, float e_dif) const {
  if (settings_.dd_fit)  // diffuse over direct-normal, in double precision
    return ModeValue{static_cast<float>(static_cast<double>(e_dif) * mu0_ / static_cast<double>(e_dir)),
                     meas_.dd_meas(i_), "DD_FIT.eq.TRUE "};
  if (settings_.dt_fit) return ModeValue{e_dif / (e_dif + e_dir), meas_.dt_meas(i_), "DT_FIT.eq.TRUE "};
  if (settings_.t_fit) return ModeValue{e_dir + e_dif, meas_.trans_tot(i_), "T_FIT.eq.TRUE "};
  if (settings_.d_fit) return ModeValue{e_dif, meas_.trans_dif(i_), "D_FIT.eq.TRUE "};
  return std::nullopt;
}

void SecantFit::write_no_mode_lines() {
  console_.list({"Specify fit parameter: "});
  console_.list({"DD_FIT or DT_FIT or T_FIT or D_FIT should be true"});
}

// The first calculation; true when it already matches the measurement (or no
// iteration is allowed).
bool SecantFit::first_calculation_converged() {
  if (const auto mode = evaluate_mode(aer_.e_dir, aer_.e_dif)) {
    calc_start_ = mode->calc;
    results_.meas_par = mode->meas;
    console_.list({"\t\t\t", mode->line});
  } else {
    // Nothing to fit: calculation and measurement both count as 0, so the
    // starting k is accepted.
    write_no_mode_lines();
    calc_start_ = 0.0f;
    results_.meas_par = 0.0f;
  }
  trace_.first_calculation(calc_start_, results_.meas_par);

  results_.n_iter(i_) = 0;
  log_.list({"dd_fit,dt_fit,t_fit,d_fit:", settings_.dd_fit, settings_.dt_fit, settings_.t_fit, settings_.d_fit});
  log_.list({"sza=", meas_.sza});
  trace_.starting_point(SearchPoint{results_.n_iter(i_), rIOR1_, iIOR1_, calc_start_, results_.meas_par,
                                    results_.ssa_mfrsr(i_), asym_of(i_)});

  // Absolute difference; k_real keeps the mean of the modes.
  results_.rel_diff(i_) = calc_start_ - results_.meas_par;
  if (std::fabs(results_.rel_diff(i_)) <= settings_.tol || settings_.max_iter <= 0) {
    results_.calc_par(i_) = calc_start_;
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ iteration

FitOutcome SecantFit::iterate() {
  iIOR1_new_ = settings_.k_step * iIOR1_;
  iIOR2_new_ = settings_.k_step * iIOR2_;
  results_.n_iter(i_) = 1;
  const float meas_par = results_.meas_par;

  for (;;) {
    const RefrIndex trial_index{rIOR1_, iIOR1_new_, rIOR2_, iIOR2_new_};
    if (!finite_index(trial_index)) return FitOutcome::unusable_output;
    contract::write_iteration_deck(trial_index);
    command(contract::commands::remove_phs);
    command(contract::commands::remove_miecalc);
    const bool answered = run_radiative_transfer();
    std::optional<RtResult> trial = take_result(answered, results_.aot_mfrsr(i_));
    if (!trial) {
      missing_result_message();
      return FitOutcome::missing_result_file;
    }
    aer_ = std::move(*trial);
    if (choices_.phs_after_every_trial) read_phs();
    if (rejected_) return FitOutcome::unusable_output;

    if (const auto mode = evaluate_mode(aer_.e_dir, aer_.e_dif)) {
      results_.calc_par(i_) = mode->calc;
      trace_.trial_calculated(mode->line);
    } else {
      write_no_mode_lines();
    }
    const float calc_par = results_.calc_par(i_);

    SecantPoints pts{calc_start_, calc_par, iIOR1_, iIOR1_new_};
    if (settings_.log_fit)
      pts = SecantPoints{std::log(calc_start_), std::log(calc_par), std::log(iIOR1_), std::log(iIOR1_new_)};
    if (choices_.jacobian) {
      // Relative change of the fitted quantity per relative change of k; in
      // logarithms the same ratio of differences of the logarithms.
      if (settings_.log_fit)
        *jacobian_dd_k_ = (pts.calc_trial - pts.calc_start) / (pts.k_trial - pts.k_start);
      else
        *jacobian_dd_k_ = ((pts.calc_trial - pts.calc_start) / pts.calc_start) /
                          ((pts.k_trial - pts.k_start) / pts.k_start);
    }
    trace_.trial_evaluated(SearchPoint{results_.n_iter(i_), rIOR1_, iIOR1_new_, calc_par, meas_par,
                                       results_.ssa_mfrsr(i_), asym_of(i_)},
                           pts);

    results_.rel_diff(i_) = choices_.iteration_test == DifferenceTest::relative ? (calc_par - meas_par) / meas_par
                                                                                : calc_par - meas_par;
    if (std::fabs(results_.rel_diff(i_)) <= settings_.tol) {
      results_.k_real(i_) = iIOR1_new_;
      return FitOutcome::success;
    }

    if (results_.rel_diff(i_) < 0.0f && iIOR1_new_ <= 0.0f) {
      // The calculation stays below the measurement even without absorption.
      log_.list({"!! k fit is impossible !!"});
      log_.list({"n_iter(i),iIOR1_new,calc_new(i),meas_par   "});
      log_.list({results_.n_iter(i_), iIOR1_new_, calc_par, meas_par});
      log_.list({"Exit k iterations unsuccessfully"});
      results_.n_iter(i_) = choices_.impossible_k_mark;
      return FitOutcome::impossible_k;
    }

    if (std::fabs(calc_par - calc_start_) < 1.0e-6f) {
      // The trial did not move the calculation: no secant through two equal
      // abscissae; the wavelength completes with k_real as it stands.
      console_.list({"INTERPOLATION: abscissa values equal:"});
      console_.list({calc_start_, calc_par});
      return FitOutcome::success;
    }

    // Secant step through the fixed anchor (calc_start, iIOR1).
    const std::array<float, 2> x{pts.calc_start, pts.calc_trial};
    const std::array<float, 2> y{pts.k_start, pts.k_trial};
    k_fit_ = settings_.log_fit ? std::exp(interp(x, y, std::log(meas_par))) : interp(x, y, meas_par);

    if (const auto& bound = choices_.k_upper_bound; bound && k_fit_ >= *bound) {
      log_.list({"!! k is too large  !!"});
      log_.list({"k_fit(i)= ", k_fit_});
      log_.list({"max_k_real(i)= ", *bound});
      log_.list({"Exit k iterations unsuccessfully"});
      return FitOutcome::k_too_large;
    }
    if (k_fit_ <= 0.0f) k_fit_ = 0.0f;

    // From the second trial on both modes carry the same k.
    results_.k_real(i_) = k_fit_;
    iIOR1_new_ = k_fit_;
    iIOR2_new_ = k_fit_;

    results_.n_iter(i_) += 1;
    if (results_.n_iter(i_) >= settings_.max_iter + 1) return FitOutcome::too_many_iterations;
  }
}

// ------------------------------------------------------------------ completion

FitOutcome SecantFit::complete() {
  // The albedo (and asymmetry) of the final k.
  if (read_phs()) trace_.final_properties_read(wl_um_, properties());
  if (rejected_) return FitOutcome::unusable_output;
  contract::write_aerosol_free_deck(head(0.0f));
  result_name_ = contract::result_name(meas_.sza);
  const bool answered = run_radiative_transfer();
  const std::optional<RtResult> ray = take_result(answered, 0.0f);
  if (!ray) {
    missing_result_message();
    return FitOutcome::missing_result_file;
  }
  results_.e_dir_ray(i_) = ray->e_dir;
  results_.e_dif_ray(i_) = ray->e_dif;
  for (int a = 1; a <= nphi_; ++a)
    for (int v = 1; v <= nvza_; ++v) radiances_.rad_rayl(i_, v, a) = ray->rad(v, a);
  trace_.aerosol_free_run_read(wl_um_, radiances_.rad_rayl(i_, 1, 1), results_.e_dir_ray(i_),
                               results_.e_dif_ray(i_));

  // The last aerosol run (run B or the last trial) over the aerosol-free one.
  results_.e_dir_ratio(i_) = aer_.e_dir / results_.e_dir_ray(i_);
  results_.e_dif_ratio(i_) = aer_.e_dif / results_.e_dif_ray(i_);
  console_.list({"RT CALCULATIONS COMPLETED SUCCESSFULLY"});
  for (int a = 1; a <= nphi_; ++a)
    for (int v = 1; v <= nvza_; ++v) radiances_.ratio(i_, v, a) = aer_.rad(v, a) / radiances_.rad_rayl(i_, v, a);
  return FitOutcome::success;
}

// Optical depth and albedo of the fit wavelengths onto the refractive-index grid.
void SecantFit::spectral_interpolation() {
  const int n = meas_.nlam;
  const std::span<const float> x(wl_of_.data(), n);
  for (int j = 1; j <= models::grid_points; ++j) {
    results_.aot_lam(j) = 0.0f;
    results_.ssa_lam(j) = 0.0f;
    const float lam = modes_.lam(j);
    if (lam >= wl_of_[0] && lam <= wl_of_[n - 1]) {
      results_.aot_lam(j) = interp(x, first(results_.aot_mfrsr, n), lam);
      results_.ssa_lam(j) = interp(x, first(results_.ssa_mfrsr, n), lam);
      trace_.spectral_point(lam, results_.aot_lam(j), results_.ssa_lam(j));
    }
  }
}

// ------------------------------------------------------------------ failure

void SecantFit::missing_result_message() {
  console_.list({"can not open file: ", result_name_});
  log_.list({"can not open file: ", result_name_});
}

FitOutcome SecantFit::fail(FitOutcome why) {
  console_.list({"!! k fit is impossible !!"});
  console_.list({"n_iter(i),iIOR1_new,calc_new(i),meas_par"});
  console_.list({results_.n_iter(i_), iIOR1_new_, results_.calc_par(i_), results_.meas_par});
  console_.list({"Exit k iterations unsuccessfully"});
  for (int n = 1; n <= meas_.nlam; ++n) {
    results_.ssa_mfrsr(n) = no_ssa;
    results_.k_real(n) = k_failed;
    if (asym_) (*asym_)(n) = no_ssa;
  }
  log_.list({"!!! k fit is impossible!!! "});
  results_.outcome = why;
  return why;
}

}  // namespace

FitOutcome run_fit(const FitChoices& choices, FitTrace& trace, const CommonSettings& settings,
                   const Channel& channel, const Measurement& meas, const models::AerosolModes& modes,
                   const SurfaceAlbedo& albedo, CommonResults& results, SensitivityResults sensitivity,
                   Radiances& radiances, records::OutputFile& log) {
  return SecantFit(choices, trace, settings, channel, meas, modes, albedo, results, sensitivity, radiances, log)
      .run();
}

}  // namespace fit::core
