// The fit against the test double of rtsolve.x: the sequence of runs and the
// trial k values (from the trace of the double), the returned values, the
// console lines and the convergence-log records of every path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fit/gs_fit.hpp"
#include "fit/tests/fit_fixture.hpp"
#include "records/records.hpp"

namespace {

using namespace fit_fixture;

class GsFit : public FitFixture<fit::FitSettings, fit::FitResults> {
 protected:
  void SetUp() override {
    FitFixture::SetUp();
    results.jacobian_dd_k = -1.5f;
  }

  void run() {
    capture([&](records::OutputFile& log_file) {
      fit::gs_fit(settings, channel, meas, modes, albedo, results, radiances, log_file);
    });
  }

  void expect_failed(int n_iter) {
    FitFixture::expect_failed(n_iter);
    EXPECT_EQ(results.asym(1), fit::no_ssa);
  }
};


TEST_F(GsFit, ConvergedAtTheFirstCalculation) {
  write_control("diffuse = 0.25\ndirect = 0.5\nray_direct = 0.625\nray_diffuse = 0.2");
  meas.trans_dif(1) = 0.2504f;  // absolute difference 0.0004
  run();

  const auto runs = read_trace();
  EXPECT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt0"}));
  EXPECT_EQ(runs[1].iIOR1, k1);  // deck 2 at the starting indices
  EXPECT_EQ(runs[1].iIOR2, k2);
  EXPECT_EQ(runs[1].aot, 0.3f);
  EXPECT_EQ(runs[1].sza, 30.0f);

  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 0);
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
  EXPECT_FLOAT_EQ(results.n_real(1), 1.45f);
  EXPECT_EQ(results.calc_par(1), 0.25f);
  EXPECT_EQ(results.meas_par, 0.2504f);
  EXPECT_FLOAT_EQ(results.rel_diff(1), 0.25f - 0.2504f);
  EXPECT_EQ(results.jacobian_dd_k, -1.5f);  // no iteration: not written
  EXPECT_EQ(results.aot_mfrsr(1), 0.3f);
  EXPECT_EQ(results.ssa_mfrsr(1), 0.92f);  // 1 - 20 k of the double
  EXPECT_EQ(results.asym(1), 0.7f);
  EXPECT_EQ(results.e_dir_ray(1), 0.625f);
  EXPECT_EQ(results.e_dif_ray(1), 0.2f);
  EXPECT_FLOAT_EQ(results.e_dir_ratio(1), 0.8f);
  EXPECT_FLOAT_EQ(results.e_dif_ratio(1), 1.25f);
  // No point of lam is the fit wavelength: all zero.
  for (int j = 1; j <= 12; ++j) {
    EXPECT_EQ(results.aot_lam(j), 0.0f);
    EXPECT_EQ(results.ssa_lam(j), 0.0f);
  }
  // Radiances of element (1, v, a); element 2 is not touched.
  for (int v = 1; v <= 6; ++v) {
    for (int a = 1; a <= 7; ++a) {
      const float aer = static_cast<float>(1e-4 * (10 * v + a));
      const float ray = static_cast<float>(2e-4 * (v + 10 * a));
      EXPECT_FLOAT_EQ(radiances.rad_rayl(1, v, a), ray) << v << "," << a;
      EXPECT_FLOAT_EQ(radiances.ratio(1, v, a), aer / ray) << v << "," << a;
      EXPECT_EQ(radiances.rad_rayl(2, v, a), sentinel);
    }
  }

  EXPECT_EQ(console, (std::vector<std::string>{
                         " Gauss-Seidel code starts",
                         "1013.25",
                         " NO MIE CALCULATIONS AT 440NM",
                         " write phase.out",
                         " \t\t\tD_FIT.eq.TRUE ",
                         " RT CALCULATIONS COMPLETED SUCCESSFULLY",
                     }));
  EXPECT_EQ(log, (std::vector<std::string>{
                     records::list_record({wl_um, 0.35f, 0.92f, 0.7f}),
                     " dd_fit,dt_fit,t_fit,d_fit: F F F T",
                     records::list_record({"sza=", 30.0f}),
                     " n_iter,     n,   k ,  calc_par,  meas_par,  SSA      ASYM",
                     "     0  1.45000  0.00400  0.25000  0.25040  0.92000  0.70000",
                 }));

