// The variant program's fit against the test double: where it differs from
// the retrieval program's fit (absolute test, no upper bound of k, the
// impossible-k mark 13, no re-read of "aerosol.phs" inside the iteration) and
// its diagnostic lines and log records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit/tests/fit_fixture.hpp"
#include "records/records.hpp"
#include "variant/var_fit.hpp"

namespace {

using namespace fit_fixture;
using records::list_record;

class VarFit : public FitFixture<fit::CommonSettings, fit::CommonResults> {
 protected:
  void SetUp() override {
    FitFixture::SetUp();
    // The variant driver fits the total transmittance to within 0.004.
    settings.d_fit = false;
    settings.t_fit = true;
    settings.tol = 0.004f;
  }

  void run() {
    capture([&](records::OutputFile& log_file) {
      variant::gs_fit(settings, channel, meas, modes, albedo, results, radiances, log_file);
    });
  }
};

TEST_F(VarFit, DiagnosticLinesOfAFitConvergedInTheFirstIteration) {
  write_control("direct = 0.1\ndiffuse = 0.2632, 0.2100\nray_direct = 0.625\nray_diffuse = 0.2");
  meas.trans_tot(1) = 0.31f;
  run();

  const float calc0 = 0.1f + 0.2632f, calc1 = 0.1f + 0.21f;
  const float slope = (calc1 - calc0) / (2 * k1 - k1);
  const double mu0 = std::cos(3.1415927f * 30.0f / 180.0f);
  const std::string name = pad("rtsolve.s30.0.bot", 40);
  const std::vector<std::string> expected = {
      " Gauss-Seidel code starts",
      "1013.25",
      " NO MIE CALCULATIONS AT 440NM",
      " Calculation of the aerosol extintion coefficient at   440 nm completed",
      list_record({"qext440", -999.999f}),
      list_record({3320.0f, 0.5f, 0.7f, 0.0295f}),
      " open flat.in_aer440",
      "",
      list_record({"MIE CALCULATIONS COMPLETED AT WAVELENGTH  ", wl_um}),
      "",
      " read in the aerosol extintion coefficient fromaerosol.phs              ",
      list_record({wl_um, 0.35f}),
      list_record({"I ", 1, "TAU AER ", 0.3f, " OMEGA", 0.92f}),
      " write phase.out",
      "",
      list_record({"COMPUTE RADIANCES AT WAVELENGTH ", wl_um}),
      "",
      " initial flux: SZA name is correct   " + name,
      " continue calculating initial DD ratio:",
      " " + name,
      list_record({"RAD_AER ", 0.0011f}),
      list_record({"E_DIR_AER,E_DIF_AER,  DD  AT ", wl_um}),
      list_record({0.1f, 0.2632f, static_cast<double>(0.2632f) / static_cast<double>(0.1f) / mu0}),
      list_record({"calc with initial refr index completed at ", wl_um}),
      " \t\t\tT_FIT.eq.TRUE ",
      " calc_old(i),meas_par, calc_par /meas_par   ",
      list_record({calc0, 0.31f, calc0 / 0.31f}),
      "",
      list_record({"calc completed with refr index k= ", k1}),
      " n_iter,n, \tk, \tcalc_par, meas_par: ",
      list_record({0, 1.45f, k1, calc0, 0.31f}),
      "",
      "                       T_FIT.eq.TRUE ",
      list_record({"calc completed with refr index k= ", 2 * k1}),
      list_record({1, 1.45f, 2 * k1, calc1, 0.31f, slope}),
      list_record({wl_um, 0.35f, 0.84f}),
      list_record({"RAD_NOAER", 0.0022f}),
      list_record({"e_dir_ray,e_dif_ray at ", wl_um}),
      list_record({0.625f, 0.2f}),
      " RT CALCULATIONS COMPLETED SUCCESSFULLY",
  };
  EXPECT_EQ(console, expected);
  EXPECT_EQ(log, (std::vector<std::string>{
                     " dd_fit,dt_fit,t_fit,d_fit: F F T F",
                     list_record({"sza=", 30.0f}),
                     "         n_iter,   n, \tk, calc_par, meas_par,  SSA",
                     list_record({0, 1.45f, k1, calc0, 0.31f, 0.92f}),
                     list_record({1, 1.45f, 2 * k1, calc1, 0.31f, slope}),
                 }));

  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt", "rt0"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 1);
  EXPECT_EQ(results.k_real(1), 2 * k1);
  EXPECT_EQ(results.ssa_mfrsr(1), 0.84f);  // read after the last trial, not run A's 0.92
  EXPECT_EQ(results.calc_par(1), calc1);
  EXPECT_FLOAT_EQ(results.e_dir_ratio(1), 0.1f / 0.625f);
}

TEST_F(VarFit, SecantStepAboveOneIsIteratedOn) {
  write_control("direct = 1e-30\ndiffuse = 0.2632, 0.2631, 0.0510");
  meas.trans_tot(1) = 0.05f;
  run();
  const float k_fit = secant(0.2632f, k1, 0.2631f, 2 * k1, 0.05f);
  ASSERT_GT(k_fit, 1.0f);
  const auto runs = read_trace();
  ASSERT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt", "rt", "rt0"}));
  EXPECT_EQ(runs[3].iIOR1, in_deck(k_fit));
  EXPECT_EQ(runs[3].iIOR2, in_deck(k_fit));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.n_iter(1), 2);
  EXPECT_FLOAT_EQ(results.k_real(1), k_fit);
}

