// uvssa-synth: synthetic matched measurements with a known answer.
//
// From a small table of sun-photometer-like inversions of the common aerosol
// types (urban/industrial, biomass burning, desert dust, clean maritime), it
// builds inversion records and, for each, radiometer measurements at solar
// zenith angles from about 20 to 75 degrees in the 332- and 368-nm channels.
// The irradiances come from the outside radiative-transfer program run
// forward at a chosen true UV imaginary index, through exactly the decks and
// profile files the retrieval itself writes (the same routines build them):
//
//   1. the Umkehr profile and the six profile files of the retrieval sequence;
//   2. the template rewrite with the inversion's size modes;
//   3. deck 1 with both modes at the true UV imaginary index k for the
//      optical properties and the phase file, then deck 2;
//   4. the iteration deck with both modes at the true k, whose result is what
//      the radiometer "measures".
//
// The truth is thus the aerosol as it is, with the phase function of its true
// k. The fit keeps the phase function of its starting k (the inversion's
// index) through its iteration, so the retrieved k may differ from the truth
// by that simplification as well as by the fit's tolerance: the twin shows
// the model's own bias. --frozen-phase computes the truth with the fit's
// starting phase function instead; a retrieval that reaches the true k then
// reproduces the measurement to rounding, which checks the fit's arithmetic
// alone. The variant program's measurements are made with its own deck (ozone
// absorption from the record's ozone optical thickness).
//
// --input-errors makes the twin of a real measurement: the radiometer
// measures the true atmosphere with the true calibration, but the files give
// the retrieval inputs drawn from their errors (V0, the three signals, surface
// albedo, real index, the size modes, ozone, NO2, pressure; the names and
// defaults of uvssa-budget's --sigma); truth.csv records the true and the
// given value of each.
//
// Times and site: the site's latitude is chosen so that the noon Sun stands
// about 15 degrees from the zenith, at longitude 0; each measurement's time is
// where the Sun (Astronomical Almanac formulas) stands at its zenith angle,
// and the angle written is the one at that time to the second, within 0.01
// degree of the angle uvssa-match computes from the site and the time.
//
// The direct-normal signal is Beer-Lambert with the record's own optical
// depths (aerosol, Rayleigh at the record's pressure, ozone, NO2) at the air
// mass 1/cos(sza) of the plane-parallel model, so that the channel's aerosol
// optical depth derived from it, as uvssa-match derives it, is the true one;
// the total and diffuse signals are the outside program's. Blocks are in
// time order and so are the measurements of a block.
//
// Writes into --out: the match files of both programs, truth.csv (one row per
// measurement record, both programs) and sensitivity.csv (the fitted quantity
// at the truth and its derivative with respect to k); and the same data as a
// user's downloads would hold them: the inversions as an AERONET Version 3
// all-points file (synth.all), their direct-sun AOD at 340-500 nm as a
// Version 3 AOD file (synth.lev20), and each program's measurements as a
// UV-MFRSR table (uvmfrsr.uvssa.csv, uvmfrsr.uvssa_var.csv, the layout of
// docs/uv-mfrsr-csv.md), from which uvssa-match writes the same match files
// (with --airmass plane, --window 720, and --min-aod440 0 --allow-other-site:
// the inversions span low optical depths and each has a latitude of its own).
// Runs in a
// scratch working directory that holds "flat.in_aer440" and "sfcalb.dat"
// (copied from --example), with rtsolve.x on PATH.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/channels.hpp"
#include "driver/match_positions.hpp"
#include "driver/sequence.hpp"
#include "contract/decks.hpp"
#include "fit/interpol.hpp"
#include "contract/result_name.hpp"
#include "contract/shell.hpp"
#include "models/aermodes.hpp"
#include "models/surfmodel.hpp"
#include "optics/aerosol.hpp"
#include "profiles/aerprof.hpp"
#include "profiles/profiles.hpp"
#include "records/records.hpp"
#include "records/units.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* uvssa_match_file = "match21.332nm.hwlt.lev15.test";
constexpr const char* variant_match_file = "match30.332nm.hwlt.v2.l2_test";
namespace ip = driver::match_pos::inversion;
namespace mp = driver::match_pos::measurement;
constexpr std::size_t inversion_values = ip::values;
constexpr std::size_t measurement_values = mp::values;
constexpr std::size_t variant_inversion_values = ip::variant_values;
constexpr std::size_t variant_measurement_values = driver::match_pos::var_measurement::values;
constexpr float missing = -999.0f;  // positions the programs never read

// A reproducible generator: splitmix64 for uniform numbers, Box-Muller for
// Gaussian noise (the standard library's distributions are not portable).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  double gaussian() {
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

// An aerosol type: size parameters as functions of tau440 (a + b tau440),
// refractive index at 440 and 670 nm, the ratio of the true UV imaginary
// index to the 440-nm one, the range of tau440 and a typical surface albedo.
// Size and index after the climatology of Dubovik et al. (2002, J. Atmos.
// Sci. 59, 590-608), rounded; the UV enhancement of k reflects brown carbon
// in smoke and iron oxides in dust.
struct AerosolType {
  const char* name;
  double tau_min, tau_max;
  double rvf_a, rvf_b, lnsf_a, lnsf_b, cvf_b;  // fine mode: r_V [um], ln width, C_V = cvf_b tau
  double rvc_a, rvc_b, lnsc_a, lnsc_b, cvc_a, cvc_b;  // coarse mode
  double rr440, rr670, ri440, ri670;
  double k_uv_factor;
  double albedo;
};