  // The phase file for the wavelength; "flat.in" is the aerosol-free deck.
  EXPECT_EQ(read_lines("phase_0.3320").size(), 181u);
  const auto deck = read_lines("flat.in");
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[0], " 0.0000E+00 0.7000E+00 0.0000E+00 0.3000E+00 0.2500E-03 0.3320000");
  EXPECT_EQ(deck[2], pad(" 0.1450E+01 0.4000E-02 0.1450E+01 0.6000E-02", 90));
}

TEST_F(GsFit, MaxIterZeroAcceptsTheFirstCalculation) {
  write_control("diffuse = 0.25");
  meas.trans_dif(1) = 0.2f;
  settings.max_iter = 0;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt0"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 0);
  EXPECT_EQ(results.calc_par(1), 0.25f);
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
}

TEST_F(GsFit, SecantStepsThroughTheFixedAnchor) {
  const float c[] = {0.2632f, 0.2328f, 0.2133f, 0.2098f, 0.2090f};  // run B, then the trials
  write_control("diffuse = 0.2632, 0.2328, 0.2133, 0.2098, 0.2090");
  const float m = 0.2088f;
  meas.trans_dif(1) = m;
  run();

  // The trials: k_step times both modes' k, then the chord from the first
  // calculation through the latest trial, the same k for both modes.
  std::vector<float> k{2.0f * k1};
  for (int n = 1; n <= 3; ++n) k.push_back(secant(c[0], k1, c[n], k.back(), m));
  const auto runs = read_trace();
  ASSERT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt", "rt", "rt", "rt", "rt0"}));
  EXPECT_EQ(runs[2].iIOR2, 2.0f * k2);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(runs[2 + n].iIOR1, in_deck(k[n]));
    if (n > 0) {
      EXPECT_EQ(runs[2 + n].iIOR2, in_deck(k[n]));
    }
    EXPECT_EQ(runs[2 + n].rIOR1, 1.45f);
  }
  EXPECT_EQ(runs[6].iIOR1, in_deck(k[3]));  // the aerosol-free deck keeps the last trial

  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 4);
  EXPECT_FLOAT_EQ(results.k_real(1), k[3]);
  EXPECT_EQ(results.calc_par(1), c[4]);
  EXPECT_FLOAT_EQ(results.rel_diff(1), (c[4] - m) / m);
  EXPECT_FLOAT_EQ(results.jacobian_dd_k, ((c[4] - c[0]) / c[0]) / ((k[3] - k1) / k1));
  EXPECT_EQ(results.ssa_mfrsr(1), std::stof(records::write_record("(f7.4)", {1.0f - 20.0f * runs[5].iIOR1})));

  // One log record per trial, after the record of the first calculation.
  ASSERT_EQ(log.size(), 5u + 4u);
  EXPECT_EQ(log[4], "     0  1.45000  0.00400  0.26320  0.20880  0.92000  0.70000");
  EXPECT_EQ(log[5], "     1  1.45000  0.00800  0.23280  0.20880  0.84000  0.70000");
  for (int n = 2; n <= 4; ++n)
    EXPECT_EQ(log[4 + n].substr(0, 42), records::write_record("(i6,6(2x,f7.5))", {n, 1.45f, k[n - 1], c[n], m}))
        << n;
}

TEST_F(GsFit, ConvergedInTheFirstIterationTakesTheModeOneTrial) {
  write_control("diffuse = 0.2632, 0.2089");
  meas.trans_dif(1) = 0.2088f;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt", "rt0"}));
  EXPECT_EQ(results.n_iter(1), 1);
  EXPECT_EQ(results.k_real(1), 2.0f * k1);  // not the mean of the two modes' trials
  EXPECT_EQ(results.ssa_mfrsr(1), 0.84f);   // "aerosol.phs" of the trial run
}

