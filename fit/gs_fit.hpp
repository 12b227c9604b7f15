// The fit of the aerosol imaginary refractive index k for one UV shadowband
// measurement. Every evaluation of the model is a run of the outside
// radiative-transfer program "rtsolve.x", driven through the deck "flat.in"
// and its result files (contract/decks.hpp). The search is a secant iteration
// through a fixed anchor: the first calculation at the inversion's k, then
// k_step times that k, then the chord from the anchor through the latest
// trial, until the fitted quantity matches the measurement to within tol.
//
// A failed fit never stops the program: it is reported on standard output and
// in the convergence log, marked in the results (k_real = k_failed,
// ssa_mfrsr = asym = no_ssa) and ends the call.
//
// Where the behaviour is open:
//  - with no fit mode set, the two "Specify fit parameter" lines are written
//    and the calculated and measured values both count as 0, so the starting
//    k is accepted (and meas_par returned as 0);
//  - a failure before the first calculation (run B's result file missing)
//    prints n_iter, calc_par and meas_par as the caller holds them, and the
//    starting k of mode 1 as the current trial's k (deck 2 carries it);
//  - the impossible-k log records show the iteration count of the trial, the
//    returned n_iter the mark;
//  - in logarithms the working values themselves stay as they are: only the
//    sensitivity and the secant step use their logarithms; a trial k of 0
//    then gives non-finite values (the drivers never fit in logarithms);
//  - a single fit wavelength interpolates to a grid point equal to it by
//    returning its own value.
#pragma once

#include <string>

#include <cassert>
#include <cstddef>
#include <vector>

#include "models/aermodes.hpp"
#include "models/surfmodel.hpp"
#include "records/array1.hpp"
#include "records/records.hpp"

namespace fit {

// At most this many fit wavelengths per call (both programs pass one).
inline constexpr int max_fit_wavelengths = 3;
// Leading dimension of the persistent radiance arrays.
inline constexpr int max_radiance_wavelengths = 5000;

// Per-fit-wavelength values, element i for fit wavelength i (1-based).
using PerWavelength = records::Array1<float, max_fit_wavelengths>;
using PerWavelengthInt = records::Array1<int, max_fit_wavelengths>;

// Marker values of the results.
inline constexpr float no_ssa = -9.99f;           // ssa_mfrsr / asym not available
inline constexpr float k_not_fitted = -9.99999f;  // k_real before the first calculation
inline constexpr float k_failed = -9.999999f;     // k_real of a failed fit
inline constexpr float no_reference = -999.99f;   // aerosol-free irradiances not computed
inline constexpr int impossible_k_mark = 33;      // n_iter after the impossible-k exit

// Settings that both fits (this one and the variant program's) take.
struct CommonSettings {
  float k_step = 2.0f;  // factor on both modes' k for the first trial
  int max_iter = 11;    // maximum number of iteration runs
  // Fit mode: the first true one in this order is used.
  bool dd_fit = false;  // diffuse / direct-normal ratio
  bool dt_fit = false;  // diffuse / total ratio
  bool t_fit = false;   // total transmittance
  bool d_fit = true;    // diffuse transmittance
  float tol = 0.001f;   // convergence tolerance
  bool log_fit = false;   // sensitivity and secant step in logarithms
  bool mie_only = false;  // stop after the optical-properties run
  int n_refr = 4;         // refractive indices in the decks: 2 (one mode) or 4 (two modes)
};

struct FitSettings : CommonSettings {
  float max_k_real = 1.0f;  // a secant step at or above this ends the fit as failed
};

// Per-channel constants of the deck.
struct Channel {
  float no2_coef = 0;                      // NO2 absorption coefficient, deck line 13
  float o3_c0 = 0, o3_c1 = 0, o3_c2 = 0;   // ozone absorption coefficients, deck line 12
  float depol = 0;                         // depolarization ratio of air
};

// One measurement and its geometry. nlam fit wavelengths (1 .. max_fit_wavelengths);
// the angle grids give nvza = vza.size() and nphi = phi.size().
struct Measurement {
  float ozone_atmcm = 0;   // ozone column [atm-cm]
  float no2_atmcm = 0;     // NO2 column [atm-cm]
  double psurf = 1013.25;  // surface pressure [hPa]
  float tau_ray = 0;       // Rayleigh optical depth
  int nlam = 1;
  PerWavelength dd_meas{};    // measured diffuse / direct-normal ratio
  PerWavelength dt_meas{};    // measured diffuse / total ratio
  PerWavelength trans_tot{};  // measured total transmittance
  PerWavelength trans_dif{};  // measured diffuse transmittance
  PerWavelength mfrsr_aot{};  // aerosol optical depth at the channel
  PerWavelength lam_ang{};    // fit wavelength [0.1 nm]
  float deck_par3 = 0;        // third value of deck line 1
  float sza = 0;              // solar zenith angle [deg]
  std::vector<float> vza;     // view zenith angles [deg]
  std::vector<float> phi;     // relative azimuth angles [deg]
};

// Surface albedo on its own wavelength grid [um], as the surface model gives it.
using SurfaceAlbedo = models::SurfaceAlbedo;

// How the latest call ended.
enum class FitOutcome {
  success,              // every wavelength completed (or mie_only)
  missing_result_file,  // a result file could not be opened
  impossible_k,         // k reached 0 and the calculation is still below the measurement
  k_too_large,          // the secant step reached max_k_real
  too_many_iterations,  // max_iter iteration runs without convergence
  unusable_output,      // "aerosol.phs" could not be used, the optical-properties run was
                        // ended at the limit, or a trial k was not a number: the run failed
};

// The results of both fits. The caller keeps them from call to call: a field
// that a call does not set keeps its previous value.
struct CommonResults {
  PerWavelength aot_mfrsr{};    // copy of mfrsr_aot
  PerWavelength ssa_mfrsr{};    // single-scattering albedo at the final k
  PerWavelength n_real{};       // mean real index of the two modes
  PerWavelength k_real{};       // the fitted k
  PerWavelength e_dir_ray{};    // direct irradiance of the aerosol-free run
  PerWavelength e_dir_ratio{};  // direct of the last aerosol run / e_dir_ray
  PerWavelength e_dif_ray{};    // diffuse irradiance of the aerosol-free run
  PerWavelength e_dif_ratio{};  // diffuse of the last aerosol run / e_dif_ray
  PerWavelength calc_par{};     // calculated fitted quantity at the final k
  PerWavelengthInt n_iter{};    // iteration runs, or the impossible-k mark
  PerWavelength rel_diff{};     // last difference between calculation and measurement
  float meas_par = 0;           // the measured value that the fit matches
  models::Grid12 aot_lam{};     // aot_mfrsr on the refractive-index grid lam
  models::Grid12 ssa_lam{};     // ssa_mfrsr on lam
  FitOutcome outcome = FitOutcome::success;  // set by every call
  // Why a run of the outside program was not used: "file:line: reason:
  // consequence" (the first fault of its files, its end at the wall-clock
  // limit, or the deck that was not written); empty when there was none. A
  // result file that cannot be this run's result ends the fit as a missing
  // one (missing_result_file); a fault of "aerosol.phs" or of a deck, or
  // run A ended at the limit, as unusable_output.
  std::string failure;
};

struct FitResults : CommonResults {
  PerWavelength asym{};     // asymmetry parameter at the final k
  float jacobian_dd_k = 0;  // relative sensitivity of the fitted quantity to k, last iteration
};

// A radiance array of the whole run, element (i, v, a) for fit wavelength
// i = 1 .. max_radiance_wavelengths, view zenith index v = 1 .. nvza and
// azimuth index a = 1 .. nphi; zero when made. Element (1, 1, 1) comes first.
class RadianceArray {
 public:
  RadianceArray(int nvza, int nphi)
      : nvza_(nvza), nphi_(nphi),
        data_(static_cast<std::size_t>(max_radiance_wavelengths) * nvza * nphi, 0.0f) {}

