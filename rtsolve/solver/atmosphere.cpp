#include "rtsolve/solver/atmosphere.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string_view>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "rtsolve/solver/legendre.hpp"

namespace rtsolve::solver {

namespace {

constexpr double deg = std::numbers::pi / 180.0;
constexpr double celsius_zero_k = 273.15;  // [K]

std::string str(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

[[noreturn]] void reject(const std::string& what) { throw input_error("rtsolve atmosphere: " + what); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A number as Fortran writes it: "1.23456E+00", "1.23456D+00" and the form
// "1.23456-100" that E editing uses for three-digit exponents. The whole
// field must be the number.
bool parse_number(std::string_view field, double& v) {
  field = trim(field);
  if (field.empty() || field.size() > 60) return false;
  std::string s(field);
  for (char& c : s)
    if (c == 'D' || c == 'd') c = 'E';
  if (s.find_first_of("Ee") == std::string::npos) {
    // a sign after the first digit starts an exponent
    const std::size_t at = s.find_first_of("+-", 1);
    if (at != std::string::npos && s[at - 1] != 'E') s.insert(at, 1, 'E');
  }
  const char* b = s.data();
  if (*b == '+') ++b;
  const auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  return ec == std::errc{} && p == s.data() + s.size();
}

// The records of one profile file: the altitude and the value in the columns
// of contract::ProfileLine (1-10 and 11-22).
void read_prf(const std::filesystem::path& file, std::vector<double>& z, std::vector<double>& val) {
  using contract::ProfileLine;
  // The messages below name these columns.
  static_assert(ProfileLine::altitude_first == 0 && ProfileLine::altitude_width == 10 &&
                ProfileLine::value_first == 10 && ProfileLine::value_width == 12);
  std::ifstream in(file);
  const std::string name = file.string();
  if (!in) throw records::io_error(name, 0, "cannot open the profile file");
  z.clear();
  val.clear();
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (trim(line).empty()) {
      // only blank lines may follow the last record
      std::string rest;
      while (std::getline(in, rest))
        if (!trim(rest).empty()) throw records::io_error(name, n, "blank record inside the profile");
      break;
    }
    if (line.size() < 11) throw records::io_error(name, n, "record shorter than 11 columns");
    double a = 0, b = 0;
    if (!parse_number(std::string_view(line).substr(ProfileLine::altitude_first, ProfileLine::altitude_width), a))
      throw records::io_error(name, n, "altitude in columns 1-10 does not read: '" + line.substr(0, 10) + "'");
    const std::string_view vf = std::string_view(line).substr(ProfileLine::value_first, ProfileLine::value_width);
    if (!parse_number(vf, b))
      throw records::io_error(name, n, "value in columns 11-22 does not read: '" + std::string(vf) + "'");
    if (!std::isfinite(a) || !std::isfinite(b)) throw records::io_error(name, n, "value not finite");
    z.push_back(a);
    val.push_back(b);
  }
}

// Layer integrals of a level profile by the trapezoid rule, normalised to 1;
// false when they sum to zero.
bool layer_fractions(const std::vector<double>& z, const std::vector<double>& v, std::vector<double>& out) {
  const std::size_t nl = z.size() - 1;
  out.assign(nl, 0.0);
  double sum = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    out[i] = 0.5 * (v[i] + v[i + 1]) * (z[i + 1] - z[i]);
    sum += out[i];
  }
  if (!(sum > 0)) return false;
  for (double& x : out) x /= sum;
  return true;
}

}  // namespace

Profiles read_profiles(const std::filesystem::path& dir) {
  Profiles p;
  struct Entry {
    const char* name;
    std::vector<double>* values;
  };
  const Entry files[] = {{contract::pressure_profile, &p.pressure_hpa},
                         {contract::ozone_profile, &p.ozone_kgm3},
                         {contract::temperature_profile, &p.temperature_k},
                         {contract::aerosol_profile, &p.aerosol},
                         {contract::gas2_profile, &p.no2_cm3}};
  std::vector<double> z;
  for (const Entry& e : files) {
    const std::filesystem::path file = dir / e.name;
    read_prf(file, z, *e.values);
    if (z.size() < 2) throw records::io_error(file.string(), 0, std::to_string(z.size()) + " records; at least 2 levels needed");
    if (p.z_km.empty()) {
      for (std::size_t i = 1; i < z.size(); ++i)
        if (!(z[i] > z[i - 1]))
          throw records::io_error(file.string(), int(i + 1), "altitude " + str(z[i]) + " km does not increase");
      p.z_km = z;
    } else {
      if (z.size() != p.z_km.size())
        throw records::io_error(file.string(), 0,
                         std::to_string(z.size()) + " records, pressure.prf has " + std::to_string(p.z_km.size()));
      for (std::size_t i = 0; i < z.size(); ++i)
        if (std::abs(z[i] - p.z_km[i]) > 1e-6)
          throw records::io_error(file.string(), int(i + 1),
                           "altitude " + str(z[i]) + " km differs from pressure.prf's " + str(p.z_km[i]));
    }
    for (std::size_t i = 0; i < z.size(); ++i) {
      const double v = (*e.values)[i];
      const bool positive = e.values == &p.pressure_hpa || e.values == &p.temperature_k;
      if (positive ? !(v > 0) : !(v >= 0))
        throw records::io_error(file.string(), int(i + 1), "value " + str(v) + (positive ? " not positive" : " negative"));
      if (e.values == &p.pressure_hpa && i > 0 && v > p.pressure_hpa[i - 1])
        throw records::io_error(file.string(), int(i + 1), "pressure " + str(v) + " hPa rises with altitude");
    }
  }
  return p;
}

double depolarization_from_king(double f) { return 6.0 * (f - 1.0) / (3.0 + 7.0 * f); }

double rayleigh_chi2(double rho) { return (1.0 - rho) / (5.0 * (2.0 + rho)); }

std::vector<double> henyey_greenstein_moments(double g, int nmom) {
  if (!(std::abs(g) < 1)) reject("Henyey-Greenstein asymmetry g = " + str(g) + " outside (-1, 1)");
  std::vector<double> chi(nmom + 1);
  double gk = 1;
  for (int k = 0; k <= nmom; ++k, gk *= g) chi[k] = gk;
  return chi;
}

std::string phase_file_name(double wavelength_um) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "phase_%6.4f", wavelength_um);
  return buf;
}

