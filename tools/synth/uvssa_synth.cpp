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
//   3. deck 1 at the inversion's index (the fit's starting point) for the
//      optical properties and the phase file, then deck 2;
//   4. the iteration deck with both modes at the true k, whose result is what
//      the radiometer "measures".
//
// A retrieval that reaches the true k therefore reproduces the measurement to
// rounding, so the retrieved k may differ from the truth only by what the
// fit's tolerance allows. The variant program's measurements are made with its
// own deck (ozone absorption from the record's ozone optical thickness).
//
// Writes into --out: the match files of both programs, truth.csv (one row per
// measurement record, both programs) and sensitivity.csv (the fitted quantity
// at the truth and its derivative with respect to k). Runs in a
// scratch working directory that holds "flat.in_aer440" and "sfcalb.dat"
// (copied from --example), with rtsolve.x on PATH.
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
#include "driver/sequence.hpp"
#include "fit/decks.hpp"
#include "fit/interpol.hpp"
#include "fit/result_name.hpp"
#include "fit/shell.hpp"
#include "models/aermodes.hpp"
#include "models/surfmodel.hpp"
#include "optics/aerosol.hpp"
#include "profiles/aerprof.hpp"
#include "profiles/profiles.hpp"
#include "records/records.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* uvssa_match_file = "match21.332nm.hwlt.lev15.test";
constexpr const char* variant_match_file = "match30.332nm.hwlt.v2.l2_test";
constexpr int inversion_values = 156;
constexpr int measurement_values = 31;
constexpr int variant_inversion_values = 155;
constexpr int variant_measurement_values = 30;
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

struct Options {
  int inversions = 4;
  int per_inversion = 5;
  std::uint64_t seed = 1;
  double noise = 0.0;  // relative standard deviation of the signals
  fs::path out = ".";
  fs::path example = "examples";
  fs::path workdir;
};

