// The screens of a measurement record in their order, the channel table and
// the quantities formed for the fit, with the messages of each outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "driver/channels.hpp"
#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/sequence.hpp"
#include "driver/uvssa_config.hpp"
#include "test_util.hpp"

namespace {

using driver::Measurement;
using driver_test::console_of;
using driver_test::list_line;
namespace mp = driver::match_pos::measurement;

// The retrieval program's screens without its fit.
class ScreensOnly final : public driver::Program {
 public:
  ScreensOnly() : Program(driver::uvssa_config) {}
  bool gases(Measurement& m) const override {
    driver::retrieval_gases(m);
    return true;
  }
  void fit(const driver::Inversion&, const Measurement&, driver::RetrievalSequence&,
           driver::FitResults&, records::OutputFile&) const override {
    ADD_FAILURE() << "no fit in a screen test";
  }
  std::string log_line(const driver::LineData&) const override { return {}; }
  std::string table_line(const driver::LineData&) const override { return {}; }
};

// A measurement that passes every screen, in the 330-334 nm channel.
Measurement passing() {
  Measurement m;
  m.rec.assign(mp::values, 0.0f);
  auto set = [&](std::size_t p, float v) { m.rec[p - 1] = v; };
  set(mp::hour, 13);
  set(mp::minute, 5);
  set(mp::second, 59.9f);
  set(mp::total_signal, 0.8f);
  set(mp::diffuse_signal, 0.4f);
  set(mp::direct_signal, 0.5f);
  set(mp::v0, 2.0f);
  set(mp::sza, 45.0f);
  set(mp::surface_pressure, 1009.5f);
  set(mp::ozone, 300.0f);
  set(mp::aot_aer, 0.25f);
  set(mp::aot, 0.3f);
  set(mp::tau_ray, 0.51f);
  set(mp::tau_ozn, 0.04f);
  set(mp::wavelength, 332.0f);
  set(mp::no2, 0.4f);
  set(mp::no2_error, 50.0f);
  set(mp::no2_delta_time, 1.25f);
  set(mp::no2_alternative, 0.1f);
  return m;
}

struct Outcome {
  bool passed = false;
  bool stopped = false;
  std::string out;
};

Outcome screen(Measurement& m) {
  ScreensOnly program;
  Outcome o;
  o.out = console_of([&] {
    try {
      o.passed = driver::screen_measurement(program, m);
    } catch (const records::stop_run& s) {
      EXPECT_EQ(s.status(), 1);
      o.stopped = true;
    }
  });
  return o;
}

const std::string negative_aot =
    list_line({"front_mfrsr: NEGATIVE MFRSR AOT"}) + list_line({"Skip to the next measurement:"});

TEST(Screens, NegativeAotIsSkippedBeforeTheChannelLookUp) {
  Measurement m = passing();
  m.rec[mp::aot - 1] = -0.001f;
  m.rec[mp::wavelength - 1] = 500.0f;  // outside the channel table as well
  const Outcome o = screen(m);
  EXPECT_FALSE(o.passed);
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(o.out, negative_aot);
}

TEST(Screens, ChannelLookUpComesBeforeTheZenithScreenAndStopsTheRun) {
  Measurement m = passing();
  m.rec[mp::wavelength - 1] = 335.0f;
  m.rec[mp::sza - 1] = 80.0f;
  const Outcome o = screen(m);
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, list_line({"mfrsr_ldir is outside UV-MFRSR spectral channels: ", 335.0f}));
}

TEST(Screens, ZenithLimitIsInclusive) {
  Measurement at_limit = passing();
  at_limit.rec[mp::sza - 1] = 70.0f;
  const Outcome pass = screen(at_limit);
  EXPECT_TRUE(pass.passed);
  EXPECT_EQ(pass.out, "");

  Measurement beyond = passing();
  beyond.rec[mp::sza - 1] = 70.0001f;
  const Outcome skip = screen(beyond);
  EXPECT_FALSE(skip.passed);
  EXPECT_FALSE(skip.stopped);
  EXPECT_EQ(skip.out, list_line({13.0f, 5.0f, 59.9f, 70.0001f}) +
                          list_line({"front_mfrsr: mfrsr_sza>70 deg"}) +
                          list_line({"Skip to the next MFRSR measurement:"}));
}

TEST(Screens, ZeroAotPasses) {
  Measurement m = passing();
  m.rec[mp::aot - 1] = 0.0f;
  EXPECT_TRUE(screen(m).passed);
  EXPECT_EQ(m.mfrsr_aot, 0.0f);
}