TEST_F(GsFit, EqualCalculationsEndTheSearchWithKUnchanged) {
  write_control("diffuse = 0.2632, 0.2632");
  meas.trans_dif(1) = 0.2088f;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt", "rt0"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 1);
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
  EXPECT_EQ(results.calc_par(1), 0.2632f);
  ASSERT_EQ(console.size(), 8u);
  EXPECT_EQ(console[5], " INTERPOLATION: abscissa values equal:");
  EXPECT_EQ(console[6], records::list_record({0.2632f, 0.2632f}));
  EXPECT_EQ(console[7], " RT CALCULATIONS COMPLETED SUCCESSFULLY");
}

TEST_F(GsFit, NegativeStepRunsAtZeroThenKIsImpossible) {
  // The measurement lies above the first calculation: the chord gives k < 0.
  write_control("diffuse = 0.2632, 0.2328, 0.2700");
  meas.trans_dif(1) = 0.30f;
  run();
  const auto runs = read_trace();
  ASSERT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt", "rt"}));
  ASSERT_LT(secant(0.2632f, k1, 0.2328f, 2 * k1, 0.30f), 0.0f);
  EXPECT_EQ(runs[3].iIOR1, 0.0f);
  EXPECT_EQ(runs[3].iIOR2, 0.0f);

  EXPECT_EQ(results.outcome, fit::FitOutcome::impossible_k);
  expect_failed(fit::impossible_k_mark);
  EXPECT_EQ(results.calc_par(1), 0.27f);
  EXPECT_EQ(console[console.size() - 2], records::list_record({33, 0.0f, 0.27f, 0.30f}));
  const std::vector<std::string> tail(log.end() - 5, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      " !! k fit is impossible !!",
                      " n_iter(i),iIOR1_new,calc_new(i),meas_par   ",
                      records::list_record({2, 0.0f, 0.27f, 0.30f}),
                      " Exit k iterations unsuccessfully",
                      " !!! k fit is impossible!!! ",
                  }));
}

TEST_F(GsFit, SecantStepAtTheUpperBoundFails) {
  write_control("diffuse = 0.2632, 0.2631");
  meas.trans_dif(1) = 0.05f;
  run();
  const float k_fit = secant(0.2632f, k1, 0.2631f, 2 * k1, 0.05f);
  ASSERT_GE(k_fit, 1.0f);
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::k_too_large);
  expect_failed(1);
  EXPECT_FLOAT_EQ(results.jacobian_dd_k, ((0.2631f - 0.2632f) / 0.2632f) / ((2 * k1 - k1) / k1));
  const std::vector<std::string> tail(log.end() - 5, log.end());
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail[0], " !! k is too large  !!");
  EXPECT_EQ(tail[1].substr(0, 11), " k_fit(i)= ");
  EXPECT_NEAR(std::stof(tail[1].substr(11)), k_fit, 1e-6f * k_fit);
  EXPECT_EQ(tail[2], records::list_record({"max_k_real(i)= ", 1.0f}));
  EXPECT_EQ(tail[3], " Exit k iterations unsuccessfully");
}

TEST_F(GsFit, ElevenTrialsWithoutConvergence) {
  // Every trial overshoots: the chord contracts k towards the start but the
  // calculation never reaches the measurement.
  write_control("diffuse = 0.2632\nd0 = 0.15\nd1 = 0");
  meas.trans_dif(1) = 0.2088f;
  run();
  const auto runs = read_trace();
  ASSERT_EQ(runs.size(), 2u + 11u);
  float k = 2 * k1;
  for (int n = 2; n < 13; ++n) {
    EXPECT_EQ(runs[n].iIOR1, in_deck(k)) << n;
    k = secant(0.2632f, k1, 0.15f, k, 0.2088f);
  }
  EXPECT_EQ(results.outcome, fit::FitOutcome::too_many_iterations);
  expect_failed(12);
  // The common block shows the step taken after the last trial.
  EXPECT_EQ(console[console.size() - 2], records::list_record({12, k, 0.15f, 0.2088f}));
}

