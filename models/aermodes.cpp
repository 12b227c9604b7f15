// Lognormal size modes and UV refractive index from a sun-photometer
// inversion. Single precision throughout: float operands and the float
// overloads of exp and log, in the order the steps are written below.
#include "models/aermodes.hpp"

#include <cmath>

#include "records/records.hpp"

namespace models {

namespace {

// 3 / (4 pi) in single precision: volume concentration of a lognormal mode
// -> number concentration, V = (4 pi / 3) N r_n^3 exp(4.5 ln^2 sigma).
constexpr float three_over_four_pi = 0.238732f;

// Weight of the 440-nm index in the straight line through the 440 and 670 nm
// values: 1 / (0.67 - 0.44) um^-1.
constexpr float inv_visible_span = 4.347826f;

}  // namespace

AerosolModes aermodes(const AermodesSettings& settings, InversionAerosol& inv) {
  AerosolModes m;

  // Size model driven by the 440-nm optical thickness (urban-industrial
  // climatology); its values replace the inversion's in the caller's record.
  if (settings.model_size) {
    const float t = inv.tau440;
    inv.vf = 0.15f * t;
    inv.vc = 0.04f * t + 0.01f;
    inv.lnsf = 0.38f;
    inv.lnsc = 0.75f;
    inv.rvf = 0.11f * t + 0.12f;
    inv.rvc = 0.49f * t + 3.03f;
  }

  // Geometric standard deviations.
  m.sigma1 = std::exp(inv.lnsf);
  m.sigma2 = std::exp(inv.lnsc);

  // Number median radius from the volume median radius: r_n = r_v exp(-3 ln^2 sigma).
  m.rmean1 = std::exp(std::log(inv.rvf) - 3.0f * (inv.lnsf * inv.lnsf));
  m.rmean2 = std::exp(std::log(inv.rvc) - 3.0f * (inv.lnsc * inv.lnsc));

  // Number concentrations; the cube of the radius by two multiplications.
  const float cube1 = m.rmean1 * m.rmean1 * m.rmean1;
  const float cube2 = m.rmean2 * m.rmean2 * m.rmean2;
  m.Nc1 = std::exp(-4.5f * (inv.lnsf * inv.lnsf)) * (three_over_four_pi * inv.vf / cube1);
  m.Nc2 = std::exp(-4.5f * (inv.lnsc * inv.lnsc)) * (three_over_four_pi * inv.vc / cube2);

  // UV grid: 0.28 to 0.48 um by 0.02, then 0.50 um.
  for (int i = 1; i <= 11; ++i) {
    m.lam(i) = 0.28f + static_cast<float>(i - 1) * 0.02f;
  }
  m.lam(12) = 0.5f;

  // Refractive index on the grid: the 440-nm value everywhere, or the line
  // through the 440 and 670 nm values extrapolated into the UV.
  for (int i = 1; i <= grid_points; ++i) {
    if (settings.flat_index) {
      m.refr_re1(i) = inv.rr440;
      m.refr_im1(i) = inv.ri440;
    } else if (i < grid_points) {
      const float x = (0.67f - m.lam(i)) * inv_visible_span;
      m.refr_re1(i) = x * inv.rr440 + (1.0f - x) * inv.rr670;
      m.refr_im1(i) = x * inv.ri440 + (1.0f - x) * inv.ri670;
    } else {
      // 0.50 um: the same line with its weights written out.
      m.refr_re1(i) = 0.7391305f * inv.rr440 + 0.2608695f * inv.rr670;
      m.refr_im1(i) = 0.7391305f * inv.ri440 + 0.2608695f * inv.ri670;
    }
    m.refr_re2(i) = m.refr_re1(i);
    m.refr_im2(i) = m.refr_im1(i);
  }

  // Index model driven by the optical thickness: both modes alike.
  if (settings.model_index) {
    for (int i = 1; i <= grid_points; ++i) {
      const float re = inv.tau440 * -0.03f + 1.41f;
      m.refr_re1(i) = re;
      m.refr_re2(i) = re;
      m.refr_im1(i) = 0.003f;
      m.refr_im2(i) = 0.003f;
    }
  }

  // A fixed real index overrides both the inversion and the model.
  if (settings.fix_rr) {
    for (int i = 1; i <= grid_points; ++i) {
      m.refr_re1(i) = settings.rr_fixed;
      m.refr_re2(i) = settings.rr_fixed;
    }
  }

  records::console().list({"get_aeronet < "});
  return m;
}

}  // namespace models
