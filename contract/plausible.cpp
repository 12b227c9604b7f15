#include "contract/plausible.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "contract/files.hpp"
#include "contract/layouts.hpp"

namespace contract {

namespace {

// The widths of the fixed-layout records.
constexpr std::size_t irradiance_width = IrradianceLine::width;
constexpr std::size_t radiance_width = RadianceLine::width;
constexpr std::size_t extinction_width = PhsExtinctionLine::width;
constexpr std::size_t albedo_width = PhsAlbedoLine::width;
constexpr int result_irradiance_line = IrradianceLine::line;
constexpr int result_first_radiance_line = RadianceLine::first_line;

// The header label of the wavelength [um] that our outside program writes on
// line 2 of its result file and of "aerosol.phs".
constexpr std::string_view wavelength_label = ResultWavelengthLine::label;
static_assert(ResultWavelengthLine::line == PhsWavelengthLine::line);
constexpr int wavelength_line = ResultWavelengthLine::line;

// The solar disc at the mean distance of the sun: 6.8e-5 sr.
constexpr double solar_disc_sr = 6.8e-5;
// Half a unit in the fourth significant digit, relative, at its worst.
constexpr double four_digits = 5e-4;
// exp(-x) of a slant optical depth x above this is below the smallest normal float.
constexpr double underflow_slant_tau = 87.0;

std::string where(const std::string& file, long line) { return file + ":" + std::to_string(line) + ": "; }

std::string number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}
// The files' single-precision values, shown as they were read.
std::string number(float v) { return number(double(v)); }

std::vector<std::string> read_lines(const std::string& file, std::size_t at_most) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; lines.size() < at_most && std::getline(in, l);) lines.push_back(std::move(l));
  return lines;
}

// A record of a fixed layout `width` characters wide: shorter is a cut
// field, anything but blanks past it a record that runs on.
std::optional<std::string> width_fault(const std::string& file, long line, const std::string& record,
                                       std::size_t width, const char* what) {
  if (record.size() < width)
    return where(file, line) + "the " + what + " record is " + std::to_string(record.size()) +
           " characters long, its layout " + std::to_string(width) + ": a field is cut";
  if (record.find_first_not_of(' ', width) != std::string::npos)
    return where(file, line) + "the " + what + " record runs on past column " + std::to_string(width) +
           " of its layout";
  return std::nullopt;
}

std::optional<std::string> too_few_lines(const std::string& file, std::size_t have, std::size_t need) {
  if (have >= need) return std::nullopt;
  return where(file, static_cast<long>(have) + 1) + "the file ends after " + std::to_string(have) +
         " lines; its layout has " + std::to_string(need);
}

// The wavelength of header line 2 against the deck's (f10.7 in the file).
std::optional<std::string> wavelength_fault(const std::string& file, const std::string& record, float wl_um) {
  if (record.rfind(wavelength_label, 0) != 0)
    return where(file, wavelength_line) + "no wavelength (\"" + std::string(wavelength_label) +
           "\") in the header: the run's wavelength is unknown";
  const char* text = record.c_str() + wavelength_label.size();
  char* end = nullptr;
  const double wl = std::strtod(text, &end);
  if (end == text || !std::isfinite(wl))
    return where(file, wavelength_line) + "the wavelength of the header cannot be read";
  if (std::fabs(wl - double(wl_um)) > 1e-6)
    return where(file, wavelength_line) + "the run was made at " + number(wl) + " um, the deck asks for " +
           number(wl_um) + " um";
  return std::nullopt;
}

// Half a unit in the last of the four significant digits of "e13.4" at v > 0.
double e13_4_rounding(double v) { return 0.5e-4 * std::pow(10.0, std::floor(std::log10(v)) + 1.0); }

}  // namespace