TEST_F(VarFit, IterationTestsTheAbsoluteDifference) {
  // 0.053 against 0.05: 0.003 in absolute terms, 6 % in relative ones.
  write_control("direct = 1e-30\ndiffuse = 0.2632, 0.0530");
  meas.trans_tot(1) = 0.05f;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie", "rt", "rt", "rt0"}));
  EXPECT_EQ(results.n_iter(1), 1);
  EXPECT_FLOAT_EQ(results.rel_diff(1), 0.053f - 0.05f);
  EXPECT_EQ(results.k_real(1), 2 * k1);
}

TEST_F(VarFit, ImpossibleKIsMarked13) {
  write_control("direct = 1e-30\ndiffuse = 0.2632, 0.2328, 0.2700");
  meas.trans_tot(1) = 0.30f;
  run();
  const auto runs = read_trace();
  ASSERT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt", "rt"}));
  EXPECT_EQ(runs[3].iIOR1, 0.0f);
  EXPECT_EQ(results.outcome, fit::FitOutcome::impossible_k);
  expect_failed(variant::impossible_k_mark);
  EXPECT_EQ(console[console.size() - 2], list_record({13, 0.0f, 0.27f, 0.30f}));
  const std::vector<std::string> tail(log.end() - 5, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      " !! k fit is impossible !!",
                      " n_iter(i),iIOR1_new,calc_new(i),meas_par   ",
                      list_record({2, 0.0f, 0.27f, 0.30f}),
                      " Exit k iterations unsuccessfully",
                      " !!! k fit is impossible!!! ",
                  }));
}

TEST_F(VarFit, AerosolPhsIsNotReadInsideTheIteration) {
  // The first trial leaves no "aerosol.phs"; only the last one is read.
  write_control("direct = 1e-30\ndiffuse = 0.2632, 0.2328, 0.2090\nomit_phs = 3");
  meas.trans_tot(1) = 0.2088f;
  run();
  const auto runs = read_trace();
  ASSERT_EQ(kinds(runs), (Kinds{"mie", "rt", "rt", "rt", "rt0"}));
  EXPECT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(results.ssa_mfrsr(1), std::stof(records::write_record("(f7.4)", {1.0f - 20.0f * runs[3].iIOR1})));
}

struct VarFailureCase {
  const char* name;
  const char* control;
  std::size_t runs;
  int n_iter;
  fit::FitOutcome outcome;
};

// Every exit of the variant ends in the common block; a missing result file
// is reported on both streams first, and run B's diagnostics of the opened
// file are not written when it cannot be opened.
TEST_F(VarFit, EveryFailureEndsInTheCommonBlock) {
  using O = fit::FitOutcome;
  const VarFailureCase cases[] = {
      {"missing after run B", "omit_result = 1", 2, 5, O::missing_result_file},
      {"missing after an iteration", "diffuse = 0.2632, 0.2328\nomit_result = 3", 4, 2, O::missing_result_file},
      {"missing after run D", "diffuse = 0.2090\nomit_result = 2", 3, 0, O::missing_result_file},
      {"eleven trials", "diffuse = 0.2632\nd0 = 0.15\nd1 = 0", 13, 12, O::too_many_iterations},
  };
  const std::string message = " can not open file: " + pad("rtsolve.s30.0.bot", 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results = fit::CommonResults{};
    radiances = fit::Radiances(6, 7);
    SetUp();
    steer(("direct = 1e-30\n" + std::string(c.control)).c_str());
    meas.trans_tot(1) = 0.2088f;
    run();
    EXPECT_EQ(read_trace().size(), c.runs);
    EXPECT_EQ(results.outcome, c.outcome);
    expect_failed(c.n_iter);
    ASSERT_GE(console.size(), 7u);
    ASSERT_GE(log.size(), 2u);
    if (c.outcome == O::missing_result_file) {
      EXPECT_EQ(console[console.size() - 5], message);
      EXPECT_EQ(log[log.size() - 2], message);
    } else {
      EXPECT_EQ(log[log.size() - 2].substr(0, 12), list_record({11}));  // the last trial's record
    }
    if (c.runs == 2) {
      EXPECT_EQ(console[console.size() - 6], "");
      EXPECT_EQ(console[console.size() - 7], list_record({"COMPUTE RADIANCES AT WAVELENGTH ", wl_um}));
      EXPECT_EQ(log.size(), 2u);
    }
  }
}

// The spectral step prints every grid point between the first and the last
// fit wavelength with its two interpolated values, after the last wavelength.
TEST_F(VarFit, SpectralStepPrintsEveryPointInRange) {
  write_control("");
  settings.mie_only = true;
  meas.nlam = 2;
  meas.lam_ang(1) = 3200.0f;
  meas.lam_ang(2) = 3400.0f;
  meas.mfrsr_aot(2) = 0.4f;
  modes.lam(4) = 0.33f;
  modes.lam(5) = 0.34f;
  run();
  const float x1 = 3200.0f / 10000.0f, x2 = 3400.0f / 10000.0f;
  const float aot = 0.3f + ((0.33f - x1) * (0.4f - 0.3f)) / (x2 - x1);
  ASSERT_GE(console.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(console.end() - 3, console.end()),
            (std::vector<std::string>{list_record({modes.lam(3), 0.3f, 0.92f}), list_record({0.33f, aot, 0.92f}),
                                      list_record({0.34f, 0.4f, 0.92f})}));
  EXPECT_EQ(console[console.size() - 4], list_record({"I ", 2, "TAU AER ", 0.4f, " OMEGA", 0.92f}));
}

TEST_F(VarFit, MieOnlyStillWritesTheOpticalPropertiesLines) {
  write_control("");
  settings.mie_only = true;
  run();
  EXPECT_EQ(kinds(read_trace()), (Kinds{"mie"}));
  ASSERT_EQ(console.size(), 13u);
  EXPECT_EQ(console[12], list_record({"I ", 1, "TAU AER ", 0.3f, " OMEGA", 0.92f}));
  EXPECT_TRUE(log.empty());
}

}  // namespace