struct MissingCase {
  const char* name;
  const char* control;
  Kinds runs;
  int n_iter;
  std::string values;  // the values line of the common block, when checked
};

TEST_F(GsFit, MissingResultFileFailsAtEveryStage) {
  const MissingCase cases[] = {
      // Nothing of this call is set yet: the caller's values, the starting k.
      {"after run B", "omit_result = 1", {"mie", "rt"}, 5, records::list_record({5, k1, 0.5f, 0.6f})},
      {"after an iteration", "diffuse = 0.2632, 0.2328\nomit_result = 3", {"mie", "rt", "rt", "rt"}, 2, ""},
      {"after run D of a converged fit", "diffuse = 0.2090\nomit_result = 2", {"mie", "rt", "rt0"}, 0,
       records::list_record({0, k1, 0.209f, 0.2088f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results = fit::FitResults{};
    radiances = fit::Radiances(6, 7);
    SetUp();
    steer(c.control);
    meas.trans_dif(1) = 0.2088f;
    run();
    EXPECT_EQ(kinds(read_trace()), c.runs);
    EXPECT_EQ(results.outcome, fit::FitOutcome::missing_result_file);
    expect_failed(c.n_iter);
    const std::string message = " can not open file: " + pad("rtsolve.s30.0.bot", 40);
    ASSERT_GE(console.size(), 5u);
    EXPECT_EQ(console[console.size() - 5], message);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], message);
    if (!c.values.empty()) {
      EXPECT_EQ(console[console.size() - 2], c.values);
    }
  }
}

struct ModeCase {
  bool dd, dt, t, d;
  const char* line;  // the mode line on standard output
  double calc;       // the calculated quantity of that mode
  float meas;        // the measured value of that mode
};

TEST_F(GsFit, FirstTrueModeIsFitted) {
  const double mu0 = std::cos(3.1415927f * 60.0f / 180.0f);
  const double dd = 0.25 * mu0 / 0.4;  // diffuse * mu0 / direct, in double
  const ModeCase cases[] = {
      {true, false, false, false, " \t\t\tDD_FIT.eq.TRUE ", dd, 0.3128f},
      {false, true, false, false, " \t\t\tDT_FIT.eq.TRUE ", 0.25f / (0.25f + 0.4f), 0.3849f},
      {false, false, true, false, " \t\t\tT_FIT.eq.TRUE ", 0.4f + 0.25f, 0.6504f},
      {false, false, false, true, " \t\t\tD_FIT.eq.TRUE ", 0.25f, 0.2497f},
      {false, true, false, true, " \t\t\tDT_FIT.eq.TRUE ", 0.25f / (0.25f + 0.4f), 0.3849f},
      {true, false, true, false, " \t\t\tDD_FIT.eq.TRUE ", dd, 0.3128f},
  };
  meas.sza = 60.0f;
  // A bright surface: the fixture's 0.65 of downward irradiance under a sun
  // of cosine 0.5 needs one.
  for (int j = 1; j <= models::grid_points; ++j) albedo.spec_albedo(j) = 0.3f;
  meas.dd_meas(1) = 0.3128f;
  meas.dt_meas(1) = 0.3849f;
  meas.trans_tot(1) = 0.6504f;
  meas.trans_dif(1) = 0.2497f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    steer("diffuse = 0.25\ndirect = 0.4");
    settings.dd_fit = c.dd;
    settings.dt_fit = c.dt;
    settings.t_fit = c.t;
    settings.d_fit = c.d;
    run();
    EXPECT_EQ(results.n_iter(1), 0);  // each measurement matches its own mode only
    EXPECT_EQ(results.calc_par(1), static_cast<float>(c.calc));
    EXPECT_EQ(results.meas_par, c.meas);
    ASSERT_EQ(console.size(), 6u);
    EXPECT_EQ(console[4], c.line);
    EXPECT_EQ(log[1], records::list_record({"dd_fit,dt_fit,t_fit,d_fit:", c.dd, c.dt, c.t, c.d}));
  }
}

