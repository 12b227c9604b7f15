// A stand-in for the outside radiative-transfer program, for tests only. It
// reads "flat.in" as the real program does, answers from a simple analytic
// model steered by "double.ctl", writes the files the fit reads in their
// layouts, and appends one line per run to "double.trace". See README.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "contract/decks.hpp"
#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "contract/result_name.hpp"
#include "records/records.hpp"

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ control file

class Control {
 public:
  Control() {
    std::ifstream in("double.ctl");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) throw std::runtime_error("double.ctl:" + std::to_string(n) + ": no '='");
      values_[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
  }

  bool has(const std::string& key) const { return values_.count(key) != 0; }

  std::string text(const std::string& key, const std::string& fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }

  double number(const std::string& key, double fallback) const {
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : std::stod(it->second);
  }

  // A list of numbers separated by blanks or commas; empty when absent.
  std::vector<double> list(const std::string& key) const {
    std::vector<double> out;
    const auto it = values_.find(key);
    if (it == values_.end()) return out;
    std::string text = it->second;
    for (char& c : text)
      if (c == ',') c = ' ';
    std::istringstream in(text);
    double v;
    while (in >> v) out.push_back(v);
    return out;
  }

  bool listed(const std::string& key, int n) const {
    for (const double v : list(key))
      if (static_cast<int>(v) == n) return true;
    return false;
  }

 private:
  static std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  }
  std::map<std::string, std::string> values_;
};

// ------------------------------------------------------------ the deck

struct Deck {
  float aot = 0, tau_ray = 0, wl_um = 0;
  int n_refr = 0;
  float index[4] = {0, 0, 0, 0};  // rIOR1, iIOR1, rIOR2, iIOR2
  int kind = 0;                   // first integer of line 16: <= 0 Mie only, > 0 radiative transfer
  float sza = 0;
  float vza_first = 0, vza_last = 0, vza_step = 0, phi_first = 0, phi_last = 0, phi_step = 0;
};

// Line `line_no` of the deck read by `read`.
template <class Read>
auto parse(const std::vector<std::string>& lines, int line_no, Read read) {
  try {
    return read(lines.at(line_no - 1));
  } catch (const std::exception& e) {
    throw std::runtime_error("flat.in line " + std::to_string(line_no) + ": " + e.what());
  }
}

Deck read_deck() {
  std::vector<std::string> lines;
  {
    auto in = records::InputFile::open_old(contract::deck_file);
    for (int n = 1; n <= 24; ++n) lines.push_back(in.read_line());
  }
  Deck d;
  using namespace contract;
  float spare = 0, ozone = 0, no2 = 0;
  parse(lines, DeckHeadLine::line, [&](const std::string& t) {
    DeckHeadLine::read(t, d.aot, d.tau_ray, spare, ozone, no2, d.wl_um);
    return 0;
  });
  d.n_refr = parse(lines, RefrCountLine::line, RefrCountLine::read);
  const IndexLine::Values index = parse(lines, IndexLine::line, IndexLine::read);
  d.index[0] = index.rIOR1;
  d.index[1] = index.iIOR1;
  d.index[2] = index.rIOR2;
  d.index[3] = index.iIOR2;
  d.kind = parse(lines, RunKindLine::line, RunKindLine::read).kind;
  if (d.kind > 0) {
    d.sza = parse(lines, SzaLine::line, SzaLine::read);
    const ViewGridLine::Values g = parse(lines, ViewGridLine::line, ViewGridLine::read);
    d.vza_first = g.vza_first;
    d.vza_last = g.vza_last;
    d.vza_step = g.vza_step;
    d.phi_first = g.phi_first;
    d.phi_last = g.phi_last;
    d.phi_step = g.phi_step;
    if (d.vza_step <= 0 || d.phi_step <= 0) throw std::runtime_error("flat.in line 22: angle step not positive");
  }
  return d;
}

int grid_count(float first, float last, float step) {
  return static_cast<int>(std::lround((last - first) / step)) + 1;
}

// ------------------------------------------------------------ the trace

struct History {
  int runs = 0;          // runs before this one
  int rt_runs = 0;       // radiative-transfer runs before this one
  int aerosol_rt = 0;    // radiative-transfer runs with aerosol before this one
};

History read_history() {
  History h;
  std::ifstream in("double.trace");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int run = 0, rt_run = 0;
    std::string kind;
    float index[4], aot = 0;
    fields >> run >> kind >> rt_run >> index[0] >> index[1] >> index[2] >> index[3] >> aot;
    ++h.runs;
    if (kind == "rt") {
      ++h.rt_runs;
      if (aot > 0) ++h.aerosol_rt;
    }
  }
  return h;
}

// ------------------------------------------------------------ outputs

