// The 100-level atmosphere from the Umkehr-layer ozone and temperature table.
//
// The ozone column above each Umkehr boundary and the ozone-weighted mean
// temperature of the layers above it are splined in ln p onto fine pressure
// levels (20 per decade); the altitudes of the boundaries follow from the
// hypsometric equation with gravity falling off with height; the fine levels
// get their altitudes through ln p at whole kilometres; and the ozone density
// on the output grid is renormalised so that it integrates back to the total
// column. Double precision, except where single-precision constants and powers
// are widened, which fixes the numbers of the written profile.
#include "contract/layouts.hpp"
#include "profiles/profiles.hpp"

#include <cmath>
#include <string>

#include "profiles/spline.hpp"
#include "records/records.hpp"
#include "records/units.hpp"

namespace profiles {

namespace {

// Single-precision constants widened to double.
const double c_surface_slope = double(1.707f);     // d ln(O3 above)/d ln p at the surface, per layer-1 share
const double earth_radius_km = double(6356.8f);    // [km]
const double hypsometric_km_per_k = double(-0.029271435f);  // -R_air/g0 [km/K]
const double atm_cm_per_km_to_kg_m3 = double(46696.8f);    // [atm-cm/km] / this = [kg/m3]

constexpr int n_umk = 11;
constexpr int n_fine = 101;
constexpr int n_km = 82;   // 0 .. 81 km
constexpr int n_out = 100;

template <std::size_t N>
using Table = records::Array1<double, N>;

// Cubic spline of table (x, y); the arrays are 1-based copies of the caller's.
template <std::size_t N>
struct Spline {
  Table<N> x{}, y{}, y2{};
  void build(double yp1, double ypn) { spline(x, y, yp1, ypn, y2); }
  double operator()(double at) const { return splint(x, y, y2, at); }
};

[[noreturn]] void reject(const char* message) {
  records::console().list({message});
  throw records::stop_run(1);
}

// Output altitudes [km] of grid A (option 1) and grid B (other options); the
// fine steps near the ground are formed in single precision.
Table<n_out> output_altitudes(int grid_opt) {
  Table<n_out> z{};
  if (grid_opt == grid_altitude_a) {
    for (int g = 1; g <= 81; ++g) z(g) = double(static_cast<float>(g) * 0.5f - 0.5f);
    for (int g = 82; g <= 89; ++g) z(g) = z(g - 1) + 1.0;
    for (int g = 90; g <= 100; ++g) z(g) = z(g - 1) + 2.0;
  } else {
    for (int g = 1; g <= 51; ++g) z(g) = double(static_cast<float>(g) * 0.2f - 0.2f);
    for (int g = 52; g <= 71; ++g) z(g) = z(g - 1) + 0.5;
    for (int g = 72; g <= 81; ++g) z(g) = z(g - 1) + 1.0;
    for (int g = 82; g <= 100; ++g) z(g) = z(g - 1) + 2.0;
  }
  return z;
}

}  // namespace

ProfileSummary profiles(int grid_opt, double psurf, const Umkehr11& ozone_layer,
                        const Umkehr11& temp) {
  ProfileSummary summary;
  // Altitudes must increase with every layer: the hypsometric thickness is
  // proportional to the layer temperature.
  for (int k = 1; k <= n_umk; ++k) {
    if (!(temp(k) > 0.0)) reject("profiles: layer temperature must be positive");
  }

  auto file = records::OutputFile::open_unknown("profile.dat");
  auto& console = records::console();

  // Umkehr boundaries: pu(m) = 2^(m-11) atm, top (m = 1) to surface (m = 11).
  Table<n_umk> pu{}, ln_pu{};
  for (int m = 1; m <= n_umk; ++m) {
    pu(m) = double(std::pow(2.0f, static_cast<float>(m) - 11.0f));
    console.list({pu(m)});
    ln_pu(m) = std::log(pu(m));
  }
  pu(n_umk) = 1.0;
  ln_pu(n_umk) = 0.0;

  // Fine levels: 10^((j-101)/20) atm, 1e-5 atm (j = 1) to 1 atm (j = 101).
  Table<n_fine> pf{}, ln_pf{};
  for (int j = 1; j <= n_fine; ++j) {
    pf(j) = double(std::pow(10.0f, (static_cast<float>(j) - 101.0f) / 20.0f));
    ln_pf(j) = std::log(pf(j));
  }

  // Ozone column above each Umkehr boundary [atm-cm], from the top down.
  Table<n_umk> o3_above_u{};
  o3_above_u(1) = units::du_to_atm_cm(ozone_layer(11));
  for (int m = 2; m <= n_umk; ++m)
    o3_above_u(m) = o3_above_u(m - 1) + units::du_to_atm_cm(ozone_layer(12 - m));
  double total_o3 = units::du_to_atm_cm(ozone_layer(11));
  for (int k = 1; k <= 10; ++k) total_o3 = total_o3 + units::du_to_atm_cm(ozone_layer(k));

  // Ozone-weighted mean temperature of the layers above each boundary [K].
  Table<n_umk> t_o3_u{};
  t_o3_u(1) = temp(11);
  double weighted = units::du_to_atm_cm(temp(11) * ozone_layer(11));
  for (int m = 2; m <= n_umk; ++m) {
    const int k = 12 - m;  // layers 10, 9, ..., 1 in turn
    weighted = weighted + units::du_to_atm_cm(temp(k) * ozone_layer(k));
    t_o3_u(m) = weighted / o3_above_u(m);
  }

  // Ozone column on the fine levels: spline of ln(column) in ln p inside the
  // Umkehr range, with the surface slope set by the share of layer 1; above
  // 1e-3 atm a straight line in (ln p, ln column).
  Table<n_fine> o3_above{}, ln_o3{};
  {
    Spline<n_umk> s;
    for (int m = 1; m <= n_umk; ++m) {
      s.x(m) = ln_pu(m);
      s.y(m) = std::log(o3_above_u(m));
    }
    s.build(natural_end, c_surface_slope * units::du_to_atm_cm(ozone_layer(1)) / o3_above_u(n_umk));
    for (int j = 41; j <= n_fine; ++j) ln_o3(j) = s(ln_pf(j));
    for (int j = 1; j <= 40; ++j) {
      ln_o3(j) = ln_o3(41) + (ln_pf(j) - ln_pf(41)) * (ln_o3(41) - ln_o3(42)) / (ln_pf(41) - ln_pf(42));
    }
    for (int j = 1; j <= n_fine; ++j) o3_above(j) = std::exp(ln_o3(j));
  }

  // Ozone-weighted temperature on the fine levels; above 1e-3 atm it falls by
  // 1.5 K per fine level.
  Table<n_fine> t_o3{};
  {
    Spline<n_umk> s;
    for (int m = 1; m <= n_umk; ++m) {
      s.x(m) = ln_pu(m);
      s.y(m) = t_o3_u(m);
    }
    s.build(natural_end, natural_end);
    for (int j = 41; j <= n_fine; ++j) t_o3(j) = s(ln_pf(j));
    for (int j = 1; j <= 40; ++j) t_o3(j) = t_o3(41) - 1.5 * (41 - j);
  }

  // Altitudes of the Umkehr boundaries by the hypsometric equation, layer by
  // layer from the surface up. Gravity is taken at the layer base plus half
  // the thickness of the layer below (2.5 km for the first layer):
  // g = g0 (R / (R + z))^2, hence the factor a^2.
  Spline<n_umk> lnp_of_z;  // ln p against z_umk
  auto& z_umk = lnp_of_z.x;
  z_umk(1) = 0.0;
  lnp_of_z.y(1) = ln_pu(11);
  {
    double half = 2.5;
    for (int k = 1; k <= 10; ++k) {
      lnp_of_z.y(k + 1) = ln_pu(11 - k);
      const double a = (half + z_umk(k) + earth_radius_km) / earth_radius_km;
      const double dz = a * a * hypsometric_km_per_k * temp(k) * (ln_pu(11 - k) - ln_pu(12 - k));
      z_umk(k + 1) = z_umk(k) + dz;
      half = 0.5 * dz;
    }
  }
  summary.z_umk = z_umk;
  // The kilometre table below needs at least two splined altitudes and no
  // more than 82.
  if (!(z_umk(11) >= 1.0 && z_umk(11) < 82.0)) reject("profiles: top Umkehr boundary outside 1-82 km");

  // ln p at whole kilometres: splined inside the Umkehr range, continued as
  // a straight line (isothermal) up to 81 km.
  lnp_of_z.build(natural_end, natural_end);
  const int n_top = static_cast<int>(1.0 + z_umk(11));
  summary.n_top = n_top;
  Table<n_km> lnp_km{};
  for (int i = 1; i <= n_top; ++i) lnp_km(i) = lnp_of_z(static_cast<double>(i - 1));
  for (int i = n_top + 1; i <= n_km; ++i) {
    lnp_km(i) = lnp_km(n_top) + ((i - 1) - (n_top - 1)) * (lnp_km(n_top) - lnp_km(n_top - 1));
  }

  // Altitude of each fine level: spline of altitude against increasing ln p.
  Table<n_fine> z_fine{};
  {
    Spline<n_km> s;
    for (int i = 1; i <= n_km; ++i) {
      s.x(i) = lnp_km(83 - i);
      s.y(i) = static_cast<double>(82 - i);
    }
    s.build(natural_end, natural_end);
    for (int j = 1; j <= n_fine; ++j) z_fine(j) = s(ln_pf(j));
  }

  // Output levels: altitude, pressure [atm], temperature, and the ozone
  // density [atm-cm/km] as the column difference over each level's step.
  Table<n_out> z{}, p_atm{}, t_out{}, d{};
  if (grid_opt == grid_fine_pressure) {
    for (int i = 1; i <= n_out; ++i) {
      const int j = 102 - i;
      z(i) = z_fine(j);
      p_atm(i) = pf(j);
      t_out(i) = t_o3(j);
      if (i < n_out) {
        d(i) = (o3_above(j) - o3_above(j - 1)) / (z_fine(j - 1) - z_fine(j));
      } else {
        d(i) = o3_above(2) / (z_fine(1) - z_fine(2));  // all the ozone above pf(2)
      }
    }
  } else {
    z = output_altitudes(grid_opt);
    // Splines over the 100 lowest fine levels, altitude increasing from 0.
    Spline<n_out> sp, sc, st;
    for (int i = 1; i <= n_out; ++i) {
      const int j = 102 - i;
      sp.x(i) = sc.x(i) = st.x(i) = z_fine(j);
      sp.y(i) = pf(j);
      sc.y(i) = o3_above(j);
      st.y(i) = t_o3(j);
    }
    sp.build(natural_end, natural_end);
    sc.build(natural_end, natural_end);
    st.build(natural_end, natural_end);
    Table<n_out> c{};
    for (int i = 1; i <= n_out; ++i) {
      p_atm(i) = sp(z(i));
      c(i) = sc(z(i));
      t_out(i) = st(z(i));
    }
    for (int i = 1; i < n_out; ++i) d(i) = (c(i) - c(i + 1)) / (z(i + 1) - z(i));
    d(n_out) = c(n_out) / (z(n_out) - z(n_out - 1));
  }

  // Renormalise to the total column: trapezoid integral over the output grid.
  double integral = 0.0;
  for (int i = 1; i < n_out; ++i) integral = integral + (z(i + 1) - z(i)) * 0.5 * (d(i) + d(i + 1));
  const double o3_ratio = total_o3 / integral;
  summary.total_o3 = total_o3;
  summary.o3_integral = integral;
  summary.o3_ratio = o3_ratio;

  if (grid_opt != grid_fine_pressure) {
    console.list({total_o3, integral, o3_ratio});
    d(n_out) = 0.5 * d(n_out - 1);  // the top level: half the density below it
  }

  for (int i = 1; i <= n_out; ++i) {
    const double pressure = p_atm(i) * psurf;
    const double density = d(i) * o3_ratio / atm_cm_per_km_to_kg_m3;
    const std::string record = contract::ProfileTableLine::write(z(i), pressure, density, t_out(i));
    file.line(record);
    console.line(record);
  }
  file.close();
  return summary;
}

}  // namespace profiles