TEST_F(GsFit, NoModeAcceptsTheStartingK) {
  write_control("diffuse = 0.25");
  settings.d_fit = false;
  meas.trans_dif(1) = 0.1f;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt0"}));
  ASSERT_EQ(console.size(), 7u);
  EXPECT_EQ(console[4], " Specify fit parameter: ");
  EXPECT_EQ(console[5], " DD_FIT or DT_FIT or T_FIT or D_FIT should be true");
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.meas_par, 0.0f);
  EXPECT_EQ(results.calc_par(1), 0.0f);
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
}

TEST_F(GsFit, MieOnlyRunsTheOpticalPropertiesAndTheSpectralStep) {
  write_control("");
  settings.mie_only = true;
  meas.lam_ang(1) = 3000.0f;
  modes.lam(2) = 3000.0f / 10000.0f;  // a grid point at the fit wavelength
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.aot_mfrsr(1), 0.3f);
  EXPECT_EQ(results.ssa_mfrsr(1), 0.92f);
  EXPECT_EQ(results.asym(1), 0.7f);
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
  EXPECT_EQ(results.calc_par(1), 0.5f);  // not set
  EXPECT_EQ(results.meas_par, 0.6f);
  EXPECT_EQ(results.e_dir_ray(1), fit::no_reference);
  for (int j = 1; j <= 12; ++j) {
    EXPECT_EQ(results.aot_lam(j), j == 2 ? 0.3f : 0.0f) << j;
    EXPECT_EQ(results.ssa_lam(j), j == 2 ? 0.92f : 0.0f) << j;
  }
  EXPECT_EQ(console.size(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{records::list_record({0.3f, 0.35f, 0.92f, 0.7f})}));
}

TEST_F(GsFit, LogFitStepsThroughTheLogarithms) {
  write_control("diffuse = 0.2632, 0.2328, 0.2090");
  settings.log_fit = true;
  const float m = 0.2088f;
  meas.trans_dif(1) = m;
  run();
  const float k_fit = std::exp(secant(std::log(0.2632f), std::log(k1), std::log(0.2328f), std::log(2 * k1), std::log(m)));
  const auto runs = read_trace();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[3].iIOR1, in_deck(k_fit));
  EXPECT_EQ(results.n_iter(1), 2);
  EXPECT_FLOAT_EQ(results.k_real(1), k_fit);
  EXPECT_FLOAT_EQ(results.jacobian_dd_k,
                  (std::log(0.2090f) - std::log(0.2632f)) / (std::log(k_fit) - std::log(k1)));
}

