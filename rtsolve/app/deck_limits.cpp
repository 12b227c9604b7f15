#include "rtsolve/app/deck_limits.hpp"
#include "contract/files.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

namespace rtsolve::app {

namespace {

// The shortest text of a value for the messages.
std::string text(double v) {
  std::ostringstream s;
  s.precision(7);
  s << v;
  return s.str();
}

// True when lo <= v <= hi (false for NaN).
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Angles first, first + step, ... up to last, as the run counts them.
long angle_count(double first, double last, double step) {
  if (!(step > 0) || !(last >= first)) return 1;  // the run itself rejects such a grid
  const double n = std::floor((last - first) / step + 1e-6) + 1;
  return n < 1e9 ? static_cast<long>(n) : 1000000000L;
}

// Largest and smallest of c0 + c1 t + c2 t^2 over the temperature range.
void polynomial_range(const std::array<double, 3>& c, double& lo, double& hi) {
  auto at = [&](double t) { return c[0] + c[1] * t + c[2] * t * t; };
  lo = std::min(at(limits::temperature_min_c), at(limits::temperature_max_c));
  hi = std::max(at(limits::temperature_min_c), at(limits::temperature_max_c));
  if (c[2] != 0) {
    const double t = -c[1] / (2 * c[2]);
    if (t > limits::temperature_min_c && t < limits::temperature_max_c) {
      lo = std::min(lo, at(t));
      hi = std::max(hi, at(t));
    }
  }
}

}  // namespace

void check_deck_limits(const Deck& deck, const std::filesystem::path& dir) {
  auto fail = [&](int line, const std::string& reason) { throw records::io_error(deck.file, line, reason); };
  auto range = [](double lo, double hi) { return text(lo) + ".." + text(hi); };

  // Line 1.
  if (!within(deck.wavelength_um, limits::wavelength_min_um, limits::wavelength_max_um))
    fail(1, "the wavelength must lie in " + range(limits::wavelength_min_um, limits::wavelength_max_um) +
                " um, not " + text(deck.wavelength_um));
  if (!within(deck.aod, 0.0, limits::aerosol_tau_max))
    fail(1, "the aerosol optical depth must lie in " + range(0.0, limits::aerosol_tau_max) + ", not " +
                text(deck.aod));
  if (!within(deck.tau_rayleigh, 0.0, limits::rayleigh_tau_max))
    fail(1, "the Rayleigh optical depth must lie in " + range(0.0, limits::rayleigh_tau_max) + ", not " +
                text(deck.tau_rayleigh));

  // Line 3 and 4, per mode.
  for (std::size_t i = 0; i < deck.modes.size(); ++i) {
    const DeckMode& m = deck.modes[i];
    const std::string mode = deck.modes.size() > 1 ? " of mode " + std::to_string(i + 1) : "";
    if (!within(m.m.re, limits::real_index_min, limits::real_index_max))
      fail(3, "the real index" + mode + " must lie in " + range(limits::real_index_min, limits::real_index_max) +
                  ", not " + text(m.m.re));
    if (!within(m.m.im, 0.0, limits::imag_index_max))
      fail(3, "the imaginary index" + mode + " must lie in " + range(0.0, limits::imag_index_max) + ", not " +
                  text(m.m.im));
    if (!(m.rmin_um >= limits::radius_min_um))
      fail(4, "the smallest radius" + mode + " must be at least " + text(limits::radius_min_um) + " um, not " +
                  text(m.rmin_um));
    const double x = 2 * std::numbers::pi * m.rmax_um / deck.wavelength_um;
    if (!(x <= limits::size_parameter_max))
      fail(4, "the size parameter 2 pi rmax / wavelength" + mode + " must not exceed " +
                  text(limits::size_parameter_max) + ", not " + text(x));
  }

  // Line 7: the Mie quadrature (line 8, the number of moments, costs nothing:
  // no moments are computed).
  if (!within(deck.quadrature.resolution, limits::node_density_min, limits::node_density_max))
    fail(7, "the quadrature density must lie in " + range(limits::node_density_min, limits::node_density_max) +
                ", not " + text(deck.quadrature.resolution));
  if (!within(deck.quadrature.k_floor, limits::k_floor_min, limits::k_floor_max))
    fail(7, "the imaginary-index floor must lie in " + range(limits::k_floor_min, limits::k_floor_max) +
                ", not " + text(deck.quadrature.k_floor));

  if (deck.mie_only()) return;

  // Lines 12 and 13 with the columns of line 1 (a negative column is the
  // run's to reject, with its own message).
  if (deck.ozone_coef && deck.ozone_atmcm >= 0) {
    double lo = 0, hi = 0;
    polynomial_range(*deck.ozone_coef, lo, hi);
    if (!(lo >= 0 && deck.ozone_atmcm * hi <= limits::gas_tau_max))
      fail(12, "the ozone absorption optical depth must lie in " + range(0.0, limits::gas_tau_max) + " from " +
                   text(limits::temperature_min_c) + " to " + text(limits::temperature_max_c) +
                   " deg C; the coefficients give " + text(deck.ozone_atmcm * lo) + " to " +
                   text(deck.ozone_atmcm * hi));
  }
  if (deck.no2_coef && deck.no2_atmcm >= 0) {
    const double tau = deck.no2_atmcm * *deck.no2_coef;
    if (!(*deck.no2_coef >= 0 && tau <= limits::gas_tau_max))
      fail(13, "the NO2 absorption optical depth must lie in " + range(0.0, limits::gas_tau_max) + ", not " +
                   text(tau));
  }

  // Line 16: the streams (odd counts with the run's own message).
  const int streams = deck.streams();
  if (streams % 2 != 0)
    fail(16, "the number of streams must be even and at least 2, not " + std::to_string(streams));
  if (streams > limits::streams_max)
    fail(16, "the number of streams must not exceed " + std::to_string(limits::streams_max) + ", not " +
                 std::to_string(streams));

  // Line 22: the view directions.
  if (deck.view && deck.view->radiances) {
    const ViewGrid& v = *deck.view;
    const long n = angle_count(v.vza_first, v.vza_last, v.vza_step) * angle_count(v.phi_first, v.phi_last, v.phi_step);
    if (n > limits::view_directions_max)
      fail(22, "at most " + std::to_string(limits::view_directions_max) +
                   " view directions (view zenith angles x azimuths), not " + std::to_string(n));
  }

  // The layers: one record per level in "pressure.prf".
  std::ifstream prf(dir / contract::pressure_profile);
  int levels = 0;
  for (std::string l; std::getline(prf, l);)
    if (l.find_first_not_of(" \t\r") != std::string::npos && ++levels > limits::levels_max)
      throw records::io_error(contract::pressure_profile, levels,
                      "more than " + std::to_string(limits::levels_max) + " levels (" +
                          std::to_string(limits::levels_max - 1) + " layers)");
}

}  // namespace rtsolve::app