PhaseTable read_phase_file(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file);
  if (!in) throw records::io_error(name, 0, "cannot open the phase file");
  PhaseTable t;
  std::string line;
  // The phase file holds the pairs of "phasf.out", one per line.
  constexpr int n_angles = contract::PhasfLine::lines;
  for (int n = 1; n <= n_angles; ++n) {
    if (!std::getline(in, line))
      throw records::io_error(name, n, "ends before " + std::to_string(n_angles) + " lines");
    std::string_view s = trim(line);
    double v[2];
    for (double& x : v) {
      const std::size_t end = std::min(s.find_first_of(" \t,"), s.size());
      if (end == 0 || !parse_number(s.substr(0, end), x))
        throw records::io_error(name, n, "two numbers expected: '" + line + "'");
      s = trim(s.substr(end));
      if (!s.empty() && s.front() == ',') s = trim(s.substr(1));
    }
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) throw records::io_error(name, n, "value not finite");
    if (!(v[1] > 0)) throw records::io_error(name, n, "phase function " + str(v[1]) + " not positive");
    if (!t.angle_deg.empty() && !(v[0] > t.angle_deg.back()))
      throw records::io_error(name, n, "angle " + str(v[0]) + " does not increase");
    t.angle_deg.push_back(v[0]);
    t.value.push_back(v[1]);
  }
  if (std::abs(t.angle_deg.front()) > 1e-6 || std::abs(t.angle_deg.back() - 180) > 1e-6)
    throw records::io_error(name, 0, "angles must run from 0 to 180 degrees");
  return t;
}

