#include "fit/fit_core.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "contract/files.hpp"
#include "contract/result_name.hpp"
#include "contract/shell.hpp"
#include "optics/aerosol.hpp"
#include "records/units.hpp"

namespace fit::core {

using namespace contract;

namespace {

constexpr float pi_single = 3.1415927f;

std::span<const float> first(const PerWavelength& a, int n) { return std::span<const float>(a.data(), n); }

}  // namespace

FitRun::FitRun(FitPolicy& policy, const CommonSettings& settings_, const Channel& channel_,
               const Measurement& meas_, const models::AerosolModes& modes_, const SurfaceAlbedo& albedo_,
               CommonResults& results_, Radiances& radiances_, records::OutputFile& log_)
    : settings(settings_), channel(channel_), meas(meas_), modes(modes_), albedo(albedo_), results(results_),
      radiances(radiances_), log(log_), console(records::console()), policy_(policy) {
  if (meas.nlam < 1 || meas.nlam > max_fit_wavelengths)
    throw std::invalid_argument("gs_fit: nlam must be 1 .. 3, is " + std::to_string(meas.nlam));
  if (meas.vza.empty() || meas.phi.empty()) throw std::invalid_argument("gs_fit: empty angle grid");
  nvza_ = static_cast<int>(meas.vza.size());
  nphi_ = static_cast<int>(meas.phi.size());
  for (const RadianceArray* a : {&radiances.rad_rayl, &radiances.ratio})
    if (a->nvza() != nvza_ || a->nphi() != nphi_)
      throw std::invalid_argument("gs_fit: radiance arrays do not match the angle grids");
  // The radiances of the latest aerosol run, [nphi][nvza], for the whole call.
  aer.nvza = nvza_;
  aer.nphi = nphi_;
  aer.radiance.assign(static_cast<std::size_t>(nvza_) * nphi_, 0.0f);
}

void FitRun::command(std::string_view text) {
  log.flush();
  run_command(text);
}

void FitRun::run_radiative_transfer() {
  // Whatever result an earlier run left under this run's names goes first:
  // a run that writes nothing then leaves no result file, which the fit
  // treats as the failed run it is.
  remove_result_files(result_names_of_run(meas.sza));
  command(outside_program);
}

bool FitRun::reject(const std::optional<std::string>& why, std::string_view consequence) {
  if (!why) return false;
  console.flush();
  std::fprintf(stderr, "gs_fit: %s: %.*s\n", why->c_str(), static_cast<int>(consequence.size()),
               consequence.data());
  std::fflush(stderr);
  rejected_ = true;
  return true;
}

bool FitRun::finite_index(const RefrIndex& x) {
  for (const float v : {x.rIOR1, x.iIOR1, x.rIOR2, x.iIOR2})
    if (!std::isfinite(v)) {
      reject(std::string(deck_file) + ":3: a refractive index of the trial is not a finite number (" +
                 std::string(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity")) + ")",
             "the fit stops before the run");
      return false;
    }
  return true;
}

float FitRun::interp(std::span<const float> x, std::span<const float> y, float xi) {
  int status = 0;  // never examined: the tables have distinct abscissae
  return interpol(x, y, xi, status, policy_.interpol_memory());
}

DeckHead FitRun::head(float aot) const {
  return DeckHead{aot, meas.tau_ray, meas.deck_par3, meas.ozone_atmcm, meas.no2_atmcm, wl_um};
}

// ------------------------------------------------------------------ the call

FitOutcome FitRun::run() {
  console.list({"Gauss-Seidel code starts"});
  console.write("(f7.2)", {meas.psurf});
  // Single-precision cosine, widened.
  mu0 = double(std::cos(pi_single * meas.sza / 180.0f));

  for (int n = 1; n <= meas.nlam; ++n) {
    results.e_dir_ray(n) = no_reference;
    results.e_dir_ratio(n) = no_reference;
    results.e_dif_ray(n) = no_reference;
    results.e_dif_ratio(n) = no_reference;
    results.ssa_mfrsr(n) = no_ssa;
    results.k_real(n) = k_not_fitted;
    policy_.preset(*this, n);
  }

  // Rewrites the aerosol lines of the template; no 440-nm run.
  const float qext440 = optics::aerosol(true, settings.n_refr, modes);
  policy_.after_aerosol(*this, qext440);

  for (i = 1; i <= meas.nlam; ++i) {
    prepare();
    run_a();
    if (rejected_) return fail(FitOutcome::unusable_output);
    results.aot_mfrsr(i) = meas.mfrsr_aot(i);
    policy_.after_aot(*this);
    if (settings.mie_only) continue;

    write_phase_file(wl_um);
    console.list({"write phase.out"});
    policy_.before_run_b(*this);
    if (const FitOutcome outcome = run_b(); outcome != FitOutcome::success) return fail(outcome);

    if (!first_calculation_converged()) {
      const FitOutcome outcome = iterate();
      if (outcome != FitOutcome::success) return fail(outcome);
    }
    if (const FitOutcome outcome = complete(); outcome != FitOutcome::success) return fail(outcome);
  }

  spectral_interpolation();
  results.outcome = FitOutcome::success;
  return FitOutcome::success;
}

void FitRun::prepare() {
  wl_um = units::angstrom_to_um(meas.lam_ang(i));
  wl_of[i - 1] = wl_um;
  rIOR1 = interp(modes.lam, modes.refr_re1, wl_um);
  iIOR1 = interp(modes.lam, modes.refr_im1, wl_um);
  rIOR2 = interp(modes.lam, modes.refr_re2, wl_um);
  iIOR2 = interp(modes.lam, modes.refr_im2, wl_um);
  results.n_real(i) = 0.5f * (rIOR1 + rIOR2);
  results.k_real(i) = 0.5f * (iIOR1 + iIOR2);
  // Deck 2 carries the starting indices, so they are the current trial's until
  // the first iteration.
  iIOR1_new = iIOR1;
  iIOR2_new = iIOR2;
  alb_wl = interp(albedo.lamalb, albedo.spec_albedo, wl_um);
  const float rho = channel.depol;
  king_factor = (6.0f + 3.0f * rho) / (6.0f - 7.0f * rho);  // King correction of Rayleigh scattering
}

// Optical properties of the aerosol at the fit wavelength.
void FitRun::run_a() {
  policy_.before_run_a(*this);
  Deck1Values d;
  d.head = head(meas.mfrsr_aot(i));
  d.index = RefrIndex{rIOR1, iIOR1, rIOR2, iIOR2};
  d.psurf = meas.psurf;
  d.king_factor = king_factor;
  d.alb_wl = alb_wl;
  if (!finite_index(d.index)) return;
  write_deck1(d);
  command(commands::remove_phs);
  command(commands::remove_miecalc);
  command(outside_program);
  policy_.after_run_a(*this);
}

// The first radiative-transfer run, at the starting k.
FitOutcome FitRun::run_b() {
  Deck2Values d;
  d.head = head(results.aot_mfrsr(i));
  d.psurf = meas.psurf;
  d.king_factor = king_factor;
  d.o3_c0 = channel.o3_c0;
  d.o3_c1 = channel.o3_c1;
  d.o3_c2 = channel.o3_c2;
  d.no2_coef = channel.no2_coef;
  d.sza = meas.sza;
  d.vza_first = meas.vza.front();
  d.vza_last = meas.vza.back();
  d.phi_first = meas.phi.front();
  d.phi_last = meas.phi.back();
  write_deck2(d);
  run_radiative_transfer();

  result_name = contract::result_name(meas.sza);
  auto file = open_result(result_name);
  if (!file) {
    missing_result_message();
    return FitOutcome::missing_result_file;
  }
  policy_.result_opened(*this);
  aer = read_result(*file, nvza_, nphi_);
  if (reject(non_finite_value(aer, result_file_name(meas.sza)))) return FitOutcome::unusable_output;
  policy_.result_read(*this);
  return FitOutcome::success;
}

// ------------------------------------------------------------------ mode table

std::optional<FitRun::ModeValue> FitRun::evaluate_mode(float e_dir, float e_dif) const {
  if (settings.dd_fit)  // diffuse over direct-normal, in double precision
    return ModeValue{static_cast<float>(static_cast<double>(e_dif) * mu0 / static_cast<double>(e_dir)),
                     meas.dd_meas(i), "DD_FIT.eq.TRUE "};
  if (settings.dt_fit) return ModeValue{e_dif / (e_dif + e_dir), meas.dt_meas(i), "DT_FIT.eq.TRUE "};
  if (settings.t_fit) return ModeValue{e_dir + e_dif, meas.trans_tot(i), "T_FIT.eq.TRUE "};
  if (settings.d_fit) return ModeValue{e_dif, meas.trans_dif(i), "D_FIT.eq.TRUE "};
  return std::nullopt;
}

void FitRun::write_no_mode_lines() {
  console.list({"Specify fit parameter: "});
  console.list({"DD_FIT or DT_FIT or T_FIT or D_FIT should be true"});
}

// The first calculation; true when it already matches the measurement (or no
// iteration is allowed).
bool FitRun::first_calculation_converged() {
  if (const auto mode = evaluate_mode(aer.e_dir, aer.e_dif)) {
    calc_start = mode->calc;
    results.meas_par = mode->meas;
    console.list({"\t\t\t", mode->line});
  } else {
    // Nothing to fit: calculation and measurement both count as 0, so the
    // starting k is accepted.
    write_no_mode_lines();
    calc_start = 0.0f;
    results.meas_par = 0.0f;
  }
  policy_.after_first_mode(*this);

  results.n_iter(i) = 0;
  log.list({"dd_fit,dt_fit,t_fit,d_fit:", settings.dd_fit, settings.dt_fit, settings.t_fit, settings.d_fit});
  log.list({"sza=", meas.sza});
  policy_.first_calc_records(*this);

  // Absolute difference; k_real keeps the mean of the modes.
  results.rel_diff(i) = calc_start - results.meas_par;
  if (std::fabs(results.rel_diff(i)) <= settings.tol || settings.max_iter <= 0) {
    results.calc_par(i) = calc_start;
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ iteration

FitOutcome FitRun::iterate() {
  iIOR1_new = settings.k_step * iIOR1;
  iIOR2_new = settings.k_step * iIOR2;
  results.n_iter(i) = 1;
  const float meas_par = results.meas_par;

  for (;;) {
    const RefrIndex trial_index{rIOR1, iIOR1_new, rIOR2, iIOR2_new};
    if (!finite_index(trial_index)) return FitOutcome::unusable_output;
    write_iteration_deck(trial_index);
    command(commands::remove_phs);
    command(commands::remove_miecalc);
    run_radiative_transfer();
    auto trial = read_result(result_name, nvza_, nphi_);
    if (!trial) {
      missing_result_message();
      return FitOutcome::missing_result_file;
    }
    if (reject(non_finite_value(*trial, result_file_name(meas.sza)))) return FitOutcome::unusable_output;
    aer = std::move(*trial);
    policy_.after_iteration_run(*this);
    if (rejected_) return FitOutcome::unusable_output;

    if (const auto mode = evaluate_mode(aer.e_dir, aer.e_dif)) {
      results.calc_par(i) = mode->calc;
      if (const auto prefix = policy_.iteration_mode_prefix()) console.list({*prefix, mode->line});
    } else {
      write_no_mode_lines();
    }
    const float calc_par = results.calc_par(i);

    SecantPoints pts{calc_start, calc_par, iIOR1, iIOR1_new};
    if (settings.log_fit)
      pts = SecantPoints{std::log(calc_start), std::log(calc_par), std::log(iIOR1), std::log(iIOR1_new)};
    policy_.trial_records(*this, pts);

    results.rel_diff(i) = policy_.relative_test_in_iteration() ? (calc_par - meas_par) / meas_par
                                                               : calc_par - meas_par;
    if (std::fabs(results.rel_diff(i)) <= settings.tol) {
      results.k_real(i) = iIOR1_new;
      return FitOutcome::success;
    }

    if (results.rel_diff(i) < 0.0f && iIOR1_new <= 0.0f) {
      // The calculation stays below the measurement even without absorption.
      log.list({"!! k fit is impossible !!"});
      log.list({"n_iter(i),iIOR1_new,calc_new(i),meas_par   "});
      log.list({results.n_iter(i), iIOR1_new, calc_par, meas_par});
      log.list({"Exit k iterations unsuccessfully"});
      results.n_iter(i) = policy_.impossible_k_mark();
      return FitOutcome::impossible_k;
    }

    if (std::fabs(calc_par - calc_start) < 1.0e-6f) {
      // The trial did not move the calculation: no secant through two equal
      // abscissae; the wavelength completes with k_real as it stands.
      console.list({"INTERPOLATION: abscissa values equal:"});
      console.list({calc_start, calc_par});
      return FitOutcome::success;
    }

    // Secant step through the fixed anchor (calc_start, iIOR1).
    const std::array<float, 2> x{pts.calc_start, pts.calc_trial};
    const std::array<float, 2> y{pts.k_start, pts.k_trial};
    k_fit = settings.log_fit ? std::exp(interp(x, y, std::log(meas_par))) : interp(x, y, meas_par);

    if (const auto bound = policy_.k_upper_bound(); bound && k_fit >= *bound) {
      log.list({"!! k is too large  !!"});
      log.list({"k_fit(i)= ", k_fit});
      log.list({"max_k_real(i)= ", *bound});
      log.list({"Exit k iterations unsuccessfully"});
      return FitOutcome::k_too_large;
    }
    if (k_fit <= 0.0f) k_fit = 0.0f;

    // From the second trial on both modes carry the same k.
    results.k_real(i) = k_fit;
    iIOR1_new = k_fit;
    iIOR2_new = k_fit;

    results.n_iter(i) += 1;
    if (results.n_iter(i) >= settings.max_iter + 1) return FitOutcome::too_many_iterations;
  }
}

// ------------------------------------------------------------------ completion

FitOutcome FitRun::complete() {
  policy_.before_run_d(*this);
  if (rejected_) return FitOutcome::unusable_output;
  write_aerosol_free_deck(head(0.0f));
  run_radiative_transfer();
  result_name = contract::result_name(meas.sza);
  const auto ray = read_result(result_name, nvza_, nphi_);
  if (!ray) {
    missing_result_message();
    return FitOutcome::missing_result_file;
  }
  if (reject(non_finite_value(*ray, result_file_name(meas.sza)))) return FitOutcome::unusable_output;
  results.e_dir_ray(i) = ray->e_dir;
  results.e_dif_ray(i) = ray->e_dif;
  for (int a = 1; a <= nphi_; ++a)
    for (int v = 1; v <= nvza_; ++v) radiances.rad_rayl(i, v, a) = ray->rad(v, a);
  policy_.after_run_d(*this);

  // The last aerosol run (run B or the last trial) over the aerosol-free one.
  results.e_dir_ratio(i) = aer.e_dir / results.e_dir_ray(i);
  results.e_dif_ratio(i) = aer.e_dif / results.e_dif_ray(i);
  console.list({"RT CALCULATIONS COMPLETED SUCCESSFULLY"});
  for (int a = 1; a <= nphi_; ++a)
    for (int v = 1; v <= nvza_; ++v) radiances.ratio(i, v, a) = aer.rad(v, a) / radiances.rad_rayl(i, v, a);
  return FitOutcome::success;
}

// Optical depth and albedo of the fit wavelengths onto the refractive-index grid.
void FitRun::spectral_interpolation() {
  const int n = meas.nlam;
  const std::span<const float> x(wl_of.data(), n);
  for (int j = 1; j <= models::grid_points; ++j) {
    results.aot_lam(j) = 0.0f;
    results.ssa_lam(j) = 0.0f;
    const float lam = modes.lam(j);
    if (lam >= wl_of[0] && lam <= wl_of[n - 1]) {
      results.aot_lam(j) = interp(x, first(results.aot_mfrsr, n), lam);
      results.ssa_lam(j) = interp(x, first(results.ssa_mfrsr, n), lam);
      policy_.spectral_point(*this, j);
    }
  }
}

// ------------------------------------------------------------------ failure

void FitRun::missing_result_message() {
  console.list({"can not open file: ", result_name});
  log.list({"can not open file: ", result_name});
}

FitOutcome FitRun::fail(FitOutcome why) {
  console.list({"!! k fit is impossible !!"});
  console.list({"n_iter(i),iIOR1_new,calc_new(i),meas_par"});
  console.list({results.n_iter(i), iIOR1_new, results.calc_par(i), results.meas_par});
  console.list({"Exit k iterations unsuccessfully"});
  for (int n = 1; n <= meas.nlam; ++n) {
    results.ssa_mfrsr(n) = no_ssa;
    results.k_real(n) = k_failed;
    policy_.failure_reset(*this, n);
  }
  log.list({"!!! k fit is impossible!!! "});
  results.outcome = why;
  return why;
}

}  // namespace fit::core