constexpr AerosolType aerosol_types[] = {
    {"urban-industrial", 0.2, 0.8, 0.12, 0.11, 0.38, 0.0, 0.15, 3.03, 0.49, 0.75, 0.0, 0.01, 0.04,
     1.41, 1.41, 0.0050, 0.0045, 1.2, 0.05},
    {"biomass-burning", 0.3, 1.2, 0.12, 0.025, 0.40, 0.0, 0.12, 3.22, 0.71, 0.73, 0.0, 0.0, 0.09,
     1.51, 1.51, 0.021, 0.021, 1.4, 0.04},
    {"desert-dust", 0.3, 1.0, 0.15, 0.0, 0.42, 0.0, 0.04, 2.54, 0.0, 0.61, 0.0, 0.0, 0.80, 1.56,
     1.56, 0.0029, 0.0013, 1.8, 0.08},
    {"clean-maritime", 0.06, 0.2, 0.16, 0.0, 0.48, 0.0, 0.20, 2.70, 0.0, 0.68, 0.0, 0.0, 0.80, 1.36,
     1.36, 0.0015, 0.0015, 1.1, 0.06},
};

// The input errors of a twin with --input-errors: the standard uncertainty of
// each input of the retrieval, by the names (and defaults) of uvssa-budget's
// --sigma. Relative ones scale the input by 1 + sigma x, absolute ones add
// sigma x, x a standard Gaussian draw. The NO2 column's is the record's own
// NO2 uncertainty (no2_error_du) unless given.
struct InputErrors {
  double v0 = 0.02, diffuse = 0.005, direct = 0.005, total = 0.005, albedo = 0.02, n = 0.03,
         rvf = 0.10, rvc = 0.10, vf = 0.10, vc = 0.10, ozone = 0.03, pressure = 3.0;
  double no2 = -1.0;  // below 0: the record's own uncertainty
  double* find(const std::string& name) {
    if (name == "v0") return &v0;
    if (name == "diffuse") return &diffuse;
    if (name == "direct") return &direct;
    if (name == "total") return &total;
    if (name == "albedo") return &albedo;
    if (name == "n") return &n;
    if (name == "rvf") return &rvf;
    if (name == "rvc") return &rvc;
    if (name == "vf") return &vf;
    if (name == "vc") return &vc;
    if (name == "ozone") return &ozone;
    if (name == "no2") return &no2;
    if (name == "pressure") return &pressure;
    return nullptr;
  }
};
constexpr double no2_error_du = 0.05;  // the NO2 uncertainty every record states

struct Options {
  int inversions = 4;
  int per_inversion = 5;
  std::uint64_t seed = 1;
  double noise = 0.0;  // relative standard deviation of the signals
  bool input_errors = false;
  InputErrors sigma;
  bool frozen_phase = false;  // the truth with the fit's own frozen phase function
  fs::path out = ".";
  fs::path example = "examples";
  fs::path workdir;
};

[[noreturn]] void usage(int status) {
  (status ? std::cerr : std::cout)
      << "usage: uvssa-synth [--inversions N] [--per-inversion M] [--seed S] [--noise SIGMA]\n"
         "                   [--input-errors] [--sigma SOURCE=VALUE]... [--frozen-phase]\n"
         "                   [--example DIR] [--workdir DIR] --out DIR\n"
         "       uvssa-synth --version\n"
         "Synthetic match files for uvssa and uvssa_var with a known answer (truth.csv),\n"
         "and the same data as uvssa-match reads them: synth.all, synth.lev20 (AERONET\n"
         "Version 3) and uvmfrsr.uvssa.csv, uvmfrsr.uvssa_var.csv (UV-MFRSR tables).\n"
         "  --inversions N     sun-photometer inversions, cycling through the aerosol types (4)\n"
         "  --per-inversion M  radiometer measurements per inversion, zenith 20-75 deg (5)\n"
         "  --seed S           seed of the random choices (1)\n"
         "  --noise SIGMA      relative Gaussian noise on the three signals (0)\n"
         "  --input-errors     measure with the true inputs, but give the retrieval inputs\n"
         "                     and signals drawn from their errors (truth.csv has both)\n"
         "  --sigma S=V        standard uncertainty of input S with --input-errors, names\n"
         "                     and defaults of uvssa-budget: v0 0.02, diffuse direct total\n"
         "                     0.005, albedo 0.02, n 0.03, rvf rvc vf vc 0.1, ozone 0.03\n"
         "                     (relative), no2 the record's 0.05 DU, pressure 3 hPa\n"
         "  --frozen-phase     compute the truth with the phase function of the fit's\n"
         "                     starting k, the fit's own simplification (default: the\n"
         "                     phase function and optical properties of the true k)\n"
         "  --example DIR      folder with flat.in_aer440 and sfcalb.dat (examples)\n"
         "  --workdir DIR      scratch working directory (a fresh folder under --out)\n"
         "rtsolve.x must be on PATH.\n";
  std::exit(status);
}

Options parse(int argc, char** argv) {
  Options o;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    try {
      if (a == "--help" || a == "-h") usage(0);
      if (a == "--version") {
        std::cout << "uvssa-synth " << UVSSA_VERSION << "\n";
        std::exit(0);
      }
      else if (a == "--inversions") o.inversions = std::stoi(value());
      else if (a == "--per-inversion") o.per_inversion = std::stoi(value());
      else if (a == "--seed") o.seed = std::stoull(value());
      else if (a == "--noise") o.noise = std::stod(value());
      else if (a == "--input-errors") o.input_errors = true;
      else if (a == "--frozen-phase") o.frozen_phase = true;
      else if (a == "--sigma") {
        const std::string item = value();
        const auto eq = item.find('=');
        double* slot = eq == std::string::npos ? nullptr : o.sigma.find(item.substr(0, eq));
        if (!slot) {
          std::cerr << "uvssa-synth: --sigma " << item << ": unknown error source\n";
          std::exit(2);
        }
        std::size_t used = 0;
        const std::string text = item.substr(eq + 1);
        const double v = std::stod(text, &used);
        if (used != text.size() || !(v >= 0) || !std::isfinite(v)) {
          std::cerr << "uvssa-synth: --sigma " << item << ": not a non-negative number\n";
          std::exit(2);
        }
        *slot = v;
      }
      else if (a == "--out") { o.out = value(); have_out = true; }
      else if (a == "--example") o.example = value();
      else if (a == "--workdir") o.workdir = value();
      else usage(2);
    } catch (const std::logic_error&) {
      std::cerr << "uvssa-synth: bad value for " << a << "\n";
      std::exit(2);
    }
  }
  if (!have_out || o.inversions < 1 || o.per_inversion < 1 || o.noise < 0) usage(2);
  return o;
}

