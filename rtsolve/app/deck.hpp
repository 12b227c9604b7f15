// The input deck "flat.in" of rtsolve.x: 24 lines, numbers in free form.
// rtsolve/README.md documents every line; the struct below holds their values.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "rtsolve/mie/sphere.hpp"

namespace rtsolve::app {

inline constexpr int deck_lines = 24;

// Unreadable or inconsistent input is thrown as records::io_error(file, line,
// reason): main prints "rtsolve.x: <file>:<line>: <reason>" and exits with
// status 1. line is 0 when no line is involved (a missing file). A file that
// cannot be written is no fault of the input: writing_outputs turns its
// io_error into a failure of the run (status 2, the same message).
template <class Write>
void writing_outputs(Write&& write) {
  try {
    write();
  } catch (const records::io_error& e) {
    throw std::runtime_error(e.what());
  }
}

struct DeckMode {
  mie::RefractiveIndex m;         // line 3: real, imaginary (positive absorbs)
  double rmin_um = 0.0;           // line 4: radius range [um]
  double rmax_um = 0.0;
  double sigma = 0.0;             // line 5: geometric standard deviation
  double rmean_um = 0.0;          //         number median radius [um]
  double nc = 1.0;                //         number concentration (1 when omitted, one mode)
};

// Line 7: the Mie radius quadrature.
struct MieQuadratureLine {
  double resolution = 1.0;  // node density factor
  int panel_nodes = 8;      // Gauss-Legendre nodes per panel in ln r
  double k_floor = 5e-4;    // smallest imaginary index the ripple spacing assumes
};

// Line 14: the Henyey-Greenstein aerosol of the validation runs.
struct HgOverride {
  double ssa = 0.0;
  double g = 0.0;
};

// Line 22: radiances and their view-zenith and azimuth grids [deg].
struct ViewGrid {
  bool radiances = false;
  double vza_first = 0.0, vza_last = 0.0, vza_step = 0.0;
  double phi_first = 0.0, phi_last = 0.0, phi_step = 0.0;
};

struct Deck {
  std::string file;                          // name used in messages
  std::array<std::string, deck_lines> text;  // every line as read (index 0 = line 1)

  // Line 1.
  double aod = 0.0;              // aerosol optical depth
  double tau_rayleigh = 0.0;     // Rayleigh optical depth
  double spare = 0.0;            // not used
  double ozone_atmcm = 0.0;      // ozone column [atm-cm]
  double no2_atmcm = 0.0;        // NO2 column [atm-cm]
  double wavelength_um = 0.0;    // [um]
  // Line 2: 2 (one mode) or 4 (two modes).
  int n_refr = 0;
  // Lines 3 to 5: one entry per mode.
  std::vector<DeckMode> modes;
  // Line 6: surface pressure [hPa] and King factor of air (absent when blank).
  std::optional<double> psurf_hpa;
  std::optional<double> king_factor;
  // Line 7: Mie quadrature; line 8: the moment count of older templates
  // (checked, not used: rtsolve.x writes no moments).
  MieQuadratureLine quadrature;
  int n_moments = 64;
  // Line 12: ozone absorption coefficient per atm-cm, c0 + c1 t + c2 t^2 (t in
  // degrees Celsius); line 13: NO2 absorption coefficient per atm-cm.
  std::optional<std::array<double, 3>> ozone_coef;
  std::optional<double> no2_coef;
  // Line 14: validation override (blank: Mie aerosol).
  std::optional<HgOverride> hg;
  // Line 16: run kind; the first integer <= 0 asks for the aerosol optics only,
  // a positive one for radiative transfer with that many streams. The other
  // integers of the line (the system writes three) are kept for the solver.
  std::vector<int> run;
  // Line 17: number of surface albedos and the Lambertian albedo.
  std::optional<int> n_albedo;
  std::optional<double> albedo;
  // Line 19: solar zenith angle [deg].
  std::optional<double> sza_deg;
  // Line 22.
  std::optional<ViewGrid> view;

  bool mie_only() const { return run.front() <= 0; }
  int streams() const { return run.front(); }
  // Lines 9-11, 15, 18, 20, 21 and 23 are the solver's settings; it reads them
  // from `text` (blank: its defaults). Line 24 is a free title.
  const std::string& line(int n) const { return text.at(static_cast<std::size_t>(n - 1)); }
};

// Reads and checks a deck. Throws records::io_error naming the line for a missing file,
// fewer than 24 lines, a value that does not parse, too few values, and for
// values no run can use: n_refr other than 2 or 4, a wavelength <= 0, a real
// index <= 0, a negative imaginary index, a radius <= 0 or an empty radius
// range, sigma <= 1 (zero width), a median radius <= 0, a negative number
// concentration or none above 0, a bad quadrature or moment count.
Deck read_deck(const std::filesystem::path& path);

// Splits a line into its free-form fields (separated by blanks, tabs or commas);
// '!' starts a comment that runs to the end of the line.
std::vector<std::string> fields_of(const std::string& line);

}  // namespace rtsolve::app
