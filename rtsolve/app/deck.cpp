#include "rtsolve/app/deck.hpp"

#include <cctype>
#include <initializer_list>
#include <span>

#include "contract/layouts.hpp"
#include "records/records.hpp"

namespace rtsolve::app {

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '!') break;  // a comment runs to the end of the line
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

namespace {

// Reads the deck line by line: every line is consumed exactly once, either
// skipped or read free-form through the formatting layer with as many targets
// as the line must hold.
class LineReader {
 public:
  LineReader(const std::filesystem::path& path, Deck& deck)
      : in_(records::InputFile::open_old(path)), deck_(deck) {}

  int line() const { return line_; }
  const std::string& text() const { return deck_.line(line_); }
  std::size_t field_count() const { return fields_of(text()).size(); }
  bool blank() const { return field_count() == 0; }

  // Moves to line n (skipping the lines before it) without consuming it.
  void go_to(int n) {
    while (line_ + 1 < n) skip();
    current_ = n;
  }
  // Reads `targets` from the current line, which must hold at least that many
  // values; the rest of the line is skipped.
  void read(std::initializer_list<records::Target> targets, const char* what) {
    const int n = current_;
    if (field_count_of(n) < targets.size())
      fail(n, "expected " + std::to_string(targets.size()) + " values (" + what + "), found " +
                  std::to_string(field_count_of(n)));
    const auto r = in_.read_list(targets);
    if (!r) fail(n, r.reason.empty() ? std::string("cannot read the line") : r.reason);
    line_ = n;
  }
  // The same for a line the retrieval writes with a fixed layout: a negative
  // value in an E field fills the field and runs into the value before it
  // ("0.3000E+00-0.2000E-03"), which free-form reading cannot split. Such a
  // line is read by the columns of `layout` instead.
  void read_columns_if_joined(std::string_view layout, std::initializer_list<records::Target> targets,
                              const char* what) {
    const int n = current_;
    if (field_count_of(n) >= targets.size()) return read(targets, what);
    try {
      records::read_fields(layout, std::span<const records::Target>(targets.begin(), targets.size()),
                           {deck_.line(n)});
    } catch (const records::io_error& e) {
      fail(n, "expected " + std::to_string(targets.size()) + " values (" + what + "): " + e.reason());
    }
    skip();
  }
  void skip() {
    in_.skip_lines(1);
    ++line_;
  }
  std::size_t field_count_of(int n) const { return fields_of(deck_.line(n)).size(); }
  bool blank_line(int n) const { return field_count_of(n) == 0; }
  [[noreturn]] void fail(int n, const std::string& reason) const {
    throw records::io_error(deck_.file, n, reason);
  }

 private:
  records::InputFile in_;
  Deck& deck_;
  int line_ = 0;     // lines consumed
  int current_ = 0;  // the line being read
};

bool parse_logical(std::string t, bool& v) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!t.empty() && t.front() == '.') t.erase(0, 1);
  if (t.empty()) return false;
  if (t.front() == 'T') {
    v = true;
    return true;
  }
  if (t.front() == 'F') {
    v = false;
    return true;
  }
  return false;
}

}  // namespace