// Rayleigh optical depth of the whole atmosphere at 1013.25 hPa
// (Bodhaine et al. 1999, J. Atmos. Oceanic Technol. 16, eq. 30).
double rayleigh_tau(double wl_um) {
  const double l2 = wl_um * wl_um;
  return 0.0021520 * (1.0455996 - 341.29061 / l2 - 0.90230850 * l2) /
         (1.0 + 0.0027059889 / l2 - 85.968563 * l2);
}

// Earth-Sun distance [AU] at a Julian day: the low-precision formula of the
// Astronomical Almanac (section C), as uvssa-match evaluates it.
double earth_sun_distance(double jd) {
  const double n = jd - 2451545.0;
  const double g = std::fmod(357.528 + 0.9856003 * n, 360.0) * M_PI / 180.0;
  return 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2.0 * g);
}

// True solar zenith angle [deg] at a site (latitude north, longitude east,
// degrees) and a Julian day (UTC): the Sun's position from the low-precision
// formulas of the Astronomical Almanac (section C, "Sun": better than 0.01
// degree from 1950 to 2050), the hour angle from the Greenwich mean sidereal
// time; no refraction, as uvssa-match computes the angle.
double solar_zenith(double jd, double lat_deg, double lon_deg) {
  const double d2r = M_PI / 180.0;
  const double n = jd - 2451545.0;
  const double mean_lon = std::fmod(280.460 + 0.9856474 * n, 360.0);
  const double g = std::fmod(357.528 + 0.9856003 * n, 360.0) * d2r;
  const double ecl_lon = (mean_lon + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * d2r;
  const double obliquity = (23.439 - 0.0000004 * n) * d2r;
  const double ra = std::atan2(std::cos(obliquity) * std::sin(ecl_lon), std::cos(ecl_lon));
  const double decl = std::asin(std::sin(obliquity) * std::sin(ecl_lon));
  const double gmst_deg = std::fmod(280.46061837 + 360.98564736629 * n, 360.0);
  const double hour_angle = gmst_deg * d2r + lon_deg * d2r - ra;
  const double lat = lat_deg * d2r;
  const double c = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hour_angle);
  return std::acos(std::max(-1.0, std::min(1.0, c))) / d2r;
}

// The UTC hour of the day (from the Julian day jd0 of 0 h) at which the Sun
// stands at sza_deg, morning or afternoon, by Newton steps from a first guess.
double hour_at_zenith(double jd0, double lat_deg, double lon_deg, double sza_deg, double guess) {
  double h = guess;
  for (int i = 0; i < 30; ++i) {
    const double step = 1e-3;  // hours
    const double z = solar_zenith(jd0 + h / 24.0, lat_deg, lon_deg);
    const double slope = (solar_zenith(jd0 + (h + step) / 24.0, lat_deg, lon_deg) -
                          solar_zenith(jd0 + (h - step) / 24.0, lat_deg, lon_deg)) / (2.0 * step);
    if (slope == 0.0) break;
    const double dh = std::max(-1.0, std::min(1.0, (z - sza_deg) / slope));
    h -= dh;
    if (std::fabs(dh) < 1e-7) break;
  }
  return h;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian calendar).
long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int year, month, day;
};
Date civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// King correction factor of air from its depolarisation ratio.
float king_factor(float depol) { return (6.0f + 3.0f * depol) / (6.0f - 7.0f * depol); }

// Solar zenith angle [deg] -> local solar time [h] at the given declination,
// for a site whose noon sun stands 15 degrees from the zenith (so that every
// angle from 20 degrees on occurs twice a day): morning when `morning`, else
// afternoon.
double solar_time(double sza_deg, double decl_deg, bool morning) {
  const double d2r = M_PI / 180.0, lat = (decl_deg + 15.0) * d2r, decl = decl_deg * d2r;
  double c = (std::cos(sza_deg * d2r) - std::sin(lat) * std::sin(decl)) /
             (std::cos(lat) * std::cos(decl));
  c = std::max(-1.0, std::min(1.0, c));
  const double h = std::acos(c) / d2r / 15.0;
  return morning ? 12.0 - h : 12.0 + h;
}

struct Clock {
  int hh, mm, ss;
};
Clock clock_of(double hours) {
  const long s = std::lround(hours * 3600.0);
  return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
}

// One optical-properties run of the outside program at wavelength wl_um with
// index (n, k) for both modes, from the current template: extinction, albedo.
contract::PhsValues mie_run(float wl_um, float n, float k, float albedo) {
  contract::Deck1Values d;
  d.head = {0.1f, 0.0f, 0.0f, 0.0f, 0.0f, wl_um};
  d.index = {n, k, n, k};
  d.psurf = driver::fixed::psurf_hpa;
  d.king_factor = 1.0f;
  d.alb_wl = albedo;
  contract::write_deck1(d);
  contract::run_command("rm -f aerosol.phs");
  contract::run_command("rtsolve.x");
  return contract::read_aerosol_phs(driver::fixed::n_refr);
}

struct Forward {
  float e_dir = 0, e_dif = 0, ssa = 0, ext = 0;
};