// What the fit itself puts into the decks: the measurement, the channel, the
// indices and the albedo interpolated to the fit wavelength, the King factor
// of the depolarization, the angle grids and the aerosol of the template rewrite.
TEST_F(GsFit, DecksCarryTheInterpolatedAndChannelValues) {
  for (int j = 1; j <= 12; ++j) {
    modes.refr_re1(j) = 1.30f + 0.05f * static_cast<float>(j - 1);  // 1.43 at 0.332 um
    modes.refr_im1(j) = 0.001f * static_cast<float>(j);             // 0.0036
    modes.refr_re2(j) = 1.5f;
    modes.refr_im2(j) = 0.01f * static_cast<float>(j);              // 0.036
    albedo.spec_albedo(j) = 0.01f * static_cast<float>(j);          // 0.036
  }
  modes.sigma1 = 1.6f;
  modes.Nc1 = 250.0f;
  meas.psurf = 1000.5;
  meas.deck_par3 = 0.125f;
  meas.vza = {5, 20, 35, 50, 65, 80};
  meas.phi = {10, 40, 70, 100, 130, 160, 190};
  const auto tmpl = test_double::default_template();
  auto template_line = [&](int n) { return pad(tmpl[n - 1], 90); };
  const std::string aerosol_line5 =
      pad("     1.60000     0.10000   250.00000     2.00000     1.00000     0.10000", 90);
  const std::string king = "1000.50 1.05092";  // (6 + 3*0.0295) / (6 - 7*0.0295)

  // Optical properties only: "flat.in" is left as deck 1.
  write_control("");
  settings.mie_only = true;
  run();
  EXPECT_EQ(console[1], "1000.50");
  EXPECT_FLOAT_EQ(results.n_real(1), 0.5f * (1.43f + 1.5f));
  EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (0.0036f + 0.036f));
  std::vector<std::string> deck1 = {
      " 0.3000E+00 0.7000E+00 0.1250E+00 0.3000E+00 0.2500E-03 0.3320000",
      pad(" 4", 90),
      " 0.1430E+01 0.3600E-02 0.1500E+01 0.3600E-01",
      pad("     0.05000    15.00000     0.05000    15.00000", 90),
      aerosol_line5,
      king,
  };
  for (int n = 7; n <= 15; ++n) deck1.push_back(template_line(n));
  deck1.push_back(" -1  4  1");
  deck1.push_back(" 1  0.036");
  for (int n = 18; n <= 24; ++n) deck1.push_back(template_line(n));
  EXPECT_EQ(read_lines("flat.in"), deck1);

  // A whole fit: "flat.in" ends as the aerosol-free deck, which keeps deck 2's lines.
  steer("diffuse = 0.25");
  settings.mie_only = false;
  meas.trans_dif(1) = 0.25f;
  run();
  ASSERT_EQ(results.outcome, fit::FitOutcome::success);
  const auto deck = read_lines("flat.in");
  ASSERT_EQ(deck.size(), 24u);
  EXPECT_EQ(deck[0], " 0.0000E+00 0.7000E+00 0.1250E+00 0.3000E+00 0.2500E-03 0.3320000");
  EXPECT_EQ(deck[2], pad(deck1[2], 90));
  EXPECT_EQ(deck[4], aerosol_line5);
  EXPECT_EQ(deck[5], pad(king, 90));
  EXPECT_EQ(deck[11], pad("  0.50000E+00  0.10000E-01  0.10000E-03", 90));
  EXPECT_EQ(deck[12], pad("  0.88113E+01", 90));
  EXPECT_EQ(deck[15], pad(" 20  3  1", 90));
  EXPECT_EQ(deck[16], pad(" 1  0.036", 90));
  EXPECT_EQ(deck[18], pad(" 30.000", 90));
  EXPECT_EQ(deck[21], pad(".T.      5.0    80.0    15.0    10.0   190.0    30.0", 90));
  for (int n : {7, 11, 14, 15, 18, 20, 21, 23, 24}) EXPECT_EQ(deck[n - 1], template_line(n)) << n;

  // One mode: the template, the decks and "aerosol.phs" (8 header lines) follow.
  steer("");
  settings.mie_only = true;
  settings.n_refr = 2;
  run();
  const auto one_mode = read_lines("flat.in");
  EXPECT_EQ(one_mode[1], pad(" 2", 90));
  EXPECT_EQ(one_mode[4], pad("     1.60000     0.10000", 90));
  EXPECT_EQ(results.ssa_mfrsr(1), std::stof(records::write_record("(f7.4)", {1.0f - 20.0f * in_deck(0.0036f)})));
}