TEST(Screens, DerivedQuantitiesInSinglePrecision) {
  Measurement m = passing();
  ASSERT_TRUE(screen(m).passed);
  const float tot = 0.8f / 2.0f, dif = 0.4f / 2.0f, dirn = 0.5f / 2.0f;
  EXPECT_EQ(m.mfrsr_tot, tot);
  EXPECT_EQ(m.mfrsr_dif, dif);
  EXPECT_EQ(m.mfrsr_dirn, dirn);
  EXPECT_EQ(m.dd_meas, dif / dirn);
  EXPECT_EQ(m.dt_meas, dif / tot);
  EXPECT_EQ(m.lam_ang, 3320.0f);
  EXPECT_EQ(m.ozone_atmcm, 0.001f * 300.0f);
  EXPECT_EQ(m.no2, 0.001f * 0.4f);
  EXPECT_EQ(m.no2_err, 0.001f * 50.0f);
  EXPECT_EQ(m.no2_delta_time, 1.25f);
  EXPECT_EQ(m.surfpr, 1009.5f);
  EXPECT_EQ(m.aot_aer, 0.25f);
  EXPECT_EQ(m.tau_ray, 0.51f);
  EXPECT_EQ(m.tau_ozn, 0.04f);
  EXPECT_EQ(m.channel.no2_coef, 8.8113f);
  EXPECT_EQ(m.o3_c0, 0.10616032f);
  EXPECT_EQ(m.o3_c1, 0.0007263785f);
  EXPECT_EQ(m.o3_c2, 4.046072e-06f);
  EXPECT_EQ(m.channel.depol, 0.0306f);
}

TEST(Screens, No2FromTheAlternativeColumnWhenNegative) {
  Measurement m = passing();
  m.rec[mp::no2 - 1] = -1.0f;
  m.rec[mp::no2_alternative - 1] = -2.0f;  // taken even when negative too
  ASSERT_TRUE(screen(m).passed);
  EXPECT_EQ(m.no2, 0.001f * -2.0f);
}

TEST(Screens, ZeroDirectSignalMarksTheRatiosAndStillPasses) {
  for (float direct : {0.0f, 0.00019f, -0.00019f}) {  // |direct / 2| < 1e-4
    Measurement m = passing();
    m.rec[mp::direct_signal - 1] = direct;
    ASSERT_TRUE(screen(m).passed) << direct;
    EXPECT_EQ(m.dd_meas, -9999.999f);
    EXPECT_EQ(m.dt_meas, -9999.999f);
    EXPECT_EQ(m.mfrsr_tot, -9999.999f);
    EXPECT_EQ(m.mfrsr_dif, -9999.999f);
    EXPECT_EQ(m.mfrsr_dirn, direct / 2.0f);
  }
}

TEST(Channels, TruncatedWavelengthSelectsTheRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, int>> cases{
      {297.99f, 0}, {298.0f, 298}, {302.99f, 298}, {303.0f, 303}, {307.99f, 303},
      {308.5f, 0},  {309.0f, 309}, {313.99f, 309}, {314.0f, 0},   {315.0f, 315},
      {319.99f, 315}, {320.0f, 0}, {322.99f, 0},   {323.0f, 323}, {327.99f, 323},
      {328.0f, 0},  {329.99f, 0},  {330.0f, 330},  {334.99f, 330}, {335.0f, 0},
      {363.99f, 0}, {364.0f, 364}, {370.99f, 364}, {371.0f, 0},   {437.99f, 0},
      {438.0f, 438}, {442.99f, 438}, {443.0f, 0},  {-330.0f, 0},  {nan, 0},
      {inf, 0},     {-inf, 0},     {3.0e9f, 0},
  };
  for (const auto& [nm, first] : cases) {
    const std::optional<driver::Channel> c = driver::channel_of(nm);
    if (first == 0) {
      EXPECT_FALSE(c.has_value()) << nm;
    } else {
      ASSERT_TRUE(c.has_value()) << nm;
      EXPECT_EQ(c->first_nm, first) << nm;
    }
  }
}

TEST(Sequence, OzoneLabelTruncatesWholeDobsonUnits) {
  EXPECT_EQ(driver::ozone_label(0.001f * 332.0f), "332M");
  EXPECT_EQ(driver::ozone_label(0.001f * 275.99f), "275M");
  EXPECT_EQ(driver::ozone_label(0.001f * 95.0f), " 95M");
  EXPECT_EQ(driver::ozone_label(0.001f * 1200.0f), "***M");
}

TEST(Sequence, FixedUmkehrTablesAreWidenedSingleValues) {
  EXPECT_EQ(driver::fixed::ozoneb(6), 63.70000076293945);
  EXPECT_EQ(driver::fixed::temp(3), double(217.1f));
  EXPECT_NE(driver::fixed::temp(3), 217.1);
}

}  // namespace