// One measurement evaluated at k_true with the retrieval's own decks: deck 1
// at k_true (frozen: at the fit's starting index) for the phase file, deck 2,
// then the iteration deck with both modes at k_true.
Forward forward_model(const models::AerosolModes& modes, const models::SurfaceAlbedo& alb,
                      const driver::Channel& ch, float o3_c0, float o3_c1, float o3_c2,
                      float lam_ang, float aot, float tau_ray, float ozone_atmcm, float no2_atmcm,
                      float sza, float k_true, bool frozen_phase) {
  const float wl_um = units::angstrom_to_um(lam_ang);
  int status = 0;
  auto interp = [&](const models::Grid12& x, const models::Grid12& y) {
    return fit::interpol(x, y, wl_um, status);
  };
  const contract::RefrIndex start{interp(modes.lam, modes.refr_re1), interp(modes.lam, modes.refr_im1),
                             interp(modes.lam, modes.refr_re2), interp(modes.lam, modes.refr_im2)};
  contract::Deck1Values d1;
  d1.head = {aot, tau_ray, driver::fixed::deck_par3, ozone_atmcm, no2_atmcm, wl_um};
  // The optical properties and the phase function of the aerosol as it is
  // (both modes at k_true), or, frozen, those of the fit's starting index,
  // which the fit keeps through its iteration.
  d1.index = frozen_phase ? start : contract::RefrIndex{start.rIOR1, k_true, start.rIOR2, k_true};
  d1.psurf = driver::fixed::psurf_hpa;
  d1.king_factor = king_factor(ch.depol);
  d1.alb_wl = interp(alb.lamalb, alb.spec_albedo);
  contract::write_deck1(d1);
  contract::run_command("rm -f aerosol.phs");
  contract::run_command("rm -f miecalc.dat");
  contract::run_command("rtsolve.x");
  contract::write_phase_file(wl_um);

  contract::Deck2Values d2;
  d2.head = d1.head;
  d2.psurf = d1.psurf;
  d2.king_factor = d1.king_factor;
  d2.o3_c0 = o3_c0;
  d2.o3_c1 = o3_c1;
  d2.o3_c2 = o3_c2;
  d2.no2_coef = ch.no2_coef;
  d2.sza = sza;
  d2.vza_first = driver::fixed::vza.front();
  d2.vza_last = driver::fixed::vza.back();
  d2.phi_first = driver::fixed::phi.front();
  d2.phi_last = driver::fixed::phi.back();
  contract::write_deck2(d2);
  contract::write_iteration_deck({start.rIOR1, k_true, start.rIOR2, k_true});
  contract::run_command("rm -f aerosol.phs");
  contract::run_command("rtsolve.x");
  const auto result =
      contract::read_result(contract::result_name(sza), driver::fixed::nvza, driver::fixed::nphi);
  if (!result) {
    throw std::runtime_error("rtsolve.x wrote no result file " + contract::result_file_name(sza));
  }
  const auto phs = contract::read_aerosol_phs(driver::fixed::n_refr);
  return {result->e_dir, result->e_dif, phs.ssa, phs.ext};
}

// Free-form records of a match file: values written as list-directed reals,
// `per_line` to a record.
void write_values(records::OutputFile& out, const std::vector<float>& v, std::size_t count,
                  std::size_t per_line) {
  std::vector<records::Value> line;
  for (std::size_t i = 0; i < count; ++i) {
    line.emplace_back(v[i]);
    if (line.size() == per_line || i + 1 == count) {
      out.list(std::span<const records::Value>(line));
      line.clear();
    }
  }
}

std::string number(double v) {
  std::ostringstream s;
  s << std::setprecision(6) << v;
  return s.str();
}

// A single-precision value in the text files, with the nine significant
// digits that give it back exactly.
std::string exact(double v) {
  std::ostringstream s;
  s << std::setprecision(9) << static_cast<float>(v);
  return s.str();
}
std::string exact(float v) {
  std::ostringstream s;
  s << std::setprecision(9) << v;
  return s.str();
}

std::string two(int v) {
  std::ostringstream s;
  s << std::setw(2) << std::setfill('0') << v;
  return s.str();
}

// One measurement of both programs, kept until the block is sorted by time.
struct Measured {
  double hours = 0;
  std::vector<float> record, record_var;
  std::string csv, csv_var, truth_row, truth_extra, ssa, ssa_var, sens, sens_var;
};

constexpr const char* aeronet_header =
    "AERONET Version 3\n"
    "synthetic\n"
    "Version 3: Almucantar Level 2.0 Inversion\n"
    "Synthetic inversions of uvssa-synth (not measured).\n"
    "All Points,Contact: none\n"
    "UNITS can be found at,,, https://aeronet.gsfc.nasa.gov/new_web/units.html\n";
constexpr const char* aod_header =
    "AERONET Version 3;\n"
    "synthetic\n"
    "Version 3: AOD Level 2.0\n"
    "Synthetic direct-sun AOD of uvssa-synth (not measured).\n"
    "Contact: none\n"
    "All Points,UNITS can be found at,,, https://aeronet.gsfc.nasa.gov/new_web/units.html\n";
constexpr const char* csv_header =
    "time,wavelength_nm,total,diffuse,direct_normal,v0,sza_deg,pressure_hpa,ozone_du,no2_du,"
    "no2_uncertainty_du,no2_time_offset_h\n";