std::vector<double> phase_table_moments(const PhaseTable& table, int nmom) {
  const std::size_t n = table.angle_deg.size();
  if (n < 2 || table.value.size() != n) reject("phase table of " + std::to_string(n) + " angles");
  if (nmom < 0) reject("number of moments " + std::to_string(nmom));
  std::vector<double> x(n), y(n), d(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = table.angle_deg[i] * deg;
    if (!(table.value[i] > 0)) reject("phase function " + str(table.value[i]) + " not positive");
    y[i] = std::log(table.value[i]);
  }
  // Fritsch-Carlson slopes; 0 at both ends
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    const double s0 = (y[i] - y[i - 1]) / h0, s1 = (y[i + 1] - y[i]) / h1;
    if (s0 * s1 <= 0) continue;
    const double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
    d[i] = (w1 + w2) / (w1 / s0 + w2 / s1);
  }
  // The quadrature points of all intervals in order (interval by interval,
  // Gauss point by point): cos(theta) and the weight of P there.
  std::vector<double> gx, gw;
  gauss_half_range(8, gx, gw);
  const std::size_t np = (n - 1) * gx.size();
  const std::size_t np_pad = (np + legendre_sum_lanes - 1) / legendre_sum_lanes * legendre_sum_lanes;
  std::vector<double> cx(np_pad, 0.0), wq(np_pad, 0.0);
  for (std::size_t i = 0, p = 0; i + 1 < n; ++i) {
    const double h = x[i + 1] - x[i];
    for (std::size_t q = 0; q < gx.size(); ++q, ++p) {
      const double t = gx[q], t2 = t * t, t3 = t2 * t;
      const double lnp = (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * d[i] + (-2 * t3 + 3 * t2) * y[i + 1] +
                         (t3 - t2) * h * d[i + 1];
      const double th = x[i] + t * h;
      wq[p] = 0.5 * gw[q] * h * std::sin(th) * std::exp(lnp);
      cx[p] = std::cos(th);
    }
  }
  std::vector<double> chi(nmom + 1, 0.0);
  legendre_moment_sums(nmom, np, cx.data(), wq.data(), chi.data());
  const double c0 = chi[0];
  for (double& c : chi) c /= c0;
  chi[0] = 1.0;
  return chi;
}