std::optional<std::string> result_file_fault(const std::string& file, int nvza, int nphi, const RunDeck& deck) {
  const std::size_t need = static_cast<std::size_t>(result_first_radiance_line - 1 + nvza * nphi);
  const std::vector<std::string> lines = read_lines(file, need);
  if (auto why = too_few_lines(file, lines.size(), need)) return why;
  if (auto why = wavelength_fault(file, lines[wavelength_line - 1], deck.wl_um)) return why;
  const std::string& irr = lines[result_irradiance_line - 1];
  if (auto why = width_fault(file, result_irradiance_line, irr, irradiance_width, "irradiance")) return why;
  for (std::size_t n = result_first_radiance_line; n <= need; ++n)
    if (auto why = width_fault(file, static_cast<long>(n), lines[n - 1], radiance_width, "radiance")) return why;
  // The cosine of the solar zenith angle the run was made for.
  const float mu0 = IrradianceLine::read_cosine(irr);
  if (!std::isfinite(mu0) || std::fabs(double(mu0) - deck.mu0) > e13_4_rounding(deck.mu0) + 1e-5)
    return where(file, result_irradiance_line) + "the run was made for the cosine of the solar zenith angle " +
           number(mu0) + ", the deck's is " + number(deck.mu0);
  return std::nullopt;
}

std::optional<std::string> implausible_value(const RtResult& r, const std::string& file, const RunDeck& deck) {
  const std::string at11 = where(file, result_irradiance_line);
  const double mu0 = deck.mu0;
  if (r.e_dir < 0.0f) return at11 + "the direct irradiance " + number(r.e_dir) + " is negative";
  const double e_dir = double(r.e_dir), e_dif = double(r.e_dif);
  if (e_dir > mu0 * (1 + four_digits))
    return at11 + "the direct irradiance " + number(r.e_dir) + " exceeds the beam's own " + number(mu0);
  const double slant = (double(deck.aerosol_tau) + double(deck.rayleigh_tau)) / mu0;
  if (r.e_dir == 0.0f && slant < underflow_slant_tau)
    return at11 + "the direct irradiance is 0 through a slant optical depth of " + number(slant);
  if (r.e_dif < 0.0f) return at11 + "the diffuse irradiance " + number(r.e_dif) + " is negative";
  if (r.e_dif == 0.0f && deck.aerosol_tau + deck.rayleigh_tau > 0.0f)
    return at11 + "the diffuse irradiance is 0 under a scattering optical depth of " +
           number(double(deck.aerosol_tau) + double(deck.rayleigh_tau));
  const double albedo = std::clamp(double(deck.albedo) + 5e-4, 0.0, 0.999);
  const double most = mu0 / (1 - albedo);
  if (e_dir + e_dif > most * (1 + four_digits))
    return at11 + "the downward irradiance " + number(e_dir + e_dif) +
           " exceeds what a beam of " + number(mu0) + " over a surface of albedo " + number(deck.albedo) +
           " can give (" + number(most) + ")";
  const double brightest = 1.0 / solar_disc_sr;
  for (int a = 1; a <= r.nphi; ++a)
    for (int v = 1; v <= r.nvza; ++v) {
      const float rad = r.rad(v, a);
      const long line = result_first_radiance_line + (a - 1) * r.nvza + (v - 1);
      if (rad < 0.0f) return where(file, line) + "the radiance " + number(rad) + " is negative";
      if (double(rad) > brightest)
        return where(file, line) + "the radiance " + number(rad) + " exceeds that of the solar disc (" +
               number(brightest) + ")";
    }
  return std::nullopt;
}

std::optional<std::string> phs_file_fault(int n_refr, float wl_um) {
  const std::string file = phs_file;
  const int head = phs_header_lines(n_refr);
  const std::size_t need = static_cast<std::size_t>(head + 3);
  const std::vector<std::string> lines = read_lines(file, need);
  if (auto why = too_few_lines(file, lines.size(), need)) return why;
  if (auto why = wavelength_fault(file, lines[wavelength_line - 1], wl_um)) return why;
  if (auto why = width_fault(file, head + 1, lines[head], extinction_width, "extinction")) return why;
  return width_fault(file, head + 3, lines[head + 2], albedo_width, "albedo");
}

std::optional<std::string> implausible_value(const PhsValues& v, int n_refr, bool with_asymmetry) {
  const int head = phs_header_lines(n_refr);
  if (!(v.ext > 0.0f))
    return where(phs_file, head + 1) + "the aerosol extinction " + number(v.ext) + " is not positive";
  if (v.ssa < 0.0f || v.ssa > 1.0f)
    return where(phs_file, head + 3) + "the single-scattering albedo " + number(v.ssa) + " lies outside 0 .. 1";
  if (with_asymmetry && (v.asym < -1.0f || v.asym > 1.0f))
    return where(phs_file, head + 3) + "the asymmetry parameter " + number(v.asym) + " lies outside -1 .. 1";
  return std::nullopt;
}

}  // namespace contract