// The diffuse-to-direct-normal ratio takes the cosine in single precision
// (pi = 3.1415927) and the product and quotient in double: at 35.5 degrees a
// double-precision cosine, or single-precision arithmetic, gives another float.
TEST_F(GsFit, DiffuseDirectRatioUsesTheSinglePrecisionCosine) {
  meas.sza = 35.5f;
  settings.d_fit = false;
  settings.dd_fit = true;
  write_control("diffuse = 0.2632\ndirect = 0.4321");
  const float mu0 = std::cos(3.1415927f * 35.5f / 180.0f);
  const float dd = static_cast<float>(static_cast<double>(0.2632f) * mu0 / static_cast<double>(0.4321f));
  ASSERT_NE(dd, static_cast<float>(0.2632 * std::cos(3.141592653589793 * 35.5 / 180.0) / 0.4321));
  ASSERT_NE(dd, 0.2632f * mu0 / 0.4321f);
  meas.dd_meas(1) = 0.4959f;
  run();
  EXPECT_EQ(results.n_iter(1), 0);
  EXPECT_EQ(results.calc_par(1), dd);
  EXPECT_EQ(results.meas_par, 0.4959f);
}

struct LimitCase {
  const char* name;
  const char* control;
  float meas;
  float tol;
  int max_iter;
  int k_bound;  // max_k_real: 0 = 1.0; +1 = just above the first secant step; -1 = equal to it
  fit::FitOutcome outcome;
  int n_iter;
  std::size_t runs;
  bool unmoved = false;  // the search ended on an unmoved calculation
};

// The limits of the search, each at its edge: the tolerance (absolute first,
// relative in the iteration, both inclusive), the iteration limit, the upper
// bound of k (inclusive) and the 1e-6 test on an unmoved calculation (strict).
TEST_F(GsFit, EveryLimitAtItsEdge) {
  using O = fit::FitOutcome;
  const LimitCase cases[] = {
      {"first difference +tol", "diffuse = 0.5", 0.375f, 0.125f, 11, 0, O::success, 0, 3},
      {"first difference -tol", "diffuse = 0.25", 0.375f, 0.125f, 11, 0, O::success, 0, 3},
      {"first difference above tol", "diffuse = 0.5, 0.3749", 0.3749f, 0.125f, 11, 0, O::success, 1, 4},
      {"relative difference tol", "diffuse = 1.0, 0.5625", 0.5f, 0.125f, 11, 0, O::success, 1, 4},
      {"max_iter 1", "diffuse = 0.2632\nd0 = 0.15\nd1 = 0", 0.2088f, 0.001f, 1, 0, O::too_many_iterations, 2, 3},
      {"max_iter 3", "diffuse = 0.2632\nd0 = 0.15\nd1 = 0", 0.2088f, 0.001f, 3, 0, O::too_many_iterations, 4, 5},
      {"k_fit equal to max_k_real", "diffuse = 0.2632, 0.2328", 0.2088f, 0.001f, 11, -1, O::k_too_large, 1, 3},
      {"k_fit just below max_k_real", "diffuse = 0.2632, 0.2328, 0.2090", 0.2088f, 0.001f, 11, +1, O::success, 2, 5},
      {"calculation moved by 0.9e-6", "diffuse = 0.1000E-05, 0.1900E-05", 0.5f, 0.001f, 11, 0, O::success, 1, 4, true},
      {"calculation moved by 1.1e-6", "diffuse = 0.1000E-05, 0.2100E-05", 0.5f, 0.001f, 11, 0, O::k_too_large, 1, 3},
  };
  const float k_fit = secant(0.2632f, k1, 0.2328f, 2 * k1, 0.2088f);
  // A bright surface: a diffuse irradiance of 1.0 under a sun of cosine 0.87 needs one.
  for (int j = 1; j <= models::grid_points; ++j) albedo.spec_albedo(j) = 0.5f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results = fit::FitResults{};
    steer(c.control);
    meas.trans_dif(1) = c.meas;
    settings.tol = c.tol;
    settings.max_iter = c.max_iter;
    settings.max_k_real = c.k_bound == 0 ? 1.0f : c.k_bound < 0 ? k_fit : std::nextafter(k_fit, 1.0f);
    run();
    EXPECT_EQ(results.outcome, c.outcome);
    EXPECT_EQ(results.n_iter(1), c.n_iter);
    EXPECT_EQ(read_trace().size(), c.runs);
    if (c.unmoved) {
      // The search ends with the starting k.
      EXPECT_FLOAT_EQ(results.k_real(1), 0.5f * (k1 + k2));
      EXPECT_EQ(console[console.size() - 3], " INTERPOLATION: abscissa values equal:");
    }
  }
}