Problem build_problem(const AtmosphereInputs& in, const Profiles& prof) {
  auto check_nonneg = [](double v, const char* what) {
    if (!(v >= 0 && std::isfinite(v))) reject(std::string(what) + " = " + str(v));
  };
  check_nonneg(in.aerosol_tau, "aerosol optical depth");
  check_nonneg(in.rayleigh_tau, "Rayleigh optical depth");
  check_nonneg(in.ozone_atmcm, "ozone column [atm-cm]");
  check_nonneg(in.no2_atmcm, "NO2 column [atm-cm]");
  check_nonneg(in.no2_coef, "NO2 absorption coefficient [per atm-cm]");
  if (!(in.king_factor >= 1 && std::isfinite(in.king_factor))) reject("King factor = " + str(in.king_factor));
  if (!(in.albedo >= 0 && in.albedo <= 1)) reject("surface albedo = " + str(in.albedo));
  if (!(in.sza_deg >= 0 && in.sza_deg < 90)) reject("solar zenith angle = " + str(in.sza_deg) + " deg");
  for (double v : in.vza_deg)
    if (!(v >= 0 && v < 90)) reject("view zenith angle = " + str(v) + " deg");
  for (double a : in.phi_deg)
    if (!std::isfinite(a)) reject("relative azimuth = " + str(a));
  if (!(in.aerosol_ssa >= 0 && in.aerosol_ssa <= 1)) reject("aerosol single-scattering albedo = " + str(in.aerosol_ssa));
  if (in.aerosol_tau > 0 && (in.aerosol_moments.empty() || in.aerosol_moments[0] != 1.0))
    reject("aerosol moment chi_0 = " +
           (in.aerosol_moments.empty() ? std::string("(none)") : str(in.aerosol_moments[0])) + ", must be 1");

  const std::size_t nlev = prof.z_km.size();
  if (nlev < 2) reject("profiles of " + std::to_string(nlev) + " levels");
  for (const auto* v : {&prof.pressure_hpa, &prof.ozone_kgm3, &prof.temperature_k, &prof.aerosol, &prof.no2_cm3})
    if (v->size() != nlev) reject("profiles of different lengths");
  const std::size_t nl = nlev - 1;

  // Fractions of each column per layer (levels ascending from the ground).
  std::vector<double> f_ray(nl), f_o3, f_no2, f_aer;
  const double dp = prof.pressure_hpa.front() - prof.pressure_hpa.back();
  if (in.rayleigh_tau > 0 && !(dp > 0)) reject("pressure profile without a pressure difference");
  for (std::size_t i = 0; i < nl; ++i)
    f_ray[i] = dp > 0 ? (prof.pressure_hpa[i] - prof.pressure_hpa[i + 1]) / dp : 0.0;
  if (!layer_fractions(prof.z_km, prof.ozone_kgm3, f_o3) && in.ozone_atmcm > 0)
    reject("ozone column " + str(in.ozone_atmcm) + " atm-cm over an ozone profile that is zero");
  if (!layer_fractions(prof.z_km, prof.no2_cm3, f_no2) && in.no2_atmcm > 0 && in.no2_coef > 0)
    reject("NO2 column " + str(in.no2_atmcm) + " atm-cm over a NO2 profile that is zero");
  if (!layer_fractions(prof.z_km, prof.aerosol, f_aer) && in.aerosol_tau > 0)
    reject("aerosol optical depth " + str(in.aerosol_tau) + " over an aerosol profile that is zero");

  const double chi2 = rayleigh_chi2(depolarization_from_king(in.king_factor));
  const std::size_t nmom_a = std::max<std::size_t>(3, in.aerosol_moments.size());
  Problem p;
  p.dtau.resize(nl);
  p.ssa.resize(nl);
  p.moments.resize(nl);
  for (std::size_t l = 0; l < nl; ++l) {
    const std::size_t i = nl - 1 - l;  // layer between levels i and i+1, top first
    const double t_c = 0.5 * (prof.temperature_k[i] + prof.temperature_k[i + 1]) - celsius_zero_k;
    const double o3_coef = in.ozone_coef[0] + in.ozone_coef[1] * t_c + in.ozone_coef[2] * t_c * t_c;
    const double r = in.rayleigh_tau * f_ray[i];
    const double o3 = in.ozone_atmcm > 0 ? in.ozone_atmcm * f_o3[i] * o3_coef : 0.0;
    const double no2 = (in.no2_atmcm > 0 && in.no2_coef > 0) ? in.no2_atmcm * f_no2[i] * in.no2_coef : 0.0;
    const double a = in.aerosol_tau > 0 ? in.aerosol_tau * f_aer[i] : 0.0;
    if (o3 < 0)
      reject("ozone absorption coefficient " + str(o3_coef) + " per atm-cm at " + str(t_c) +
             " deg C (layer " + std::to_string(l + 1) + ") is negative");
    const double a_sca = in.aerosol_ssa * a;
    const double sca = r + a_sca;
    const double tau = r + o3 + no2 + a;
    p.dtau[l] = tau;
    p.ssa[l] = tau > 0 ? std::min(1.0, sca / tau) : 0.0;
    auto& chi = p.moments[l];
    if (sca <= 0) {
      chi = {1.0};
      continue;
    }
    chi.assign(a_sca > 0 ? nmom_a : 3, 0.0);
    for (std::size_t k = 0; k < chi.size(); ++k) {
      const double ray = k == 0 ? 1.0 : (k == 2 ? chi2 : 0.0);
      const double aer = (a_sca > 0 && k < in.aerosol_moments.size()) ? in.aerosol_moments[k] : 0.0;
      chi[k] = (r * ray + a_sca * aer) / sca;
    }
    chi[0] = 1.0;
  }
  p.mu0 = std::cos(in.sza_deg * deg);
  p.phi0_deg = 0.0;
  p.beam_flux = 1.0;
  p.albedo = in.albedo;
  double total = 0;
  for (double t : p.dtau) total += t;
  p.utau = {total};
  for (double v : in.vza_deg) p.umu.push_back(-std::cos(v * deg));
  p.phi_deg = in.phi_deg;
  if (p.umu.empty()) p.phi_deg.clear();
  return p;
}

SurfaceQuantities surface_quantities(const AtmosphereInputs& in, const Profiles& prof) {
  return surface_quantities(build_problem(in, prof), in.streams);
}

SurfaceQuantities surface_quantities(const Problem& p, int streams) {
  Capacity cap;
  cap.streams = streams;
  cap.max_layers = int(p.dtau.size());
  for (const auto& m : p.moments) cap.max_moments = std::max(cap.max_moments, int(m.size()) - 1);
  cap.max_levels = 1;
  cap.max_polar = int(p.umu.size());
  cap.max_azimuth = int(p.phi_deg.size());
  DiscreteOrdinates solver(cap);
  const Result& r = solver.solve(p);
  SurfaceQuantities s;
  s.direct = r.flux_direct[0];
  s.diffuse_down = r.flux_down[0];
  s.diffuse_up = r.flux_up[0];
  s.n_vza = int(p.umu.size());
  s.n_phi = int(p.phi_deg.size());
  s.radiance = r.radiance;
  return s;
}

SurfaceQuantities surface_quantities(const AtmosphereInputs& in, const std::filesystem::path& profile_dir) {
  return surface_quantities(in, read_profiles(profile_dir));
}

}  // namespace rtsolve::solver