Deck read_deck(const std::filesystem::path& path) {
  Deck d;
  d.file = path.filename().string();
  // First pass: the 24 lines as text (blank lines and value counts decide how
  // each is read in the second pass).
  {
    std::optional<records::InputFile> in;
    try {
      in.emplace(records::InputFile::open_old(path));
    } catch (const records::io_error& e) {
      throw records::io_error(d.file, 0, e.reason());
    }
    for (int n = 1; n <= deck_lines; ++n) {
      try {
        d.text[n - 1] = in->read_line();
      } catch (const records::io_error&) {
        throw records::io_error(d.file, n, "the deck ends after " + std::to_string(n - 1) +
                                       " lines; it must have " + std::to_string(deck_lines));
      }
    }
  }

  LineReader r(path, d);
  auto require = [&](int n, bool ok, const std::string& reason) {
    if (!ok) r.fail(n, reason);
  };

  // Line 1: optical depths, columns, wavelength.
  r.go_to(1);
  r.read_columns_if_joined(
      contract::DeckHeadLine::format, {d.aod, d.tau_rayleigh, d.spare, d.ozone_atmcm, d.no2_atmcm, d.wavelength_um},
      "aerosol and Rayleigh optical depth, spare, ozone and NO2 columns, wavelength");
  require(1, d.wavelength_um > 0.0, "the wavelength must be positive");
  require(1, d.aod >= 0.0 && d.tau_rayleigh >= 0.0, "an optical depth is negative");

  // Line 2: number of refractive indices.
  r.go_to(2);
  r.read({d.n_refr}, "number of refractive indices");
  require(2, d.n_refr == 2 || d.n_refr == 4,
          "the number of refractive indices must be 2 or 4, not " + std::to_string(d.n_refr));
  const int nmodes = d.n_refr / 2;
  d.modes.resize(nmodes);

  // Line 3: real and imaginary index per mode.
  r.go_to(3);
  if (nmodes == 1) {
    r.read({d.modes[0].m.re, d.modes[0].m.im}, "real and imaginary index");
  } else {
    r.read({d.modes[0].m.re, d.modes[0].m.im, d.modes[1].m.re, d.modes[1].m.im},
           "real and imaginary index of each mode");
  }
  for (const DeckMode& m : d.modes) {
    require(3, m.m.re > 0.0, "the real index must be positive");
    require(3, m.m.im >= 0.0, "the imaginary index must not be negative (positive absorbs)");
  }

  // Line 4: radius range per mode.
  r.go_to(4);
  if (nmodes == 1) {
    r.read({d.modes[0].rmin_um, d.modes[0].rmax_um}, "radius range");
  } else {
    r.read({d.modes[0].rmin_um, d.modes[0].rmax_um, d.modes[1].rmin_um, d.modes[1].rmax_um},
           "radius range of each mode");
  }
  for (const DeckMode& m : d.modes) {
    require(4, m.rmin_um > 0.0 && m.rmax_um > 0.0, "a radius must be positive");
    require(4, m.rmax_um > m.rmin_um, "the radius range is empty");
  }

  // Line 5: sigma, median radius and concentration per mode (one mode: the
  // concentration may be left out).
  r.go_to(5);
  if (nmodes == 1) {
    if (r.field_count_of(5) >= 3)
      r.read({d.modes[0].sigma, d.modes[0].rmean_um, d.modes[0].nc},
             "sigma, median radius, concentration");
    else
      r.read({d.modes[0].sigma, d.modes[0].rmean_um}, "sigma and median radius");
  } else {
    r.read({d.modes[0].sigma, d.modes[0].rmean_um, d.modes[0].nc, d.modes[1].sigma,
            d.modes[1].rmean_um, d.modes[1].nc},
           "sigma, median radius and concentration of each mode");
  }
  bool any = false;
  for (const DeckMode& m : d.modes) {
    require(5, m.sigma > 1.0, "sigma must exceed 1 (a mode of zero width)");
    require(5, m.rmean_um > 0.0, "the median radius must be positive");
    require(5, m.nc >= 0.0, "a number concentration is negative");
    any = any || m.nc > 0.0;
  }
  require(5, any, "no aerosol: every number concentration is 0");

  // Line 6: surface pressure and King factor.
  r.go_to(6);
  if (!r.blank_line(6)) {
    double p = 0.0, king = 0.0;
    r.read({p, king}, "surface pressure and King factor");
    require(6, p > 0.0, "the surface pressure must be positive");
    require(6, king >= 1.0, "the King factor must be at least 1");
    d.psurf_hpa = p;
    d.king_factor = king;
  }

  // Line 7: Mie quadrature (any leading part of it may be given).
  r.go_to(7);
  switch (std::min<std::size_t>(r.field_count_of(7), 3)) {
    case 0: break;
    case 1: r.read({d.quadrature.resolution}, "quadrature density"); break;
    case 2:
      r.read({d.quadrature.resolution, d.quadrature.panel_nodes},
             "quadrature density, nodes per panel");
      break;
    default:
      r.read({d.quadrature.resolution, d.quadrature.panel_nodes, d.quadrature.k_floor},
             "quadrature density, nodes per panel, imaginary-index floor");
  }
  require(7, d.quadrature.resolution > 0.0, "the quadrature density must be positive");
  require(7, d.quadrature.panel_nodes >= 2 && d.quadrature.panel_nodes <= 64,
          "the nodes per panel must be 2 to 64");
  require(7, d.quadrature.k_floor > 0.0, "the imaginary-index floor must be positive");

  // Line 8: number of Legendre moments.
  r.go_to(8);
  if (!r.blank_line(8)) r.read({d.n_moments}, "number of Legendre moments");
  require(8, d.n_moments >= 1 && d.n_moments <= 2000, "the number of moments must be 1 to 2000");

  // Lines 12 and 13: gas absorption coefficients.
  r.go_to(12);
  if (!r.blank_line(12)) {
    std::array<double, 3> c{};
    r.read({c[0], c[1], c[2]}, "ozone coefficients c0 c1 c2");
    d.ozone_coef = c;
  }
  r.go_to(13);
  if (!r.blank_line(13)) {
    double c = 0.0;
    r.read({c}, "NO2 coefficient");
    d.no2_coef = c;
  }

  // Line 14: validation override "ssa g".
  r.go_to(14);
  if (!r.blank_line(14)) {
    HgOverride hg;
    r.read({hg.ssa, hg.g}, "single-scattering albedo and asymmetry parameter");
    require(14, hg.ssa >= 0.0 && hg.ssa <= 1.0, "the albedo must lie in 0..1");
    require(14, hg.g > -1.0 && hg.g < 1.0, "the asymmetry parameter must lie in (-1, 1)");
    d.hg = hg;
  }

  // Line 16: run kind.
  r.go_to(16);
  {
    int a = 0, b = 0, c = 0;
    switch (std::min<std::size_t>(r.field_count_of(16), 3)) {
      case 0: r.fail(16, "expected the run kind (an integer)");
      case 1: r.read({a}, "run kind"); d.run = {a}; break;
      case 2: r.read({a, b}, "run kind"); d.run = {a, b}; break;
      default: r.read({a, b, c}, "run kind"); d.run = {a, b, c};
    }
  }

  // Line 17: number of albedos and the albedo.
  r.go_to(17);
  if (!r.blank_line(17)) {
    int n = 0;
    double a = 0.0;
    r.read({n, a}, "number of albedos and albedo");
    require(17, a >= 0.0 && a <= 1.0, "the albedo must lie in 0..1");
    d.n_albedo = n;
    d.albedo = a;
  }

  // Line 19: solar zenith angle.
  r.go_to(19);
  if (!r.blank_line(19)) {
    double sza = 0.0;
    r.read({sza}, "solar zenith angle");
    require(19, sza >= 0.0 && sza < 90.0, "the solar zenith angle must lie in 0..90 degrees");
    d.sza_deg = sza;
  }

  // Line 22: radiance flag and view grids.
  r.go_to(22);
  if (!r.blank_line(22)) {
    std::string flag;
    ViewGrid v;
    r.read({records::Target(flag, 8), v.vza_first, v.vza_last, v.vza_step, v.phi_first,
            v.phi_last, v.phi_step},
           "radiance flag, view zenith and azimuth grids");
    const auto f = fields_of(flag);
    require(22, !f.empty() && parse_logical(f.front(), v.radiances),
            "the radiance flag must be a logical (.T. or .F.)");
    d.view = v;
  }
  return d;
}

}  // namespace rtsolve::app
