// The bounds of what the fit takes from the outside program's files: each
// bound met exactly (as the files' four digits round it) passes, the next
// representable step beyond it does not.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "contract/plausible.hpp"
#include "records/records.hpp"
#include "tests/double/workdir.hpp"

namespace {

using test_double::write_lines;

const contract::RunDeck deck{0.70710677, 0.3321f, 0.05f, 0.3f, 0.51f};

std::vector<std::string> result_text(double cosine, const std::string& wavelength_line) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 10; ++n) lines.push_back(n == 2 ? wavelength_line : "header");
  lines.push_back(records::write_record("(4e13.4)", {cosine, 0.3, 0.2, 0.1}));
  lines.push_back("");
  lines.push_back("");
  for (int n = 0; n < 2 * 3; ++n)
    lines.push_back(records::write_record("(f6.2,f6.1,f6.2,f7.2,2e11.4)", {1.0f, 0.0f, 0.5f, 0.0f, 1e-3f, 0.0f}));
  return lines;
}

std::string wavelength(float wl) { return records::write_record("(a,f10.7)", {"wavelength [um]:", wl}); }

TEST(ResultFileFault, TheRunMustBeTheDecksAndItsRecordsWhole) {
  test_double::WorkDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> text;
    const char* fault;  // start of the reason, nullptr: none
  };
  auto cut = [](std::vector<std::string> t, std::size_t line, std::size_t width) {
    t[line - 1].resize(width);
    return t;
  };
  auto extra = [](std::vector<std::string> t, std::size_t line, const std::string& tail) {
    t[line - 1] += tail;
    return t;
  };
  const auto good = result_text(deck.mu0, wavelength(0.3321f));
  const std::vector<Case> cases{
      {"as written", good, nullptr},
      {"trailing blanks", extra(good, 11, "   "), nullptr},
      {"cosine 0.7069, 2 units of its last digit off", result_text(0.7069, wavelength(0.3321f)),
       "r.bot:11: the run was made for the cosine"},
      {"cosine of 45.1 deg", result_text(std::cos(45.1 * M_PI / 180), wavelength(0.3321f)),
       "r.bot:11: the run was made for the cosine"},
      {"another wavelength", result_text(deck.mu0, wavelength(0.3320f)), "r.bot:2: the run was made at 0.332 um"},
      {"no wavelength", result_text(deck.mu0, "header"), "r.bot:2: no wavelength"},
      {"line 11 cut", cut(good, 11, 51), "r.bot:11: the irradiance record is 51 characters long"},
      {"line 11 runs on", extra(good, 11, "1"), "r.bot:11: the irradiance record runs on past column 52"},
      {"a radiance line cut", cut(good, 16, 46), "r.bot:16: the radiance record is 46 characters long"},
      {"a line missing", cut(std::vector<std::string>(good.begin(), good.end() - 1), 1, 6),
       "r.bot:19: the file ends after 18 lines; its layout has 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lines("r.bot", c.text);
    const auto fault = contract::result_file_fault("r.bot", 2, 3, deck);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
      ASSERT_TRUE(fault.has_value());
      EXPECT_EQ(fault->rfind(c.fault, 0), 0u) << *fault;
    }
  }
}

TEST(ImplausibleValue, IrradiancesAndRadiancesAtTheirBounds) {
  // Upper bounds: mu0 for the direct beam; mu0 / (1 - 0.0505) for the
  // downward total at albedo 0.05 (the deck's three decimals); the solar
  // disc's radiance 1 / 6.8e-5 sr. Four significant digits round by 5e-4.
  const float mu0 = static_cast<float>(deck.mu0);
  const float total_max = static_cast<float>(deck.mu0 / (1 - 0.0505) * (1 + 5e-4));
  struct Case {
    const char* what;
    float e_dir, e_dif, rad;
    float aerosol_tau;
    bool plausible;
  };
  const Case cases[] = {
      {"typical", 0.3f, 0.2f, 1e-3f, 0.3f, true},
      {"direct at the beam, rounded up", 0.7074f, 0.03f, 1e-3f, 0.3f, true},
      {"direct beyond the beam", 0.7075f, 0.03f, 1e-3f, 0.3f, false},
      {"direct negative", -1e-30f, 0.2f, 1e-3f, 0.3f, false},
      {"direct 0 through a slant depth of 87", 0.0f, 0.2f, 1e-3f, 87.0f * mu0 - 0.51f + 1e-3f, true},
      {"direct 0 through a slant depth below 87", 0.0f, 0.2f, 1e-3f, 87.0f * mu0 - 0.51f - 1e-3f, false},
      {"diffuse 0", 0.3f, 0.0f, 1e-3f, 0.3f, false},
      {"total at its bound", 0.3f, std::nextafter(total_max - 0.3f, 0.0f), 1e-3f, 0.3f, true},
      {"total beyond its bound", 0.3f, std::nextafter(total_max - 0.3f, 1.0f) + 1e-6f, 1e-3f, 0.3f, false},
      {"radiance 0", 0.3f, 0.2f, 0.0f, 0.3f, true},
      {"radiance of the solar disc", 0.3f, 0.2f, 14705.0f, 0.3f, true},
      {"radiance beyond it", 0.3f, 0.2f, 14706.0f, 0.3f, false},
      {"radiance negative", 0.3f, 0.2f, -1e-30f, 0.3f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    contract::RtResult r;
    r.e_dir = c.e_dir;
    r.e_dif = c.e_dif;
    r.nvza = 2;
    r.nphi = 3;
    r.radiance.assign(6, 1e-3f);
    r.radiance[4] = c.rad;
    contract::RunDeck d = deck;
    d.aerosol_tau = c.aerosol_tau;
    const auto why = contract::implausible_value(r, "r.bot", d);
    EXPECT_EQ(!why.has_value(), c.plausible) << why.value_or("");
  }
}

TEST(ImplausibleValue, AerosolPropertiesAtTheirBounds) {
  struct Case {
    float ext, ssa, asym;
    bool with_asymmetry, plausible;
  };
  const Case cases[] = {
      {1e-30f, 0.0f, -1.0f, true, true},  {0.3f, 1.0f, 1.0f, true, true},
      {0.0f, 0.9f, 0.7f, true, false},    {-0.3f, 0.9f, 0.7f, true, false},
      {0.3f, 1.0001f, 0.7f, true, false}, {0.3f, -0.0001f, 0.7f, true, false},
      {0.3f, 0.9f, 1.0001f, true, false}, {0.3f, 0.9f, -1.0001f, true, false},
      {0.3f, 0.9f, 7.0f, false, true},  // the variant reads no asymmetry parameter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ext << " " << c.ssa << " " << c.asym);
    const auto why = contract::implausible_value(contract::PhsValues{c.ext, c.ssa, c.asym}, 4, c.with_asymmetry);
    EXPECT_EQ(!why.has_value(), c.plausible) << why.value_or("");
  }
}

}  // namespace
