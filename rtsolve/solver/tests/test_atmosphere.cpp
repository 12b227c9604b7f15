// The atmosphere assembly: layers from column amounts and profile files, the
// Rayleigh phase function from the King factor, moments of a tabulated phase
// function, and the whole run against DISORT's 332-nm cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "rtsolve/solver/atmosphere.hpp"
#include "rtsolve/solver/legendre.hpp"
#include "rtsolve/solver/tests/reference_data.hpp"
#include "tests/support/scratch_dir.hpp"

namespace rtsolve::solver::test {
namespace {

namespace fs = std::filesystem;
constexpr double pi = std::numbers::pi;

using testdir::ScratchDir;

// Profile files with the records as the system writes them, "(F10.1,1p,E12.5)"
// (altitudes with `decimals` places where a grid needs them).
void write_prf(const fs::path& file, const std::vector<double>& z, const std::vector<double>& v, int decimals = 1) {
  std::FILE* f = std::fopen(file.string().c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (std::size_t i = 0; i < z.size(); ++i) std::fprintf(f, "%10.*f%12.5E\n", decimals, z[i], v[i]);
  std::fclose(f);
}

void write_profiles(const fs::path& dir, const Profiles& p, int decimals = 1) {
  write_prf(dir / "pressure.prf", p.z_km, p.pressure_hpa, decimals);
  write_prf(dir / "ozone.prf", p.z_km, p.ozone_kgm3, decimals);
  write_prf(dir / "temperature.prf", p.z_km, p.temperature_k, decimals);
  write_prf(dir / "aerosol.prf", p.z_km, p.aerosol, decimals);
  write_prf(dir / "gas2.prf", p.z_km, p.no2_cm3, decimals);
}

// The 100 levels of the 99-layer 332-nm cases (0-2 km by 0.25, 2-35 by 0.5,
// 35-70 by 1.4) with profiles whose layer integrals give their layers exactly:
// pressure 1013.25 exp(-z / 7 km); temperature 0 deg C; ozone and aerosol
// densities alternating 0 and 2 at the levels inside 15-35 km and 0-2 km, so
// that every layer there holds the same amount and none outside.
Profiles uv_profiles() {
  Profiles p;
  for (int i = 0; i <= 8; ++i) p.z_km.push_back(0.25 * i);
  for (int i = 1; i <= 66; ++i) p.z_km.push_back(2.0 + 0.5 * i);
  for (int i = 1; i <= 25; ++i) p.z_km.push_back(35.0 + 1.4 * i);
  for (std::size_t i = 0; i < p.z_km.size(); ++i) {
    const double z = p.z_km[i];
    p.pressure_hpa.push_back(1013.25 * std::exp(-z / 7.0));
    p.temperature_k.push_back(273.15);
    p.ozone_kgm3.push_back(z > 15.0 && z < 35.0 && std::lround((z - 15.0) / 0.5) % 2 == 1 ? 2e-7 : 0.0);
    p.aerosol.push_back(z < 2.0 && std::lround(z / 0.25) % 2 == 1 ? 2.0 : 0.0);
    p.no2_cm3.push_back(0.0);
  }
  return p;
}

AtmosphereInputs uv_inputs(const UvCase& c) {
  AtmosphereInputs in;
  in.aerosol_tau = c.tau_aer;
  in.rayleigh_tau = 0.6;
  in.ozone_atmcm = 0.3;
  in.ozone_coef = {0.1, 0.0, 0.0};  // 0.03 of absorption optical depth
  in.wavelength_um = 0.332;
  const double rho = 0.0306;
  in.king_factor = (6 + 3 * rho) / (6 - 7 * rho);
  in.albedo = 0.05;
  in.sza_deg = c.sza;
  in.streams = 16;
  for (int v = 0; v < 6; ++v) in.vza_deg.push_back(15.0 * v);
  for (int a = 0; a < 7; ++a) in.phi_deg.push_back(30.0 * a);
  in.aerosol_ssa = c.ssa_aer;
  in.aerosol_moments = henyey_greenstein_moments(0.7, 200);
  return in;
}

// ------------------------------------------------------------- Rayleigh

TEST(Rayleigh, DepolarisationFromTheKingFactor) {
  const double rho = 0.0306;
  const double king = (6 + 3 * rho) / (6 - 7 * rho);
  EXPECT_NEAR(depolarization_from_king(king), rho, 1e-15);
  EXPECT_NEAR(rayleigh_chi2(depolarization_from_king(king)), 0.0954791687186, 1e-12);
  EXPECT_EQ(depolarization_from_king(1.0), 0.0);
  EXPECT_DOUBLE_EQ(rayleigh_chi2(0.0), 0.1);  // the classical phase function 3/4 (1 + cos^2)
}

// ------------------------------------------------------------- layers

// The 99-layer atmosphere of the 332-nm cases from its profile files: layer by
// layer the Rayleigh and ozone optical depths and aerosol fractions of the
// cases' definition, within 2e-4: the files hold pressures to 6 digits, and a
// pressure difference of 1 hPa between two levels near 14 hPa loses 5e-5 of it.
TEST(Layers, ReproduceTheUvCasesDefinition) {
  static const UvData d = load_uv_cases();
  ScratchDir dir;
  write_profiles(dir.path(), uv_profiles(), 2);
  UvCase c;
  c.tau_aer = 0.5;
  c.ssa_aer = 0.9;
  c.sza = 45;
  const Problem p = build_problem(uv_inputs(c), read_profiles(dir.path()));
  const auto& want = d.geometry.at(99);
  ASSERT_EQ(p.dtau.size(), want.size());
  for (std::size_t l = 0; l < want.size(); ++l) {
    const double a = 0.5 * want[l].aerosol_fraction;
    const double tau = want[l].tau_rayleigh + want[l].tau_ozone + a;
    EXPECT_NEAR(p.dtau[l] / tau, 1.0, 2e-4) << "layer " << l + 1;
    EXPECT_NEAR(p.ssa[l] * p.dtau[l], want[l].tau_rayleigh + 0.9 * a, 2e-4 * tau) << "layer " << l + 1;
  }
}

// Each column is spread over the layers without loss, and the mixing weights
// the moments by the scattering optical depths.
TEST(Layers, ColumnsAreConservedAndMomentsMixed) {
  Profiles prof;
  prof.z_km = {0.0, 1.0, 3.0, 6.0};
  prof.pressure_hpa = {1000.0, 900.0, 700.0, 500.0};
  prof.temperature_k = {293.15, 283.15, 263.15, 243.15};
  prof.ozone_kgm3 = {1e-8, 3e-8, 5e-8, 2e-8};
  prof.aerosol = {1.0, 0.5, 0.1, 0.0};
  prof.no2_cm3 = {2e11, 1e11, 0.0, 0.0};
  AtmosphereInputs in;
  in.rayleigh_tau = 0.4;
  in.aerosol_tau = 0.3;
  in.aerosol_ssa = 0.8;
  in.aerosol_moments = {1.0, 0.6, 0.4, 0.2};
  in.ozone_atmcm = 0.3;
  in.ozone_coef = {0.5, 0.01, 1e-4};
  in.no2_atmcm = 2e-4;
  in.no2_coef = 20.0;
  in.king_factor = 1.05;
  in.sza_deg = 30;
  const Problem p = build_problem(in, prof);
  ASSERT_EQ(p.dtau.size(), 3u);
  // layers top first: [3, 6], [1, 3], [0, 1] km
  const double ray[3] = {0.4 * 200 / 500, 0.4 * 200 / 500, 0.4 * 100 / 500};
  const double o3w[3] = {1.5 * (5e-8 + 2e-8), 2 * (3e-8 + 5e-8) / 2 * 1.0, 0.5 * (1e-8 + 3e-8)};
  const double o3sum = o3w[0] + o3w[1] + o3w[2];
  const double tc[3] = {-20.0, 0.0, 15.0};
  const double aw[3] = {1.5 * 0.1, 1.0 * 0.6, 0.5 * 1.5};
  const double nw[3] = {0.0, 1e11, 1.5e11};
  double sum_tau = 0;
  for (int l = 0; l < 3; ++l) {
    const double o3 = 0.3 * o3w[l] / o3sum * (0.5 + 0.01 * tc[l] + 1e-4 * tc[l] * tc[l]);
    const double no2 = 2e-4 * nw[l] / 2.5e11 * 20.0;
    const double a = 0.3 * aw[l] / 1.5;
    EXPECT_NEAR(p.dtau[l], ray[l] + o3 + no2 + a, 1e-13) << "layer " << l + 1;
    const double sca = ray[l] + 0.8 * a;
    EXPECT_NEAR(p.ssa[l], sca / (ray[l] + o3 + no2 + a), 1e-13);
    const double chi2r = rayleigh_chi2(depolarization_from_king(1.05));
    EXPECT_NEAR(p.moments[l][1], 0.8 * a * 0.6 / sca, 1e-13);
    EXPECT_NEAR(p.moments[l][2], (ray[l] * chi2r + 0.8 * a * 0.4) / sca, 1e-13);
    sum_tau += p.dtau[l];
  }
  EXPECT_DOUBLE_EQ(p.utau[0], sum_tau);
  EXPECT_NEAR(p.mu0, std::cos(pi / 6), 1e-15);
}

// ------------------------------------------------------------- whole run

class UvRun : public ::testing::TestWithParam<std::string> {};

// From the profile files to the surface: DISORT's 99-layer answers within 1e-4
// (irradiances) and 5e-4 (radiances), the files' 6 digits included.
TEST_P(UvRun, MatchesDisortFromTheProfileFiles) {
  static const UvData d = load_uv_cases();
  ScratchDir dir;
  write_profiles(dir.path(), uv_profiles(), 2);
  const auto it = std::find_if(d.cases.begin(), d.cases.end(), [](const UvCase& c) { return c.id == GetParam(); });
  ASSERT_NE(it, d.cases.end());
  const SurfaceQuantities s = surface_quantities(uv_inputs(*it), dir.path());
  EXPECT_NEAR(s.direct / it->direct, 1.0, 1e-4);
  EXPECT_NEAR(s.diffuse_down / it->diffuse_down, 1.0, 1e-4);
  EXPECT_NEAR(s.diffuse_up / it->diffuse_up, 1.0, 1e-4);
  ASSERT_EQ(s.n_vza, 6);
  ASSERT_EQ(s.n_phi, 7);
  for (int v = 0; v < 6; ++v)
    for (int a = 0; a < 7; ++a)
      EXPECT_NEAR(s.radiance_at(v, a) / it->radiance[7 * v + a], 1.0, 5e-4) << "vza " << 15 * v << " phi " << 30 * a;
}

INSTANTIATE_TEST_SUITE_P(Disort, UvRun,
                         ::testing::Values("L99_N16_dm_nt_ta0_w1_sza30", "L99_N16_dm_nt_ta0.5_w0.9_sza45",
                                           "L99_N16_dm_nt_ta1_w0.8_sza60", "L99_N16_dm_nt_ta0.1_w0.98_sza30"),
                         [](const auto& info) {
                           std::string s = info.param;
                           std::replace(s.begin(), s.end(), '.', '_');
                           return s;
                         });

// ------------------------------------------------------------- phase file

PhaseTable hg_table(double g) {
  PhaseTable t;
  for (int i = 0; i <= 180; ++i) {
    const double c = std::cos(i * pi / 180);
    t.angle_deg.push_back(i);
    t.value.push_back((1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5));
  }
  return t;
}

// The moments of a Henyey-Greenstein table at 1 degree against g^k: for
// g = 0.7 the asymmetry within 1e-6 and the first 40 moments within 5e-6; for
// the sharper g = 0.9 (P(0) = 190) within 2e-5 and 2e-4.
TEST(PhaseFile, MomentsOfATabulatedHenyeyGreenstein) {
  for (const auto& [g, tol] : {std::pair{0.7, 5e-6}, std::pair{0.9, 2e-4}}) {
    const std::vector<double> chi = phase_table_moments(hg_table(g), 200);
    ASSERT_EQ(chi.size(), 201u);
    EXPECT_EQ(chi[0], 1.0);
    EXPECT_NEAR(chi[1], g, g == 0.7 ? 1e-6 : 2e-5) << "g " << g;
    for (int k = 2; k <= 40; ++k) EXPECT_NEAR(chi[k], std::pow(g, k), tol) << "g " << g << " k " << k;
  }
}

// The moments of a quadrature across all points at once equal the sums point
// by point (P_0 .. P_l at each point, chi_k += w P_k) to the bit: for the
// points of a forward peak's expansion and for random ones, at point counts
// that fill whole vectors or not and at every count of orders a block of 8
// leaves a remainder of.
TEST(PhaseFile, MomentSumsEqualThePointByPointSumsToTheBit) {
  std::vector<double> gx, gw;
  gauss_half_range(8, gx, gw);
  for (std::size_t np : {1440u, 1437u, 3u}) {
    std::vector<double> x(np + legendre_sum_lanes, 0.0), w(np + legendre_sum_lanes, 0.0);
    for (std::size_t p = 0; p < np; ++p) {
      const double th = (double(p / 8) + gx[p % 8]) * pi / double(np / 8 + 1);
      x[p] = std::cos(th);
      w[p] = gw[p % 8] * std::sin(th) * std::exp(-4 * th) * (1 + 0.3 * std::sin(7.7 * double(p)));
    }
    for (int lmax : {0, 1, 2, 3, 9, 10, 17, 180, 200}) {
      std::vector<double> fast(lmax + 1, -1.0), ref(lmax + 1, 0.0), pk(lmax + 1);
      legendre_moment_sums(lmax, np, x.data(), w.data(), fast.data());
      for (std::size_t p = 0; p < np; ++p) {
        legendre_polynomials(lmax, x[p], pk.data());
        for (int k = 0; k <= lmax; ++k) ref[k] += w[p] * pk[k];
      }
      for (int k = 0; k <= lmax; ++k)
        EXPECT_EQ(fast[k], ref[k]) << "points " << np << " lmax " << lmax << " k " << k;
    }
  }
}

// A run with the aerosol's phase function from its 1-degree table gives the
// surface quantities of the exact moments: irradiances within 1e-4, radiances
// within 1e-3 (the aureole included).
TEST(PhaseFile, RunFromTheTableMatchesTheExactPhaseFunction) {
  ScratchDir dir;
  write_profiles(dir.path(), uv_profiles(), 2);
  UvCase c;
  c.tau_aer = 1.0;
  c.ssa_aer = 0.9;
  c.sza = 30;
  AtmosphereInputs in = uv_inputs(c);
  in.streams = 20;
  const SurfaceQuantities exact = surface_quantities(in, dir.path());
  in.aerosol_moments = phase_table_moments(hg_table(0.7), 180);
  const SurfaceQuantities table = surface_quantities(in, dir.path());
  EXPECT_NEAR(table.diffuse_down / exact.diffuse_down, 1.0, 1e-4);
  EXPECT_NEAR(table.diffuse_up / exact.diffuse_up, 1.0, 1e-4);
  for (std::size_t i = 0; i < exact.radiance.size(); ++i)
    EXPECT_NEAR(table.radiance[i] / exact.radiance[i], 1.0, 1e-3) << "vza " << 15 * (i / 7) << " phi " << 30 * (i % 7);
}

TEST(PhaseFile, NameAndRoundTrip) {
  EXPECT_EQ(phase_file_name(0.332), "phase_0.3320");
  EXPECT_EQ(phase_file_name(double(0.332f)), "phase_0.3320");
  EXPECT_EQ(phase_file_name(0.44), "phase_0.4400");
  ScratchDir dir;
  const PhaseTable t = hg_table(0.7);
  {
    std::ofstream out(dir.path() / "phase_0.3320");
    out.precision(9);
    for (int i = 0; i <= 180; ++i) out << "   " << t.angle_deg[i] << "       " << t.value[i] << "\n";
  }
  const PhaseTable back = read_phase_file(dir.path() / "phase_0.3320");
  ASSERT_EQ(back.value.size(), 181u);
  for (int i = 0; i <= 180; ++i) EXPECT_NEAR(back.value[i] / t.value[i], 1.0, 1e-8);
}

// ------------------------------------------------------------- errors

struct BadProfile {
  const char* name;
  const char* file;
  int line;  // the record changed (1-based)
  const char* record;
  const char* reason;  // must appear in the message
};

const BadProfile bad_profiles[] = {
    {"ValueDoesNotRead", "ozone.prf", 3, "       1.0 1.2345X-07", "value in columns 11-22 does not read"},
    {"ShortRecord", "temperature.prf", 2, "       0.5", "shorter than 11 columns"},
    {"AltitudeDiffers", "aerosol.prf", 2, "       0.7 1.00000E+00", "differs from pressure.prf"},
    {"AltitudeFalls", "pressure.prf", 3, "       0.2 9.00000E+02", "does not increase"},
    {"PressureRises", "pressure.prf", 3, "       1.0 1.10000E+03", "rises with altitude"},
    {"NegativeDensity", "gas2.prf", 2, "       0.5-1.00000E+10", "negative"},
    {"ZeroTemperature", "temperature.prf", 4, "       1.5 0.00000E+00", "not positive"},
};

class BadProfileFile : public ::testing::TestWithParam<BadProfile> {};

TEST_P(BadProfileFile, IsRejectedNamingFileAndLine) {
  Profiles p;
  p.z_km = {0.0, 0.5, 1.0, 1.5};
  p.pressure_hpa = {1013.25, 954.0, 898.0, 845.0};
  p.temperature_k = {288.0, 285.0, 282.0, 279.0};
  p.ozone_kgm3 = {6e-8, 6e-8, 6e-8, 6e-8};
  p.aerosol = {1.0, 0.6, 0.1, 0.0};
  p.no2_cm3 = {1e11, 1e11, 0.0, 0.0};
  ScratchDir dir;
  write_profiles(dir.path(), p);
  {
    std::vector<std::string> lines;
    std::ifstream in(dir.path() / GetParam().file);
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    lines.at(GetParam().line - 1) = GetParam().record;
    std::ofstream out(dir.path() / GetParam().file);
    for (const auto& s : lines) out << s << "\n";
  }
  try {
    read_profiles(dir.path());
    FAIL() << "accepted";
  } catch (const records::io_error& e) {
    EXPECT_EQ(fs::path(e.file()).filename(), GetParam().file);
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Records, BadProfileFile, ::testing::ValuesIn(bad_profiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadProfileFile, MissingFileAndThreeDigitExponents) {
  ScratchDir dir;
  Profiles p;
  p.z_km = {0.0, 1.0};
  p.pressure_hpa = {1000.0, 900.0};
  p.temperature_k = {280.0, 270.0};
  p.ozone_kgm3 = {1e-8, 1e-8};
  p.aerosol = {1.0, 0.0};
  p.no2_cm3 = {0.0, 0.0};
  write_profiles(dir.path(), p);
  {
    // E editing drops the letter of a three-digit exponent
    std::ofstream out(dir.path() / "aerosol.prf");
    out << "       0.0 1.00000E+00\n       1.0 1.00000-100\n";
  }
  EXPECT_DOUBLE_EQ(read_profiles(dir.path()).aerosol[1], 1e-100);
  fs::remove(dir.path() / "gas2.prf");
  try {
    read_profiles(dir.path());
    FAIL() << "accepted";
  } catch (const records::io_error& e) {
    EXPECT_EQ(fs::path(e.file()).filename(), "gas2.prf");
    EXPECT_EQ(e.line(), 0);
  }
}

TEST(BadInputs, AreRejectedNamingTheValue) {
  const Profiles prof = uv_profiles();
  UvCase c;
  c.tau_aer = 0.5;
  c.ssa_aer = 0.9;
  c.sza = 45;
  const AtmosphereInputs ok = uv_inputs(c);
  const std::pair<void (*)(AtmosphereInputs&), const char*> cases[] = {
      {[](AtmosphereInputs& in) { in.sza_deg = 90; }, "solar zenith angle = 90 deg"},
      {[](AtmosphereInputs& in) { in.vza_deg[1] = 95; }, "view zenith angle = 95 deg"},
      {[](AtmosphereInputs& in) { in.king_factor = 0.9; }, "King factor = 0.9"},
      {[](AtmosphereInputs& in) { in.aerosol_ssa = 1.2; }, "aerosol single-scattering albedo = 1.2"},
      {[](AtmosphereInputs& in) { in.aerosol_moments[0] = 0.5; }, "aerosol moment chi_0 = 0.5"},
      {[](AtmosphereInputs& in) { in.rayleigh_tau = -0.1; }, "Rayleigh optical depth = -0.1"},
      {[](AtmosphereInputs& in) { in.ozone_coef = {-1.0, 0.0, 0.0}; }, "ozone absorption coefficient -1"},
  };
  for (const auto& [spoil, message] : cases) {
    AtmosphereInputs in = ok;
    spoil(in);
    try {
      build_problem(in, prof);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const input_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  Profiles no_aerosol = prof;
  std::fill(no_aerosol.aerosol.begin(), no_aerosol.aerosol.end(), 0.0);
  EXPECT_THROW(build_problem(ok, no_aerosol), input_error);
}

}  // namespace
}  // namespace rtsolve::solver::test
