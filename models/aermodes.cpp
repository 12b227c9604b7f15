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

}  // namespace

AerosolModes aermodes(const InversionAerosol& inv) {
  AerosolModes m;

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

  // Refractive index on the grid: the 440-nm value everywhere, both modes alike.
  for (int i = 1; i <= grid_points; ++i) {
    m.refr_re1(i) = inv.rr440;
    m.refr_im1(i) = inv.ri440;
    m.refr_re2(i) = m.refr_re1(i);
    m.refr_im2(i) = m.refr_im1(i);
  }

  records::console().list({"get_aeronet < "});
  return m;
}

}  // namespace models