// With two fit wavelengths the grid points between them get the straight
// line through the two fitted values; the points outside get 0.
TEST_F(GsFit, SpectralStepInterpolatesBetweenTheFitWavelengths) {
  write_control("");
  settings.mie_only = true;
  meas.nlam = 2;
  meas.lam_ang(1) = 3200.0f;
  meas.lam_ang(2) = 3400.0f;
  meas.mfrsr_aot(2) = 0.4f;
  modes.lam(4) = 0.33f;
  modes.lam(5) = 0.34f;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "mie"}));
  EXPECT_EQ(results.aot_lam(3), 0.3f);  // 0.32 um
  EXPECT_NEAR(results.aot_lam(4), 0.35f, 1e-6f);
  EXPECT_EQ(results.aot_lam(5), 0.4f);
  EXPECT_EQ(results.ssa_lam(4), 0.92f);
  for (int j : {1, 2, 6, 12}) {
    EXPECT_EQ(results.aot_lam(j), 0.0f) << j;
    EXPECT_EQ(results.ssa_lam(j), 0.0f) << j;
  }
}

TEST_F(GsFit, RejectsShapesItCannotHold) {
  meas.nlam = 4;
  EXPECT_THROW(run(), std::invalid_argument);
  meas.nlam = 1;
  meas.phi.pop_back();  // 6 azimuths against arrays of 7
  EXPECT_THROW(run(), std::invalid_argument);
}

TEST_F(GsFit, AerosolPhsIsReadAfterEveryTrial) {
  // Removed before the trial run and not written again by it: the read fails.
  write_control("diffuse = 0.2632, 0.2328, 0.2090\nomit_phs = 3");
  meas.trans_dif(1) = 0.2088f;
  EXPECT_THROW(run(), records::io_error);
}

TEST_F(GsFit, TwoFitWavelengths) {
  meas.nlam = 2;
  meas.lam_ang(2) = 3400.0f;
  meas.mfrsr_aot(2) = 0.4f;
  meas.trans_dif(1) = meas.trans_dif(2) = 0.2504f;
  modes.lam(3) = 3200.0f / 10000.0f;  // grid points at both fit wavelengths
  modes.lam(4) = 3400.0f / 10000.0f;
  meas.lam_ang(1) = 3200.0f;
  write_control("d0 = 0.25\nd1 = 0\nray_diffuse = 0.2");
  run();
  const auto runs = read_trace();
  EXPECT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt0", "mie", "rt", "rt0"}));
  EXPECT_EQ(runs[4].aot, 0.4f);
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.aot_lam(3), 0.3f);
  EXPECT_EQ(results.aot_lam(4), 0.4f);
  EXPECT_EQ(results.aot_lam(5), 0.0f);
  EXPECT_EQ(results.ssa_lam(4), 0.92f);
  EXPECT_FLOAT_EQ(radiances.rad_rayl(2, 6, 7), static_cast<float>(2e-4 * (6 + 70)));
  EXPECT_FLOAT_EQ(radiances.ratio(2, 1, 1), static_cast<float>(11e-4) / static_cast<float>(22e-4));

  // A failure at the second wavelength marks the first one failed too.
  results = fit::FitResults{};
  steer("d0 = 0.25\nd1 = 0\nomit_result = 3");
  run();
  EXPECT_EQ(results.outcome, fit::FitOutcome::missing_result_file);
  EXPECT_EQ(results.k_real(1), fit::k_failed);
  EXPECT_EQ(results.ssa_mfrsr(1), fit::no_ssa);
  EXPECT_EQ(results.asym(1), fit::no_ssa);
  EXPECT_EQ(results.k_real(2), fit::k_failed);
}

}  // namespace
