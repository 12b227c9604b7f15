// The fit's choices as data and its trace events, through run_fit itself:
// the events come in the order of the steps with the values of their step,
// and a choice changes the fit whatever trace reports it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit/fit_core.hpp"
#include "fit/tests/fit_fixture.hpp"

namespace {

using namespace fit_fixture;
namespace core = fit::core;

// Every event by name, and the search points as they were reported.
class RecordingTrace final : public core::FitTrace {
 public:
  std::vector<std::string> events;
  std::vector<core::SearchPoint> points;
  std::vector<core::AerosolProperties> properties;

  void template_rewritten(float, const fit::Measurement&, const fit::Channel&) override { add("template"); }
  void optical_properties_run_starts(float) override { add("mie_starts"); }
  void optical_properties_run_done(float) override { add("mie_done"); }
  void optical_properties_read(float, const core::AerosolProperties& p) override {
    add("mie_read");
    properties.push_back(p);
  }
  void channel_aerosol(int, float, float) override { add("channel"); }
  void radiance_run_starts(float) override { add("rt_starts"); }
  void first_result_opened(const std::string&) override { add("result_opened"); }
  void first_result_read(const contract::RtResult&, double, float) override { add("result_read"); }
  void first_calculation(float, float) override { add("first_calc"); }
  void starting_point(const core::SearchPoint& p) override {
    add("start");
    points.push_back(p);
  }
  void trial_calculated(std::string_view) override { add("trial_calc"); }
  void trial_evaluated(const core::SearchPoint& p, const core::SecantPoints&) override {
    add("trial");
    points.push_back(p);
  }
  void final_properties_read(float, const core::AerosolProperties& p) override {
    add("final_read");
    properties.push_back(p);
  }
  void aerosol_free_run_read(float, float, float, float) override { add("free_read"); }
  void spectral_point(float, float, float) override { add("spectral"); }

 private:
  void add(const char* name) { events.emplace_back(name); }
};

class FitCore : public FitFixture<fit::CommonSettings, fit::FitResults> {
 protected:
  core::FitChoices choices;  // the retrieval program's by default
  RecordingTrace trace;

  void run(core::SensitivityResults sensitivity) {
    capture([&](records::OutputFile& log_file) {
      core::run_fit(choices, trace, settings, channel, meas, modes, albedo, results, sensitivity, radiances,
                    log_file);
    });
  }
  void run() { run({&results.asym, &results.jacobian_dd_k}); }
};

TEST_F(FitCore, EventsComeInTheOrderOfTheStepsOfAFitWithOneTrial) {
  // Run B gives 0.26, the trial at 2 k1 converges on 0.25 (relative test).
  write_control("diffuse = 0.26, 0.25\ndirect = 0.5\nray_direct = 0.625\nray_diffuse = 0.2");
  meas.trans_dif(1) = 0.25f;
  meas.lam_ang(1) = 3000.0f;  // a grid point of lam: one spectral point
  run();

  ASSERT_EQ(results.outcome, fit::FitOutcome::success);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"template", "mie_starts", "mie_done", "mie_read", "channel",
                                                    "rt_starts", "result_opened", "result_read", "first_calc",
                                                    "start", "trial_calc", "trial", "final_read", "free_read",
                                                    "spectral"}));
  ASSERT_EQ(trace.points.size(), 2u);
  EXPECT_EQ(trace.points[0].n_iter, 0);
  EXPECT_EQ(trace.points[0].k, k1);
  EXPECT_EQ(trace.points[0].calc, 0.26f);
  EXPECT_EQ(trace.points[1].n_iter, 1);
  EXPECT_EQ(trace.points[1].k, 2 * k1);
  EXPECT_EQ(trace.points[1].calc, 0.25f);
  EXPECT_EQ(trace.points[1].meas, 0.25f);
}

TEST_F(FitCore, ReadingAerosolPhsAfterEveryTrialIsAChoice) {
  // The double's albedo is 1 - 20 k of the deck: a trial at 2 k1 changes it.
  const float ssa_start = 0.92f;  // k1 = 0.004
  const float ssa_trial = 0.84f;  // 2 k1
  for (const bool every_trial : {true, false}) {
    SCOPED_TRACE(every_trial ? "after every trial" : "after the search");
    steer("diffuse = 0.26, 0.25\ndirect = 0.5\nray_direct = 0.625\nray_diffuse = 0.2");
    meas.trans_dif(1) = 0.25f;
    choices.phs_after_every_trial = every_trial;
    trace = RecordingTrace{};
    run();
    ASSERT_EQ(trace.points.size(), 2u);
    EXPECT_FLOAT_EQ(trace.points[1].ssa, every_trial ? ssa_trial : ssa_start);
    // Once the search has ended the albedo is that of the final k either way.
    EXPECT_FLOAT_EQ(results.ssa_mfrsr(1), ssa_trial);
  }
}

TEST_F(FitCore, ChoicesThatReturnTheAsymmetryOrTheSensitivityNeedAPlaceForThem) {
  choices.asymmetry = true;
  choices.jacobian = false;
  EXPECT_THROW(run({nullptr, &results.jacobian_dd_k}), std::invalid_argument);
  choices.asymmetry = false;
  choices.jacobian = true;
  EXPECT_THROW(run({&results.asym, nullptr}), std::invalid_argument);
  EXPECT_TRUE(read_trace().empty());  // refused before any run
}

}  // namespace
