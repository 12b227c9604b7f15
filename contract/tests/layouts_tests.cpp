// Every file of the seam written by its records' writers and read back by the
// readers on the other side: the fit's readers for what rtsolve.x writes, the
// deck's and the profile files' readers for what the fit writes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "contract/decks.hpp"
#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "contract/plausible.hpp"
#include "contract/result_name.hpp"
#include "records/records.hpp"
#include "rtsolve/solver/atmosphere.hpp"
#include "tests/double/workdir.hpp"

namespace {

using namespace contract;
using test_double::write_lines;

// Half a unit in the last of `digits` significant digits of v.
double digits_tolerance(double v, int digits) {
  return v == 0 ? 0 : 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) + 1 - digits);
}

TEST(DeckLines, EachLineTheFitWritesReadsBackByItsLayout) {
  // A negative NO2 column fills its field and runs into the ozone column.
  const std::string head = DeckHeadLine::write(0.25f, 0.75f, 0.0f, 0.3f, -2.5e-4f, 0.332f);
  EXPECT_EQ(head.size(), DeckHeadLine::width);
  EXPECT_NE(head.find("0.3000E+00-0.2500E-03"), std::string::npos) << head;
  float aot = 0, tau = 0, spare = 1, o3 = 0, no2 = 0, wl = 0;
  DeckHeadLine::read(head, aot, tau, spare, o3, no2, wl);
  EXPECT_EQ(aot, 0.25f);
  EXPECT_EQ(tau, 0.75f);
  EXPECT_EQ(spare, 0.0f);
  EXPECT_EQ(o3, 0.3f);
  EXPECT_EQ(no2, -2.5e-4f);
  EXPECT_EQ(wl, 0.332f);

  EXPECT_EQ(RefrCountLine::read(RefrCountLine::write(4)), 4);

  const IndexLine::Values index = IndexLine::read(IndexLine::write({1.45f, 0.0125f, 1.5f, 0.0f}));
  EXPECT_EQ(index.rIOR1, 1.45f);
  EXPECT_EQ(index.iIOR1, 0.0125f);
  EXPECT_EQ(index.rIOR2, 1.5f);
  EXPECT_EQ(index.iIOR2, 0.0f);

  const RunKindLine::Values kind = RunKindLine::read(RunKindLine::write({-1, 4, 1}));
  EXPECT_EQ(kind.kind, -1);
  EXPECT_EQ(kind.second, 4);
  EXPECT_EQ(kind.third, 1);

  EXPECT_EQ(SzaLine::read(SzaLine::write(67.125f)), 67.125f);

  const std::string view = ViewGridLine::write({0.0f, 75.0f, 15.0f, 0.0f, 180.0f, 30.0f});
  EXPECT_EQ(view.rfind(ViewGridLine::radiances_wanted, 0), 0u) << view;
  const ViewGridLine::Values g = ViewGridLine::read(view);
  EXPECT_EQ(g.vza_last, 75.0f);
  EXPECT_EQ(g.vza_step, 15.0f);
  EXPECT_EQ(g.phi_last, 180.0f);
  EXPECT_EQ(g.phi_step, 30.0f);
}

TEST(ResultFile, WhatRtsolveWritesTheFitReadsAndAccepts) {
  test_double::WorkDir dir;
  const int nvza = 3, nphi = 2;
  const double mu0 = std::cos(45.0 * 3.141592653589793 / 180.0);
  std::vector<std::string> lines;
  for (int n = 1; n < IrradianceLine::line; ++n)
    lines.push_back(n == ResultWavelengthLine::line ? ResultWavelengthLine::write(0.332, 16) : " header");
  lines.push_back(IrradianceLine::write(mu0, 0.412345678, 0.198765432, 0.0123456789));
  while (static_cast<int>(lines.size()) + 1 < RadianceLine::first_line) lines.push_back(" headings");
  for (int a = 1; a <= nphi; ++a)
    for (int v = 1; v <= nvza; ++v)
      lines.push_back(RadianceLine::write(0.9, 15.0 * (v - 1), 0.5, 30.0 * (a - 1), 1.23456e-3 * (10 * v + a),
                                          3.14159 * 1.23456e-3 * (10 * v + a)));
  EXPECT_EQ(lines[IrradianceLine::line - 1].size(), IrradianceLine::width);
  EXPECT_EQ(lines.back().size(), RadianceLine::width);
  const std::string file = result_file_name(45.0f);
  write_lines(file, lines);

  RunDeck deck;
  deck.mu0 = mu0;
  deck.wl_um = 0.332f;
  deck.albedo = 0.05f;
  deck.aerosol_tau = 0.2f;
  deck.rayleigh_tau = 0.7f;
  EXPECT_EQ(result_file_fault(file, nvza, nphi, deck), std::nullopt);
  const auto r = read_result(result_name(45.0f), nvza, nphi);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->e_dir, 0.412345678, digits_tolerance(0.41, 4));
  EXPECT_NEAR(r->e_dif, 0.198765432, digits_tolerance(0.19, 4));
  for (int a = 1; a <= nphi; ++a)
    for (int v = 1; v <= nvza; ++v) {
      const double want = 1.23456e-3 * (10 * v + a);
      EXPECT_NEAR(r->rad(v, a), want, digits_tolerance(want, 4)) << v << " " << a;
    }
  EXPECT_EQ(implausible_value(*r, file, deck), std::nullopt);
}