[[noreturn]] void usage(int status) {
  (status ? std::cerr : std::cout)
      << "usage: uvssa-synth [--inversions N] [--per-inversion M] [--seed S] [--noise SIGMA]\n"
         "                   [--example DIR] [--workdir DIR] --out DIR\n"
         "Synthetic match files for uvssa and uvssa_var with a known answer (truth.csv).\n"
         "  --inversions N     sun-photometer inversions, cycling through the aerosol types (4)\n"
         "  --per-inversion M  radiometer measurements per inversion, zenith 20-75 deg (5)\n"
         "  --seed S           seed of the random choices (1)\n"
         "  --noise SIGMA      relative Gaussian noise on the three signals (0)\n"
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
      else if (a == "--inversions") o.inversions = std::stoi(value());
      else if (a == "--per-inversion") o.per_inversion = std::stoi(value());
      else if (a == "--seed") o.seed = std::stoull(value());
      else if (a == "--noise") o.noise = std::stod(value());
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
fit::PhsValues mie_run(float wl_um, float n, float k, float albedo) {
  fit::Deck1Values d;
  d.head = {0.1f, 0.0f, 0.0f, 0.0f, 0.0f, wl_um};
  d.index = {n, k, n, k};
  d.psurf = driver::fixed::psurf_hpa;
  d.king_factor = 1.0f;
  d.alb_wl = albedo;
  fit::write_deck1(d);
  fit::run_command("rm -f aerosol.phs");
  fit::run_command("rtsolve.x");
  return fit::read_aerosol_phs(driver::fixed::n_refr);
}

struct Forward {
  float e_dir = 0, e_dif = 0, ssa = 0, ext = 0;
};

// The retrieval's own model of one measurement evaluated at k_true: deck 1
// at the starting index, the phase file, deck 2, then the iteration deck with
// both modes at k_true.
Forward forward_model(const models::AerosolModes& modes, const models::SurfaceAlbedo& alb,
                      const driver::Channel& ch, float o3_c0, float o3_c1, float o3_c2,
                      float lam_ang, float aot, float tau_ray, float ozone_atmcm, float no2_atmcm,
                      float sza, float k_true) {
  const float wl_um = lam_ang / 10000.0f;
  int status = 0;
  auto interp = [&](const models::Grid12& x, const models::Grid12& y) {
    return fit::interpol(x, y, wl_um, status);
  };
  const fit::RefrIndex start{interp(modes.lam, modes.refr_re1), interp(modes.lam, modes.refr_im1),
                             interp(modes.lam, modes.refr_re2), interp(modes.lam, modes.refr_im2)};
  fit::Deck1Values d1;
  d1.head = {aot, tau_ray, driver::fixed::deck_par3, ozone_atmcm, no2_atmcm, wl_um};
  d1.index = start;
  d1.psurf = driver::fixed::psurf_hpa;
  d1.king_factor = king_factor(ch.depol);
  d1.alb_wl = interp(alb.lamalb, alb.spec_albedo);
  fit::write_deck1(d1);
  fit::run_command("rm -f aerosol.phs");
  fit::run_command("rm -f miecalc.dat");
  fit::run_command("rtsolve.x");
  fit::write_phase_file(wl_um);

  fit::Deck2Values d2;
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
  fit::write_deck2(d2);
  fit::write_iteration_deck({start.rIOR1, k_true, start.rIOR2, k_true});
  fit::run_command("rm -f aerosol.phs");
  fit::run_command("rtsolve.x");
  const auto result =
      fit::read_result(fit::result_name(sza), driver::fixed::nvza, driver::fixed::nphi);
  if (!result) {
    throw std::runtime_error("rtsolve.x wrote no result file " + fit::result_file_name(sza));
  }
  const auto phs = fit::read_aerosol_phs(driver::fixed::n_refr);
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
    truth << "program,block,record,hh,mm,sec,lam_nm,sza_deg,k_true,ssa_true\n";
    std::vector<std::string> truth_var;
    // The fitted quantity at the truth and its derivative with respect to k,
    // per measurement record: what the twin-experiment check needs to turn
    // each fit's tolerance into a bound on k.
    std::ofstream sens(out / "sensitivity.csv");
    sens << "program,block,record,q_true,dq_dk\n";
    std::vector<std::string> sens_var;

    Random rnd(opt.seed);
    const int ntypes = static_cast<int>(std::size(aerosol_types));
    for (int b = 1; b <= opt.inversions; ++b) {
      const AerosolType& t = aerosol_types[(b - 1) % ntypes];
      const double tau440 = rnd.uniform(t.tau_min, t.tau_max);
      const int day = 1 + (b * 7) % 28, month = 1 + (b * 5) % 12, year = 2010;
      const int doy = (month - 1) * 30 + day;
      const double decl = -23.44 * std::cos(2.0 * M_PI * (doy + 10) / 365.0);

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
        return mie_run(static_cast<float>(wl_nm / 1000.0), n, k, albedo);
      };
      const auto o1020 = optics_at(1020), o870 = optics_at(870), o670 = optics_at(670),
                 o500 = optics_at(500), o440 = optics_at(440), o380 = optics_at(380),
                 o340 = optics_at(340);

      const double inv_time = 9.0 + 0.5 * (b % 6);
      const Clock ic = clock_of(inv_time);
      std::vector<float> rec(inversion_values, missing);
      // Single-precision values are stored as they are, double ones rounded.
      auto set = [&](int pos, auto v) { rec[pos - 1] = static_cast<float>(v); };
      set(1, day); set(2, month); set(3, year);
      set(4, ic.hh); set(5, ic.mm); set(6, ic.ss);
      set(7, doy + inv_time / 24.0);
      set(9, o1020.ext); set(10, o870.ext); set(11, o670.ext); set(17, o500.ext);
      set(20, o440.ext); set(22, o380.ext); set(23, o340.ext);
      set(25, o440.ext); set(26, o670.ext); set(27, o870.ext); set(28, o1020.ext);
      set(38, o440.ssa); set(39, o670.ssa); set(40, o870.ssa); set(41, o1020.ssa);
      set(47, t.rr440); set(48, t.rr670); set(49, t.rr670); set(50, t.rr670);
      set(51, t.ri440); set(52, t.ri670); set(53, t.ri670); set(54, t.ri670);
      set(94, inv.vf); set(96, inv.rvf); set(97, inv.lnsf);
      set(98, inv.vc); set(100, inv.rvc); set(101, inv.lnsc);
      set(151, albedo);

      models::SurfaceAlbedo alb;
      models::surfmodel(albedo, driver::fixed::imodel, alb);

      write_values(match, rec, inversion_values, 10);
      write_values(match_var, rec, variant_inversion_values, 10);
      match.list({opt.per_inversion});
      match_var.list({opt.per_inversion});

      for (int m = 1; m <= opt.per_inversion; ++m) {
        // Zenith angles spread over 20-75 degrees; the two channels alternate.
        const double frac = opt.per_inversion == 1 ? 0.5 : double(m - 1) / (opt.per_inversion - 1);
        const float sza = static_cast<float>(20.0 + 55.0 * frac + rnd.uniform(-1.5, 1.5));
        const float ldir = (m % 2) ? 332.0f : 368.0f;
        const float lam_ang = 10.0f * ldir;
        const auto ch = driver::channel_of(ldir);
        const double wl_um = double(ldir) / 1000.0;
        const float k_true = static_cast<float>(t.ri440 * t.k_uv_factor);
        const Clock mc = clock_of(solar_time(double(sza), decl, m <= (opt.per_inversion + 1) / 2));

        const float ozone_du = static_cast<float>(rnd.uniform(270.0, 340.0));
        const float ozone_atmcm = 0.001f * ozone_du;
        const float no2_du = static_cast<float>(rnd.uniform(0.1, 0.6));
        const float no2_atmcm = 0.001f * no2_du;
        const float tau_ray = static_cast<float>(rayleigh_tau(wl_um));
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
                                        aot, tau_ray, ozone_atmcm, no2_atmcm, sza, k_true);
        // The variant's deck carries the ozone absorption per atm-cm formed
        // from the record's ozone optical thickness.
        const float o3_var = 1000.0f * tau_ozn / ozone_du;
        const Forward fv = forward_model(modes, alb, *ch, o3_var, 0.0f, 0.0f, lam_ang, aot, tau_ray,
                                         ozone_atmcm, no2_atmcm, sza, k_true);

        // Sensitivity of each program's fitted quantity to k at the truth
        // (diffuse transmittance for uvssa, total for the variant), by a
        // central difference over +-20% of k: the result file keeps four
        // digits, so a narrower step would measure mostly rounding. It turns
        // the fit's tolerance into a bound on the retrieved k.
        const float k_lo = 0.8f * k_true, k_hi = 1.2f * k_true;
        auto fitted = [&](float o3_c0, float o3_c1, float o3_c2, float k, bool total) {
          const Forward fw = forward_model(modes, alb, *ch, o3_c0, o3_c1, o3_c2, lam_ang, aot,
                                           tau_ray, ozone_atmcm, no2_atmcm, sza, k);
          return total ? double(fw.e_dif) + double(fw.e_dir) : double(fw.e_dif);
        };
        const double dk = double(k_hi) - double(k_lo);
        const double dd_dk = (fitted(ch->o3_c0, ch->o3_c1, ch->o3_c2, k_hi, false) -
                              fitted(ch->o3_c0, ch->o3_c1, ch->o3_c2, k_lo, false)) / dk;
        const double dt_dk =
            (fitted(o3_var, 0.0f, 0.0f, k_hi, true) - fitted(o3_var, 0.0f, 0.0f, k_lo, true)) / dk;

        const float mu0 = std::cos(sza * static_cast<float>(M_PI) / 180.0f);
        const float v0 = static_cast<float>(rnd.uniform(1.5, 3.0));  // calibration signal
        auto noisy = [&](float x) {
          return static_cast<float>(double(x) * (1.0 + opt.noise * rnd.gaussian()));
        };
        auto record = [&](const Forward& fw) {
          std::vector<float> r(measurement_values, missing);
          auto put = [&](int pos, auto v) { r[pos - 1] = static_cast<float>(v); };
          put(1, day); put(2, month); put(3, year); put(4, doy);
          put(5, mc.hh); put(6, mc.mm); put(7, mc.ss);
          put(8, noisy(fw.e_dir + fw.e_dif) * v0);
          put(9, noisy(fw.e_dif) * v0);
          put(10, noisy(fw.e_dir / mu0) * v0);
          put(11, v0);
          put(12, 0.0); put(13, sza); put(14, 0.0);
          put(15, 1013.25 - rnd.uniform(0.0, 15.0));
          put(16, ozone_du); put(17, 0.0); put(18, aot);
          put(21, aot); put(22, tau_ray); put(23, tau_ozn); put(25, ldir);
          put(27, no2_du); put(28, 0.05); put(29, rnd.uniform(0.0, 0.5)); put(30, no2_du);
          return r;
        };
        write_values(match, record(f), measurement_values, 8);
        write_values(match_var, record(fv), variant_measurement_values, 8);

        std::ostringstream row;
        row << std::setprecision(9);
        row << b << ',' << m << ',' << mc.hh << ',' << mc.mm << ',' << mc.ss << ',' << ldir << ','
            << sza << ',' << k_true;
        std::ostringstream ssa, ssa_var;
        ssa << std::setprecision(6) << f.ssa;
        ssa_var << std::setprecision(6) << fv.ssa;
        truth << "uvssa," << row.str() << ',' << ssa.str() << '\n';
        truth_var.push_back("uvssa_var," + row.str() + ',' + ssa_var.str());
        sens << std::setprecision(6) << "uvssa," << b << ',' << m << ',' << f.e_dif << ',' << dd_dk
             << '\n';
        sens_var.push_back("uvssa_var," + std::to_string(b) + ',' + std::to_string(m) + ',' +
                           number(double(fv.e_dif) + double(fv.e_dir)) + ',' + number(dt_dk));
        std::cerr << "uvssa-synth: inversion " << b << " (" << t.name << "), measurement " << m
                  << ": sza " << sza << ", " << ldir << " nm, k " << k_true << ", ssa " << f.ssa
                  << "\n";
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