// A record of the listed runs changed as "cut_record" says: its last
// "cut_chars" characters cut, or "append_chars" digits added at its end.
struct RecordChange {
  std::string which;  // irradiance, radiance, extinction, albedo; empty: none
  int cut = 0, append = 0;
  std::string apply(const std::string& what, std::string record) const {
    if (what != which) return record;
    record.resize(record.size() - std::min<std::size_t>(record.size(), static_cast<std::size_t>(cut)));
    record.append(static_cast<std::size_t>(append), '5');
    return record;
  }
};

void write_lines(const std::string& name, const std::vector<std::string>& lines) {
  std::ofstream out(name, std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
  if (!out) throw std::runtime_error("cannot write " + name);
}

void write_aerosol_phs(const Deck& d, float ext, float ssa, float asym, float wl_um, const RecordChange& change) {
  std::vector<std::string> lines;
  const int n_head = contract::phs_header_lines(d.n_refr);
  for (int n = 1; n <= n_head; ++n)
    lines.push_back(n == contract::PhsWavelengthLine::line ? contract::PhsWavelengthLine::write(wl_um)
                                                           : " aerosol.phs header line " + std::to_string(n));
  lines.push_back(change.apply("extinction", contract::PhsExtinctionLine::write(
                                                 contract::PhsExtinctionLine::extinction_label, ext)));
  lines.push_back(" (line not read)");
  lines.push_back(change.apply("albedo", contract::PhsAlbedoLine::write(ssa, asym)));
  lines.push_back(" aerosol.phs trailer");
  write_lines(contract::phs_file, lines);
}

// Henyey-Greenstein phase function at 181 angles.
void write_phasf(float asym) {
  std::vector<std::string> lines;
  for (int deg = 0; deg <= 180; ++deg) {
    const double mu = std::cos(deg * 3.141592653589793 / 180.0);
    const double g = asym;
    const double p = (1 - g * g) / std::pow(1 + g * g - 2 * g * mu, 1.5);
    lines.push_back(records::list_record({static_cast<float>(deg), static_cast<float>(p)}));
  }
  write_lines(contract::phasf_file, lines);
}

// bad_radiance other than 0: written in place of the last radiance of the file.
void write_result(const Deck& d, const std::string& name, float direct, float diffuse, double rad_scale,
                  bool aerosol_run, int extra_lines, float bad_radiance, float wl_um, double mu0_written,
                  const RecordChange& change) {
  const int nvza = grid_count(d.vza_first, d.vza_last, d.vza_step);
  const int nphi = grid_count(d.phi_first, d.phi_last, d.phi_step);
  std::vector<std::string> lines;
  for (int n = 1; n <= 10; ++n)
    lines.push_back(n == contract::ResultWavelengthLine::line ? contract::ResultWavelengthLine::write(wl_um, d.kind)
                                                              : " rtsolve.x test double, header line " + std::to_string(n));
  lines.push_back(change.apply("irradiance",
                               contract::IrradianceLine::write(mu0_written, direct, diffuse, direct + diffuse)));
  lines.push_back(" radiances");
  lines.push_back("  mu   vza   mu0    phi   radiance   spare");
  const double mu0 = std::cos(d.sza * 3.141592653589793 / 180.0);
  for (int a = 1; a <= nphi; ++a) {
    for (int v = 1; v <= nvza; ++v) {
      const float vza = d.vza_first + (v - 1) * d.vza_step;
      const float phi = d.phi_first + (a - 1) * d.phi_step;
      // Aerosol runs: scale*(10 v + a); aerosol-free runs: scale*(v + 10 a).
      double rad = aerosol_run ? rad_scale * (10 * v + a) : rad_scale * (v + 10 * a);
      if (bad_radiance != 0.0f && a == nphi && v == nvza) rad = bad_radiance;
      std::string line = contract::RadianceLine::write(static_cast<float>(std::cos(vza * 3.141592653589793 / 180.0)),
                                                       vza, static_cast<float>(mu0), phi, static_cast<float>(rad),
                                                       0.0f);
      // The change hits the last radiance line.
      lines.push_back(a == nphi && v == nvza ? change.apply("radiance", line) : line);
    }
  }
  for (int n = 1; n <= extra_lines; ++n) lines.push_back(" extra line " + std::to_string(n));
  write_lines(name, lines);
}

// The value of the control file's "bad_value": nan (default), inf, -inf or a number.
float bad_value(const Control& ctl) {
  const std::string kind = ctl.text("bad_value", "nan");
  if (kind == "nan") return std::numeric_limits<float>::quiet_NaN();
  if (kind == "inf") return std::numeric_limits<float>::infinity();
  if (kind == "-inf") return -std::numeric_limits<float>::infinity();
  return static_cast<float>(ctl.number("bad_value", 0));
}

int run() {
  const Control ctl;
  const History before = read_history();
  const Deck d = read_deck();
  const int run_no = before.runs + 1;
  const bool rt = d.kind > 0;
  const bool aerosol = d.aot > 0;
  const int rt_no = rt ? before.rt_runs + 1 : 0;
  const float k = d.index[1];

  {
    std::ofstream trace("double.trace", std::ios::app);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d %s %d %.9g %.9g %.9g %.9g %.9g %.9g\n", run_no, rt ? "rt" : "mie", rt_no,
                  d.index[0], d.index[1], d.index[2], d.index[3], d.aot, d.sza);
    trace << buf;
  }

  // A run told to hang never answers: it and a child of its own sleep for
  // "hang_seconds" (default 600), their process ids in "double.hang".
  if (ctl.listed("hang_run", run_no)) {
    const unsigned seconds = static_cast<unsigned>(ctl.number("hang_seconds", 600));
    const pid_t child = fork();
    if (child == 0) {
      sleep(seconds);
      _exit(0);
    }
    std::ofstream("double.hang") << getpid() << ' ' << child << '\n';
    sleep(seconds);
    return 1;
  }

  // A run told to fail stops as a real program does before its output: it
  // writes nothing and leaves every file as it found it.
  if (rt && ctl.listed("omit_result", rt_no)) return 1;

  // A value written as not a number (or an infinity) where the run's list says so.
  const float bad = bad_value(ctl);
  auto value = [&](const char* key, int n, float v) { return ctl.listed(key, n) ? bad : v; };

  const float ssa = value("nan_ssa", run_no,
                          static_cast<float>(ctl.number("ssa", std::max(0.0, 1.0 - ctl.number("ssa_c", 20.0) * k))));
  // The wavelength the files carry, and the changed record of the listed runs.
  const bool changed = !ctl.has("changed_runs") || ctl.listed("changed_runs", run_no);
  const float wl_written = static_cast<float>(changed ? ctl.number("wavelength_of", d.wl_um) : d.wl_um);
  RecordChange change;
  if (ctl.has("cut_record") && changed) {
    change.which = ctl.text("cut_record", "");
    change.cut = static_cast<int>(ctl.number("cut_chars", 0));
    change.append = static_cast<int>(ctl.number("append_chars", 0));
  }
  const float asym = value("nan_asym", run_no, static_cast<float>(ctl.number("asym", 0.7)));
  const float ext = value("nan_ext", run_no, static_cast<float>(ctl.number("ext", 0.35)));

  if (!ctl.listed("omit_phs", run_no)) write_aerosol_phs(d, ext, ssa, asym, wl_written, change);
  write_lines(contract::miecalc_file, {" mie output of the test double"});
  if (!rt) {
    write_phasf(asym);
    return 0;
  }

  if (aerosol) {
    const std::string phase = contract::phase_file_name(d.wl_um);
    if (!fs::exists(phase)) throw std::runtime_error("phase file " + phase + " missing");
  }

  const std::string name = contract::result_file_name(d.sza);

  const double mu0 = std::cos(d.sza * 3.141592653589793 / 180.0);
  float direct = 0, diffuse = 0;
  if (aerosol) {
    direct = static_cast<float>(ctl.number("direct", mu0 * std::exp(-(d.aot + d.tau_ray) / mu0)));
    const std::vector<double> seq = ctl.list("diffuse");
    const int n = before.aerosol_rt + 1;
    if (n <= static_cast<int>(seq.size())) {
      diffuse = static_cast<float>(seq[n - 1]);
    } else {
      const double d0 = ctl.number("d0", 0.30), d1 = ctl.number("d1", 10.0), d2 = ctl.number("d2", 0.0);
      diffuse = static_cast<float>(d0 - d1 * k + d2 * k * k);
    }
  } else {
    direct = static_cast<float>(ctl.number("ray_direct", mu0 * std::exp(-d.tau_ray / mu0)));
    diffuse = static_cast<float>(ctl.number("ray_diffuse", 0.25));
  }
  direct = value("nan_direct", rt_no, direct);
  diffuse = value("nan_diffuse", rt_no, diffuse);
  const double scale = aerosol ? ctl.number("rad_aer", 1e-4) : ctl.number("rad_ray", 2e-4);
  const float bad_radiance = ctl.listed("nan_radiance", rt_no) ? bad : 0.0f;
  // The cosine line 11 carries: of the deck's angle, or of "cosine_of" degrees.
  const double mu0_written = std::cos((changed ? ctl.number("cosine_of", d.sza) : d.sza) * 3.141592653589793 / 180.0);
  write_result(d, name, direct, diffuse, scale, aerosol, static_cast<int>(ctl.number("extra_lines", 0)),
               bad_radiance, wl_written, mu0_written, change);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rtsolve.x (test double): %s\n", e.what());
    return 1;
  }
}