TEST(PhsFile, WhatRtsolveWritesTheFitAndThe440nmStepRead) {
  for (const int n_refr : {2, 4}) {
    SCOPED_TRACE(n_refr);
    test_double::WorkDir dir;
    std::vector<std::string> lines;
    for (int n = 1; n <= phs_header_lines(n_refr); ++n)
      lines.push_back(n == PhsWavelengthLine::line ? PhsWavelengthLine::write(0.368) : " header");
    lines.push_back(PhsExtinctionLine::write(PhsExtinctionLine::extinction_label, 0.123456789));
    lines.push_back(PhsExtinctionLine::write(PhsExtinctionLine::scattering_label, 0.111111111));
    lines.push_back(PhsAlbedoLine::write(0.9000049, -0.1234567));
    lines.push_back(" more digits");
    const std::size_t ext_line = static_cast<std::size_t>(phs_header_lines(n_refr));
    EXPECT_EQ(lines[ext_line].size(), PhsExtinctionLine::width);
    EXPECT_EQ(lines[ext_line + 2].size(), PhsAlbedoLine::width);
    write_lines(phs_file, lines);

    EXPECT_EQ(phs_file_fault(n_refr, 0.368f), std::nullopt);
    const PhsValues v = read_aerosol_phs(n_refr);
    EXPECT_NEAR(v.ext, 0.1235f, 1e-7f);
    EXPECT_NEAR(v.ssa, 0.9f, 1e-7f);
    EXPECT_NEAR(v.asym, -0.1235f, 1e-7f);
    EXPECT_EQ(read_aerosol_phs_albedo(n_refr).ssa, v.ssa);
    EXPECT_EQ(implausible_value(v, n_refr, true), std::nullopt);
  }
}

TEST(PhaseFile, PairsOfPhasfReachTheSolverUnderTheNameItLooksFor) {
  test_double::WorkDir dir;
  std::vector<std::string> lines;
  std::vector<double> value;
  for (int deg = 0; deg < PhasfLine::lines; ++deg) {
    const double c = std::cos(deg * 3.141592653589793 / 180.0);
    value.push_back(0.75 / std::pow(1.5625 - 1.5 * c, 1.5));  // Henyey-Greenstein, g = 0.5
    lines.push_back(PhasfLine::write(static_cast<double>(deg), value.back()));
  }
  write_lines(phasf_file, lines);
  const float wl = 0.3325f;
  write_phase_file(wl);
  // rtsolve.x names the file from the deck's wavelength as it reads it.
  const double wl_in_deck = std::stod(records::write_record("(f10.7)", {wl}));
  EXPECT_EQ(rtsolve::solver::phase_file_name(wl_in_deck), phase_file_name(wl));
  const rtsolve::solver::PhaseTable t = rtsolve::solver::read_phase_file(phase_file_name(wl));
  ASSERT_EQ(t.value.size(), value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    EXPECT_EQ(t.angle_deg[i], double(i));
    // e17.8 in "phasf.out", then the single precision of the fit's copy.
    EXPECT_NEAR(t.value[i], value[i], 1e-7 * value[i]) << i;
  }
}

TEST(ProfileFiles, WhatTheProfileStepWritesRtsolveReads) {
  test_double::WorkDir dir;
  const std::vector<float> z = {0.0f, 0.5f, 1.0f, 30.0f};
  struct File {
    const char* name;
    std::vector<float> value;
  };
  const std::vector<File> files = {{pressure_profile, {1013.25f, 955.5f, 898.75f, 11.9f}},
                                   {ozone_profile, {6.1e-8f, 6.0e-8f, 5.9e-8f, 4.4e-6f}},
                                   {temperature_profile, {288.15f, 284.9f, 281.65f, 226.5f}},
                                   {aerosol_profile, {1.0f, 0.60653066f, 0.13533528f, 0.0f}},
                                   {gas2_profile, {2.5e18f, 2.4e18f, 0.0f, 0.0f}},
                                   {water_profile, {2.5e18f, 2.4e18f, 0.0f, 0.0f}}};
  for (const File& f : files) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < z.size(); ++i) lines.push_back(ProfileLine::write(z[i], f.value[i]));
    EXPECT_EQ(lines.front().size(), ProfileLine::width);
    write_lines(f.name, lines);
  }
  const rtsolve::solver::Profiles p = rtsolve::solver::read_profiles(".");
  ASSERT_EQ(p.z_km.size(), z.size());
  const std::vector<const std::vector<double>*> read = {&p.pressure_hpa, &p.ozone_kgm3, &p.temperature_k,
                                                        &p.aerosol, &p.no2_cm3};
  for (std::size_t i = 0; i < z.size(); ++i) {
    EXPECT_NEAR(p.z_km[i], z[i], 0.05);
    for (std::size_t k = 0; k < read.size(); ++k)
      EXPECT_NEAR((*read[k])[i], files[k].value[i], digits_tolerance(files[k].value[i], 6)) << files[k].name;
  }

  // "profile.dat", from which the profile step makes them.
  {
    auto out = records::OutputFile::open_unknown("profile.dat");
    out.line(ProfileTableLine::write(2.5, 747.123456, 6.54321e-8, 271.987));
    out.close();
  }
  auto in = records::InputFile::open_old("profile.dat");
  float zz = 0, pp = 0, o3 = 0, t = 0;
  ProfileTableLine::read(in, zz, pp, o3, t);
  EXPECT_EQ(zz, 2.5f);
  EXPECT_NEAR(pp, 747.12f, 0.005f);
  EXPECT_NEAR(o3, 6.543e-8f, 0.0005e-8f);
  EXPECT_NEAR(t, 272.0f, 0.05f);
}

}  // namespace
