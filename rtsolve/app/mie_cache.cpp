#include "rtsolve/app/mie_cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace rtsolve::app {

namespace {

// Changes whenever the Mie code could give other figures for the same inputs.
constexpr const char* cache_version = "rtsolve.x Mie cache 1";

// Doubles as exact hexadecimal floating-point text.
std::string hex(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// The key: every Mie input, exactly.
std::string key_of(const MieRun& run) {
  std::string k = "wavelength " + hex(run.wavelength_um) + "\n";
  k += "quadrature " + hex(run.settings.resolution) + " " +
       std::to_string(run.settings.panel_nodes) + " " + hex(run.settings.k_floor) + "\n";
  for (const mie::LognormalMode& m : run.modes) {
    k += "mode " + hex(m.m.re) + " " + hex(m.m.im) + " " + hex(m.rmin_um) + " " +
         hex(m.rmax_um) + " " + hex(m.sigma) + " " + hex(m.rmean_um) + " " + hex(m.nc) + "\n";
  }
  return k;
}

std::string optics_line(const mie::ModeOptics& o) {
  return hex(o.ext) + " " + hex(o.sca) + " " + hex(o.abs) + " " + hex(o.ssa) + " " + hex(o.g) +
         " " + hex(o.area) + "\n";
}

bool parse_optics(const std::string& line, mie::ModeOptics& o) {
  std::istringstream in(line);
  std::string f[6];
  for (auto& s : f)
    if (!(in >> s)) return false;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(f[i].c_str(), &end);
    if (end == f[i].c_str() || *end != '\0') return false;
  }
  o.ext = v[0];
  o.sca = v[1];
  o.abs = v[2];
  o.ssa = v[3];
  o.g = v[4];
  o.area = v[5];
  return true;
}

// Writes text to file under a temporary name, then renames it.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

std::optional<std::string> slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

std::optional<mie::LognormalOptics> read_mie_cache(const MieRun& run,
                                                   const std::filesystem::path& dir) {
  const auto all = slurp(dir / mie_cache_file);
  if (!all) return std::nullopt;
  const std::string& text = *all;
  const std::string head = std::string(cache_version) + "\n" + key_of(run);
  if (text.compare(0, head.size(), head) != 0) return std::nullopt;
  std::istringstream rest(text.substr(head.size()));
  mie::LognormalOptics o;
  std::string line;
  if (!std::getline(rest, line)) return std::nullopt;
  {
    std::istringstream counts(line);
    std::string label;
    if (!(counts >> label >> o.radius_nodes >> o.max_terms) || label != "counts") return std::nullopt;
  }
  if (!std::getline(rest, line) || !parse_optics(line, o.total)) return std::nullopt;
  o.modes.resize(run.modes.size());
  for (mie::ModeOptics& m : o.modes)
    if (!std::getline(rest, line) || !parse_optics(line, m)) return std::nullopt;
  if (!std::getline(rest, line) || line != "end") return std::nullopt;
  return o;
}

std::optional<std::vector<double>> read_cached_values(const std::filesystem::path& file,
                                                      const std::string& key) {
  const auto text = slurp(file);
  if (!text) return std::nullopt;
  const std::string head = std::string(cache_version) + "\n" + std::to_string(key.size()) + "\n" + key;
  if (text->compare(0, head.size(), head) != 0) return std::nullopt;
  std::istringstream in(text->substr(head.size()));
  std::size_t n = 0;
  std::string label;
  if (!(in >> label >> n) || label != "values") return std::nullopt;
  std::vector<double> v(n);
  for (double& x : v) {
    std::string f;
    if (!(in >> f)) return std::nullopt;
    char* end = nullptr;
    x = std::strtod(f.c_str(), &end);
    if (end == f.c_str() || *end != '\0') return std::nullopt;
  }
  if (!(in >> label) || label != "end") return std::nullopt;
  return v;
}

void write_cached_values(const std::filesystem::path& file, const std::string& key,
                         const std::vector<double>& values) {
  std::string text = std::string(cache_version) + "\n" + std::to_string(key.size()) + "\n" + key;
  text += "values " + std::to_string(values.size()) + "\n";
  for (double v : values) text += hex(v) + "\n";
  text += "end\n";
  replace_file(file, text);
}

void write_mie_cache(const MieRun& run, const std::filesystem::path& dir) {
  std::string text = std::string(cache_version) + "\n" + key_of(run);
  text += "counts " + std::to_string(run.optics.radius_nodes) + " " +
          std::to_string(run.optics.max_terms) + "\n";
  text += optics_line(run.optics.total);
  for (const mie::ModeOptics& m : run.optics.modes) text += optics_line(m);
  text += "end\n";
  replace_file(dir / mie_cache_file, text);
}

BulkMie cached_bulk_mie(const Deck& deck, const std::filesystem::path& dir) {
  BulkMie b;
  MieRun& run = b.run;
  run.wavelength_um = deck.wavelength_um;
  run.modes = deck_modes(deck);
  run.settings = deck_mie_settings(deck, false);
  run.angular = false;
  if (auto cached = read_mie_cache(run, dir)) {
    run.optics = std::move(*cached);
    return b;
  }
  run.optics = mie::lognormal_optics(run.modes, run.wavelength_um, run.settings);
  b.fresh = true;
  return b;
}

}  // namespace rtsolve::app