  int nvza() const noexcept { return nvza_; }
  int nphi() const noexcept { return nphi_; }

  float& operator()(int i, int v, int a) { return data_[index(i, v, a)]; }
  float operator()(int i, int v, int a) const { return data_[index(i, v, a)]; }

 private:
  std::size_t index(int i, int v, int a) const {
    assert(i >= 1 && i <= max_radiance_wavelengths && v >= 1 && v <= nvza_ && a >= 1 && a <= nphi_);
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(max_radiance_wavelengths) *
               (static_cast<std::size_t>(v - 1) + static_cast<std::size_t>(nvza_) * (a - 1));
  }

  int nvza_;
  int nphi_;
  std::vector<float> data_;
};

// The two radiance arrays that live for the whole run. A fit overwrites
// element i only when wavelength i completes; a failed fit leaves them alone.
struct Radiances {
  Radiances(int nvza, int nphi) : rad_rayl(nvza, nphi), ratio(nvza, nphi) {}
  RadianceArray rad_rayl;  // radiances of the aerosol-free run
  RadianceArray ratio;     // radiance of the last aerosol run / rad_rayl
};

// Fits k for the measurement. Needs in the working directory the template
// "flat.in_aer440" and the profile files of the outside program, and
// "rtsolve.x" on the shell's PATH. Writes its trace into `log` (the
// convergence log that the caller opened) and its messages on standard output.
//
// Throws std::invalid_argument when nlam is outside 1 .. max_fit_wavelengths,
// an angle grid is empty, or the radiance arrays do not have the grid's shape;
// records::io_error when a file other than a result file is missing or short.
void gs_fit(const FitSettings& settings, const Channel& channel, const Measurement& meas,
            const models::AerosolModes& modes, const SurfaceAlbedo& albedo,
            FitResults& results, Radiances& radiances, records::OutputFile& log);

}  // namespace fit
