#include "rtsolve/app/mie_cache.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace rtsolve::app {

namespace {

// Changes whenever the Mie code could give other figures for the same inputs
// or the layout below changes.
constexpr const char* cache_version = "rtsolve.x cache 2\n";

// Layout of a cache file (both files):
//   "rtsolve.x cache 2\n"
//   "key <n>\n", the n bytes of the key, "\n"
//   "values <count>\n", count doubles as 8 bytes each in the machine's own
//   byte order, "\n"
//   "end\n"
// Keys and values are exact binary images: a file is compared and read with
// memcmp and memcpy, no number is formatted or parsed. The files never leave
// the working directory of one measurement on one machine, so the byte order
// is the machine's.
std::string header(const std::string& key) {
  return std::string(cache_version) + "key " + std::to_string(key.size()) + "\n" + key + "\n";
}

void append(std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }

// The key of the Mie figures: every Mie input, exactly.
std::string key_of(const MieRun& run) {
  std::string k = "mie optics\n";
  append(k, run.wavelength_um);
  append(k, run.settings.resolution);
  append(k, run.settings.panel_nodes);
  append(k, run.settings.k_floor);
  append(k, static_cast<double>(run.modes.size()));
  for (const mie::LognormalMode& m : run.modes)
    for (double v : {m.m.re, m.m.im, m.rmin_um, m.rmax_um, m.sigma, m.rmean_um, m.nc}) append(k, v);
  return k;
}

constexpr std::size_t optics_fields = 6;

void append_optics(std::vector<double>& v, const mie::ModeOptics& o) {
  for (double x : {o.ext, o.sca, o.abs, o.ssa, o.g, o.area}) v.push_back(x);
}

mie::ModeOptics optics_at(const std::vector<double>& v, std::size_t at) {
  mie::ModeOptics o;
  o.ext = v[at];
  o.sca = v[at + 1];
  o.abs = v[at + 2];
  o.ssa = v[at + 3];
  o.g = v[at + 4];
  o.area = v[at + 5];
  return o;
}

// Writes text to file under a temporary name, then renames it.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (!written || !closed) {
    std::filesystem::remove(tmp, ec);
    return;
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return std::nullopt;
  std::string all;
  char buf[16384];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) all.append(buf, n);
  const bool bad = std::ferror(in) != 0;
  std::fclose(in);
  if (bad) return std::nullopt;
  return all;
}

std::optional<std::vector<double>> read_cached_values(const std::filesystem::path& file,
                                                      const std::string& key) {
  const auto text = read_file_bytes(file);
  if (!text) return std::nullopt;
  const std::string head = header(key);
  if (text->size() < head.size() || text->compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t at = head.size();
  const std::string label = "values ";
  if (text->compare(at, label.size(), label) != 0) return std::nullopt;
  at += label.size();
  const std::size_t eol = text->find('\n', at);
  if (eol == std::string::npos || eol == at || eol - at > 9) return std::nullopt;
  std::size_t count = 0;
  for (std::size_t i = at; i < eol; ++i) {
    const char c = (*text)[i];
    if (c < '0' || c > '9') return std::nullopt;
    count = 10 * count + static_cast<std::size_t>(c - '0');
  }
  at = eol + 1;
  const std::string tail = "\nend\n";
  if (text->size() != at + count * sizeof(double) + tail.size() ||
      text->compare(at + count * sizeof(double), tail.size(), tail) != 0)
    return std::nullopt;
  std::vector<double> v(count);
  if (count > 0) std::memcpy(v.data(), text->data() + at, count * sizeof(double));
  return v;
}

void write_cached_values(const std::filesystem::path& file, const std::string& key,
                         const std::vector<double>& values) {
  std::string text = header(key) + "values " + std::to_string(values.size()) + "\n";
  for (double v : values) append(text, v);
  text += "\nend\n";
  replace_file(file, text);
}

std::optional<mie::LognormalOptics> read_mie_cache(const MieRun& run,
                                                   const std::filesystem::path& dir) {
  const auto v = read_cached_values(dir / mie_cache_file, key_of(run));
  if (!v || v->size() != 2 + optics_fields * (1 + run.modes.size())) return std::nullopt;
  mie::LognormalOptics o;
  o.radius_nodes = static_cast<int>((*v)[0]);
  o.max_terms = static_cast<int>((*v)[1]);
  o.total = optics_at(*v, 2);
  for (std::size_t q = 0; q < run.modes.size(); ++q) o.modes.push_back(optics_at(*v, 2 + optics_fields * (1 + q)));
  return o;
}

void write_mie_cache(const MieRun& run, const std::filesystem::path& dir) {
  std::vector<double> v{static_cast<double>(run.optics.radius_nodes),
                        static_cast<double>(run.optics.max_terms)};
  append_optics(v, run.optics.total);
  for (const mie::ModeOptics& m : run.optics.modes) append_optics(v, m);
  write_cached_values(dir / mie_cache_file, key_of(run), v);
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