void copy_into(const fs::path& from, const fs::path& dir) {
  fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  try {
    fs::create_directories(opt.out);
    const fs::path out = fs::absolute(opt.out);
    const fs::path work = opt.workdir.empty() ? out / "synth-work" : fs::absolute(opt.workdir);
    fs::create_directories(work);
    copy_into(fs::absolute(opt.example / "flat.in_aer440"), work);
    copy_into(fs::absolute(opt.example / "sfcalb.dat"), work);
    fs::current_path(work);

    records::OutputFile match = records::OutputFile::open_unknown(out / uvssa_match_file);
    records::OutputFile match_var = records::OutputFile::open_unknown(out / variant_match_file);
    std::ofstream truth(out / "truth.csv");
    truth << "program,block,record,hh,mm,sec,lam_nm,sza_deg,k_true,ssa_true,time,"
             "aot_true,aot_given,v0_true,v0_given,albedo_true,albedo_given,n_true,n_given,"
             "rvf_true,rvf_given,rvc_true,rvc_given,vf_true,vf_given,vc_true,vc_given,"
             "ozone_true,ozone_given,no2_true,no2_given,pressure_true,pressure_given,"
             "diffuse_error,direct_error,total_error\n";
    std::vector<std::string> truth_var;
    // The fitted quantity at the truth and its derivative with respect to k,
    // per measurement record: what the twin-experiment check needs to turn
    // each fit's tolerance into a bound on k.
    std::ofstream sens(out / "sensitivity.csv");
    sens << "program,block,record,q_true,dq_dk\n";
    std::vector<std::string> sens_var;

    std::ofstream all(out / "synth.all"), lev20(out / "synth.lev20");
    std::ofstream csv(out / "uvmfrsr.uvssa.csv"), csv_var(out / "uvmfrsr.uvssa_var.csv");
    all << aeronet_header
        << "Site,Date(dd:mm:yyyy),Time(hh:mm:ss),Day_of_Year,Day_of_Year(Fraction),"
           "AOD_Coincident_Input[440nm],AOD_Coincident_Input[675nm],AOD_Coincident_Input[870nm],"
           "AOD_Coincident_Input[1020nm],AOD_Extinction-Total[440nm],AOD_Extinction-Total[675nm],"
           "AOD_Extinction-Total[870nm],AOD_Extinction-Total[1020nm],"
           "Single_Scattering_Albedo[440nm],Single_Scattering_Albedo[675nm],"
           "Single_Scattering_Albedo[870nm],Single_Scattering_Albedo[1020nm],"
           "Refractive_Index-Real_Part[440nm],Refractive_Index-Real_Part[675nm],"
           "Refractive_Index-Real_Part[870nm],Refractive_Index-Real_Part[1020nm],"
           "Refractive_Index-Imaginary_Part[440nm],Refractive_Index-Imaginary_Part[675nm],"
           "Refractive_Index-Imaginary_Part[870nm],Refractive_Index-Imaginary_Part[1020nm],"
           "VolC-F,REff-F,VMR-F,Std-F,VolC-C,REff-C,VMR-C,Std-C,Surface_Albedo[440m],"
           "Latitude(Degrees),Longitude(Degrees),Elevation(m),Inversion_Data_Quality_Level\n";
    lev20 << aod_header
          << "Date(dd:mm:yyyy),Time(hh:mm:ss),Day_of_Year,Day_of_Year(Fraction),AOD_1020nm,"
             "AOD_870nm,AOD_675nm,AOD_500nm,AOD_440nm,AOD_380nm,AOD_340nm,Data_Quality_Level\n";
    csv << csv_header;
    csv_var << csv_header;

    Random rnd(opt.seed);
    // The input errors come from a stream of their own, so that a twin with
    // them measures the same atmospheres as one without.
    Random err_rnd(opt.seed ^ 0x5DEECE66Dull);
    InputErrors sig = opt.sigma;
    if (!opt.input_errors) sig = InputErrors{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto draw = [&](double sigma) { return sigma > 0.0 ? sigma * err_rnd.gaussian() : 0.0; };
    const int ntypes = static_cast<int>(std::size(aerosol_types));
    for (int b = 1; b <= opt.inversions; ++b) {
      const AerosolType& t = aerosol_types[(b - 1) % ntypes];
      const double tau440 = rnd.uniform(t.tau_min, t.tau_max);
      // One inversion every 37 days from 1 January 2010: blocks in time
      // order, over all seasons.
      const long days = days_from_civil(2010, 1, 1) + 37L * (b - 1);
      const Date date = civil_from_days(days);
      const int day = date.day, month = date.month, year = date.year;
      const int doy = static_cast<int>(days - days_from_civil(year, 1, 1)) + 1;
      const double decl = -23.44 * std::cos(2.0 * M_PI * (doy + 10) / 365.0);
      const double site_lat = decl + 15.0;  // see solar_time
      const double site_lon = 0.0;

      // Size and index of the inversion, volumes scaled so that the Mie
      // extinction at 440 nm is the inversion's optical thickness.
      models::InversionAerosol inv;
      inv.rr440 = static_cast<float>(t.rr440);
      inv.rr670 = static_cast<float>(t.rr670);
      inv.ri440 = static_cast<float>(t.ri440);
      inv.ri670 = static_cast<float>(t.ri670);
      inv.rvf = static_cast<float>(t.rvf_a + t.rvf_b * tau440);
      inv.lnsf = static_cast<float>(t.lnsf_a + t.lnsf_b * tau440);
      inv.vf = static_cast<float>(t.cvf_b * tau440);
      inv.rvc = static_cast<float>(t.rvc_a + t.rvc_b * tau440);
      inv.lnsc = static_cast<float>(t.lnsc_a + t.lnsc_b * tau440);
      inv.vc = static_cast<float>(t.cvc_a + t.cvc_b * tau440);
      inv.tau440 = static_cast<float>(tau440);
      const float albedo = static_cast<float>(t.albedo);
      models::AermodesSettings flat;  // the retrieval's switches
      // What the inversion file tells the retrieval: the inputs moved by
      // their errors (the true ones without --input-errors).
      const double e_n = draw(sig.n), e_rvf = draw(sig.rvf), e_rvc = draw(sig.rvc),
                   e_vf = draw(sig.vf), e_vc = draw(sig.vc), e_alb = draw(sig.albedo);
      const double albedo_given = std::max(0.0, double(albedo) + e_alb);

      models::InversionAerosol scaled = inv;
      models::AerosolModes modes = models::aermodes(flat, scaled);
      optics::aerosol(true, driver::fixed::n_refr, modes);
      const float ext440 = mie_run(0.44f, inv.rr440, inv.ri440, albedo).ext;
      const float scale = static_cast<float>(tau440) / ext440;
      inv.vf *= scale;
      inv.vc *= scale;
      scaled = inv;
      modes = models::aermodes(flat, scaled);
      optics::aerosol(true, driver::fixed::n_refr, modes);

      // Optical thicknesses and albedos of the inversion in the visible.
      auto index_at = [&](double wl_nm, float& n, float& k) {
        const double x = std::min(1.0, std::max(0.0, (670.0 - wl_nm) / 230.0));  // 1 at 440, 0 at 670
        n = static_cast<float>(x * t.rr440 + (1 - x) * t.rr670);
        k = static_cast<float>(x * t.ri440 + (1 - x) * t.ri670);
      };
      auto optics_at = [&](double wl_nm) {
        float n, k;
        index_at(wl_nm, n, k);
        return mie_run(static_cast<float>(units::nm_to_um(wl_nm)), n, k, albedo);
      };
      const auto o1020 = optics_at(1020), o870 = optics_at(870), o670 = optics_at(670),
                 o500 = optics_at(500), o440 = optics_at(440), o380 = optics_at(380),
                 o340 = optics_at(340);

      const double inv_time = 9.0 + 0.5 * (b % 6);
      const Clock ic = clock_of(inv_time);
      std::vector<float> rec(inversion_values, missing);
      // Single-precision values are stored as they are, double ones rounded.
      auto set = [&](std::size_t pos, auto v) { rec[pos - 1] = static_cast<float>(v); };
      set(ip::day, day); set(ip::month, month); set(ip::year, year);
      set(ip::hour, ic.hh); set(ip::minute, ic.mm); set(ip::second, ic.ss);
      set(ip::day_of_year, doy + inv_time / 24.0);
      set(ip::aot1020m, o1020.ext); set(ip::aot870m, o870.ext); set(ip::aot670m, o670.ext);
      set(ip::aot500m, o500.ext); set(ip::aot440m, o440.ext); set(ip::aot380m, o380.ext);
      set(ip::aot340m, o340.ext);
      set(ip::invr_aot440, o440.ext); set(ip::invr_aot670, o670.ext);
      set(ip::invr_aot870, o870.ext); set(ip::invr_aot1020, o1020.ext);
      set(ip::invr_w440, o440.ssa); set(ip::invr_w670, o670.ssa);
      set(ip::invr_w870, o870.ssa); set(ip::invr_w1020, o1020.ssa);
      set(ip::rr440, t.rr440 + e_n); set(ip::rr670, t.rr670 + e_n); set(ip::rr870, t.rr670 + e_n);
      set(ip::rr1020, t.rr670 + e_n);
      set(ip::ri440, t.ri440); set(ip::ri670, t.ri670); set(ip::ri870, t.ri670);
      set(ip::ri1020, t.ri670);
      set(ip::vf, double(inv.vf) * (1.0 + e_vf)); set(ip::rvf, double(inv.rvf) * (1.0 + e_rvf));
      set(ip::lnsf, inv.lnsf);
      set(ip::vc, double(inv.vc) * (1.0 + e_vc)); set(ip::rvc, double(inv.rvc) * (1.0 + e_rvc));
      set(ip::lnsc, inv.lnsc);
      set(ip::surface_albedo, albedo_given);
      set(ip::site_latitude, site_lat); set(ip::site_longitude, site_lon); set(ip::site_elevation, 0.0);
      const std::string date_text = two(day) + ":" + two(month) + ":" + std::to_string(year);
      const std::string time_text = two(ic.hh) + ":" + two(ic.mm) + ":" + two(ic.ss);
      all << "synthetic," << date_text << ',' << time_text << ',' << doy << ',' << exact(double(rec[ip::day_of_year - 1]));
      // The columns of the .all file that uvssa-match reads, in the order its header names them.
      for (std::size_t pos : {ip::aot440m, ip::aot670m, ip::aot870m, ip::aot1020m, ip::invr_aot440,
                              ip::invr_aot670, ip::invr_aot870, ip::invr_aot1020, ip::invr_w440,
                              ip::invr_w670, ip::invr_w870, ip::invr_w1020, ip::rr440, ip::rr670,
                              ip::rr870, ip::rr1020, ip::ri440, ip::ri670, ip::ri870, ip::ri1020, ip::vf,
                              ip::reff_f, ip::rvf, ip::lnsf, ip::vc, ip::reff_c, ip::rvc, ip::lnsc,
                              ip::surface_albedo, ip::site_latitude, ip::site_longitude,
                              ip::site_elevation})
        all << ',' << exact(double(rec[pos - 1]));
      all << ",lev20\n";  // the level the header states, per row as AERONET writes it
      lev20 << date_text << ',' << time_text << ',' << doy << ',' << exact(double(rec[ip::day_of_year - 1]));
      for (std::size_t pos : {ip::aot1020m, ip::aot870m, ip::aot670m, ip::aot500m, ip::aot440m,
                              ip::aot380m, ip::aot340m})
        lev20 << ',' << exact(double(rec[pos - 1]));
      lev20 << ",lev20\n";

      models::SurfaceAlbedo alb;
      models::surfmodel(albedo, driver::fixed::imodel, alb);

      write_values(match, rec, inversion_values, 10);
      write_values(match_var, rec, variant_inversion_values, 10);
      match.list({opt.per_inversion});
      match_var.list({opt.per_inversion});

      std::vector<Measured> block;
      for (int m = 1; m <= opt.per_inversion; ++m) {
        // Zenith angles spread over 20-75 degrees; the two channels alternate.
        const double frac = opt.per_inversion == 1 ? 0.5 : double(m - 1) / (opt.per_inversion - 1);
        // The measurement's time is where the Sun stands at the chosen zenith
        // angle over the site; the angle written is the one at the time to the
        // second, so that the site, the time and the angle agree.
        const double sza_aim = 20.0 + 55.0 * frac + rnd.uniform(-1.5, 1.5);
        const bool morning = m <= (opt.per_inversion + 1) / 2;
        const double jd0 = 2440587.5 + double(days);
        const double hours = hour_at_zenith(jd0, site_lat, site_lon, sza_aim,
                                            solar_time(sza_aim, decl, morning));
        const Clock mc = clock_of(hours);
        const double clock_hours = mc.hh + mc.mm / 60.0 + mc.ss / 3600.0;
        const float sza = static_cast<float>(solar_zenith(jd0 + clock_hours / 24.0, site_lat, site_lon));
        const float ldir = (m % 2) ? 332.0f : 368.0f;
        const float lam_ang = units::nm_to_angstrom(ldir);
        const auto ch = driver::channel_of(ldir);
        const double wl_um = units::nm_to_um(double(ldir));
        const float k_true = static_cast<float>(t.ri440 * t.k_uv_factor);

        const float ozone_du = static_cast<float>(rnd.uniform(270.0, 340.0));
        const float ozone_atmcm = units::du_to_atm_cm(ozone_du);
        const float no2_du = static_cast<float>(rnd.uniform(0.1, 0.6));
        const float no2_atmcm = units::du_to_atm_cm(no2_du);
        const float pressure = static_cast<float>(1013.25 - rnd.uniform(0.0, 15.0));
        const double tau_ray_d = rayleigh_tau(wl_um) * double(pressure) / 1013.25;
        const float tau_ray = static_cast<float>(tau_ray_d);
        const float tau_no2 = static_cast<float>(0.001 * double(no2_du) * double(ch->no2_coef));
        const float t_eff = -45.0f;  // effective ozone temperature [deg C]
        const float tau_ozn =
            ozone_atmcm * (ch->o3_c0 + ch->o3_c1 * t_eff + ch->o3_c2 * t_eff * t_eff);
        // The channel's aerosol optical thickness, from the extinction of the
        // true UV index relative to 440 nm.
        profiles::profiles(driver::fixed::grid_opt, driver::fixed::psurf_hpa, driver::fixed::ozoneb,
                           driver::fixed::temp);
        profiles::AerprofSettings ap;
        ap.no2 = no2_atmcm;
        profiles::aerprof(ap);
        const float ext_uv = mie_run(static_cast<float>(wl_um), inv.rr440, k_true, albedo).ext;
        const float aot = static_cast<float>(double(ext_uv / o440.ext) * tau440);

        const Forward f = forward_model(modes, alb, *ch, ch->o3_c0, ch->o3_c1, ch->o3_c2, lam_ang,
                                        aot, tau_ray, ozone_atmcm, no2_atmcm, sza, k_true, opt.frozen_phase);
        // The variant's deck carries the ozone absorption per atm-cm formed
        // from the record's ozone optical thickness.
        const float o3_var = units::du_per_atm_cm * tau_ozn / ozone_du;
        const Forward fv = forward_model(modes, alb, *ch, o3_var, 0.0f, 0.0f, lam_ang, aot, tau_ray,
                                         ozone_atmcm, no2_atmcm, sza, k_true, opt.frozen_phase);

        // Sensitivity of each program's fitted quantity to k at the truth
        // (diffuse transmittance for uvssa, total for the variant), by a
        // central difference over +-20% of k: the result file keeps four
        // digits, so a narrower step would measure mostly rounding. It turns
        // the fit's tolerance into a bound on the retrieved k.
        const float k_lo = 0.8f * k_true, k_hi = 1.2f * k_true;
        auto fitted = [&](float o3_c0, float o3_c1, float o3_c2, float k, bool total) {
          const Forward fw = forward_model(modes, alb, *ch, o3_c0, o3_c1, o3_c2, lam_ang, aot,
                                           tau_ray, ozone_atmcm, no2_atmcm, sza, k, opt.frozen_phase);
          return total ? double(fw.e_dif) + double(fw.e_dir) : double(fw.e_dif);
        };
        const double dk = double(k_hi) - double(k_lo);
        const double dd_dk = (fitted(ch->o3_c0, ch->o3_c1, ch->o3_c2, k_hi, false) -
                              fitted(ch->o3_c0, ch->o3_c1, ch->o3_c2, k_lo, false)) / dk;
        const double dt_dk =
            (fitted(o3_var, 0.0f, 0.0f, k_hi, true) - fitted(o3_var, 0.0f, 0.0f, k_lo, true)) / dk;

        const float v0 = static_cast<float>(rnd.uniform(1.5, 3.0));  // calibration signal
        const float no2_offset = static_cast<float>(rnd.uniform(0.0, 0.5));
        const double jd = 2440587.5 + double(days) + clock_hours / 24.0;
        const double distance = earth_sun_distance(jd);
        const double airmass = 1.0 / std::cos(double(sza) * M_PI / 180.0);
        const double tau_direct = double(aot) + tau_ray_d + double(tau_ozn) + double(tau_no2);
        const float direct = static_cast<float>(std::exp(-tau_direct * airmass));
        auto noisy = [&](float x) {
          return static_cast<float>(double(x) * (1.0 + opt.noise * rnd.gaussian()));
        };
        // The inputs the files give the retrieval: the true ones moved by
        // their errors, and the optical depths derived from those (as
        // uvssa-match derives them). The signals are measured with the true
        // calibration and carry their own errors.
        const double e_v0 = draw(sig.v0), e_diffuse = draw(sig.diffuse),
                     e_direct = draw(sig.direct), e_total = draw(sig.total),
                     e_ozone = draw(sig.ozone), e_pressure = draw(sig.pressure),
                     e_no2 = draw(sig.no2 < 0.0 ? no2_error_du : sig.no2);
        const float v0_given = static_cast<float>(double(v0) * (1.0 + e_v0));
        const float pressure_given = static_cast<float>(double(pressure) + e_pressure);
        const float ozone_given = static_cast<float>(double(ozone_du) * (1.0 + e_ozone));
        const float no2_given = static_cast<float>(std::max(0.0, double(no2_du) + e_no2));
        const double tau_ray_given_d = rayleigh_tau(wl_um) * double(pressure_given) / 1013.25;
        const float tau_ozn_given = units::du_to_atm_cm(ozone_given) *
                                    (ch->o3_c0 + ch->o3_c1 * t_eff + ch->o3_c2 * t_eff * t_eff);
        const float tau_no2_given =
            static_cast<float>(0.001 * double(no2_given) * double(ch->no2_coef));
        auto signal = [&](float measured, double error) {
          return static_cast<float>(double(measured * v0) * (1.0 + error));
        };
        auto record = [&](const Forward& fw) {
          std::vector<float> r(measurement_values, missing);
          auto put = [&](std::size_t pos, auto v) { r[pos - 1] = static_cast<float>(v); };
          put(mp::day, day); put(mp::month, month); put(mp::year, year);
          put(mp::day_of_year, doy + clock_hours / 24.0);
          put(mp::hour, mc.hh); put(mp::minute, mc.mm); put(mp::second, mc.ss);
          put(mp::total_signal, signal(noisy(fw.e_dir + fw.e_dif), e_total));
          put(mp::diffuse_signal, signal(noisy(fw.e_dif), e_diffuse));
          put(mp::direct_signal, signal(noisy(direct), e_direct));
          put(mp::v0, v0_given);
          put(mp::air_mass, airmass); put(mp::sza, sza); put(mp::earth_sun_distance, distance);
          put(mp::surface_pressure, pressure_given);
          put(mp::ozone, ozone_given); put(mp::tau_no2, tau_no2_given);
          // The channel's aerosol optical depth as measured: from the direct
          // beam, by Beer-Lambert, less the gases and Rayleigh.
          const double measured_aot =
              std::log(double(r[mp::v0 - 1]) / double(r[mp::direct_signal - 1])) / airmass -
              tau_ray_given_d - double(tau_ozn_given) - double(tau_no2_given);
          put(mp::aot_aer, measured_aot);
          put(mp::aot, measured_aot); put(mp::tau_ray, tau_ray_given_d);
          put(mp::tau_ozn, tau_ozn_given);
          put(mp::wavelength, ldir);
          put(mp::no2, no2_given); put(mp::no2_error, no2_error_du);
          put(mp::no2_delta_time, no2_offset);
          put(mp::no2_alternative, no2_given);
          return r;
        };
        Measured one;
        one.hours = hours;
        one.record = record(f);
        one.record_var = record(fv);
        auto csv_row = [&](const std::vector<float>& r) {
          std::ostringstream s;
          s << year << '-' << two(month) << '-' << two(day) << 'T' << two(mc.hh) << ':'
            << two(mc.mm) << ':' << two(mc.ss) << "Z," << exact(ldir) << ',' << exact(r[mp::total_signal - 1]) << ','
            << exact(r[mp::diffuse_signal - 1]) << ',' << exact(r[mp::direct_signal - 1]) << ',' << exact(double(v0_given) * distance * distance)
            << ',' << exact(sza) << ',' << exact(pressure_given) << ',' << exact(ozone_given) << ','
            << exact(no2_given) << ',' << exact(r[mp::no2_error - 1]) << ',' << exact(no2_offset) << '\n';
          return s.str();
        };
        one.csv = csv_row(one.record);
        {
          // The truth beside what the files give: time, then true and given
          // value of every input with an error.
          std::ostringstream x;
          x << std::setprecision(9) << ',' << year << '-' << two(month) << '-' << two(day) << 'T'
            << two(mc.hh) << ':' << two(mc.mm) << ':' << two(mc.ss) << 'Z';
          auto pair = [&](double truth_value, double given) { x << ',' << truth_value << ',' << given; };
          pair(double(aot), double(one.record[mp::aot - 1]));
          pair(double(v0) * distance * distance, double(v0_given) * distance * distance);
          pair(double(albedo), double(rec[ip::surface_albedo - 1]));
          pair(double(static_cast<float>(t.rr440)), double(rec[ip::rr440 - 1]));
          pair(double(inv.rvf), double(rec[ip::rvf - 1]));
          pair(double(inv.rvc), double(rec[ip::rvc - 1]));
          pair(double(inv.vf), double(rec[ip::vf - 1]));
          pair(double(inv.vc), double(rec[ip::vc - 1]));
          pair(double(ozone_du), double(ozone_given));
          pair(double(no2_du), double(no2_given));
          pair(double(pressure), double(pressure_given));
          x << ',' << e_diffuse << ',' << e_direct << ',' << e_total;
          one.truth_extra = x.str();
        }
        one.csv_var = csv_row(one.record_var);

        std::ostringstream row;
        row << std::setprecision(9);
        row << mc.hh << ',' << mc.mm << ',' << mc.ss << ',' << ldir << ',' << sza << ',' << k_true;
        one.truth_row = row.str();
        std::ostringstream ssa, ssa_var;
        ssa << std::setprecision(6) << f.ssa;
        ssa_var << std::setprecision(6) << fv.ssa;
        one.ssa = ssa.str();
        one.ssa_var = ssa_var.str();
        std::ostringstream sq;
        sq << std::setprecision(6) << f.e_dif << ',' << dd_dk;
        one.sens = sq.str();
        one.sens_var = number(double(fv.e_dif) + double(fv.e_dir)) + ',' + number(dt_dk);
        block.push_back(std::move(one));
        std::cerr << "uvssa-synth: inversion " << b << " (" << t.name << "), measurement " << m
                  << ": sza " << sza << ", " << ldir << " nm, k " << k_true << ", ssa " << f.ssa
                  << "\n";
      }
      // The block's measurements in time order, as uvssa-match writes them.
      std::stable_sort(block.begin(), block.end(),
                       [](const Measured& a, const Measured& c) { return a.hours < c.hours; });
      for (std::size_t i = 0; i < block.size(); ++i) {
        const Measured& one = block[i];
        const std::string where = std::to_string(b) + ',' + std::to_string(i + 1) + ',';
        write_values(match, one.record, measurement_values, 8);
        write_values(match_var, one.record_var, variant_measurement_values, 8);
        csv << one.csv;
        csv_var << one.csv_var;
        truth << "uvssa," << where << one.truth_row << ',' << one.ssa << one.truth_extra << '\n';
        truth_var.push_back("uvssa_var," + where + one.truth_row + ',' + one.ssa_var +
                            one.truth_extra);
        sens << "uvssa," << where << one.sens << '\n';
        sens_var.push_back("uvssa_var," + where + one.sens_var);
      }
    }
    for (const auto& r : truth_var) truth << r << '\n';
    for (const auto& r : sens_var) sens << r << '\n';
    match.close();
    match_var.close();
    fs::current_path(out);
    if (opt.workdir.empty()) fs::remove_all(work);
    return 0;
  } catch (const records::io_error& e) {
    std::cerr << "uvssa-synth: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "uvssa-synth: " << e.what() << "\n";
  }
  return 1;
}
