#include "tests/double/workdir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "contract/files.hpp"

namespace test_double {

namespace fs = std::filesystem;

fs::path bin_dir() { return fs::path(UVSSA_DOUBLE_DIR); }

void use_double_on_path() {
  const std::string dir = bin_dir().string();
  const char* old = std::getenv("PATH");
  const std::string path = old ? std::string(old) : std::string();
  if (path.rfind(dir + ":", 0) == 0) return;
  const std::string updated = path.empty() ? dir : dir + ":" + path;
  setenv("PATH", updated.c_str(), 1);
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_control(std::string_view text) {
  std::ofstream out("double.ctl", std::ios::trunc);
  out << text << '\n';
}

std::vector<TraceRun> read_trace() {
  std::vector<TraceRun> runs;
  std::ifstream in("double.trace");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    TraceRun r;
    f >> r.run >> r.kind >> r.rt_run >> r.rIOR1 >> r.iIOR1 >> r.rIOR2 >> r.iIOR2 >> r.aot >> r.sza;
    if (!f) throw std::runtime_error("double.trace: bad line: " + line);
    runs.push_back(r);
  }
  return runs;
}

std::vector<std::string> default_template() {
  std::vector<std::string> t;
  t.push_back("test template, line 1");
  t.push_back(" 4");
  t.push_back("    1.450000    0.005000    1.450000    0.005000");
  t.push_back("     0.05000    15.00000     0.05000    15.00000");
  t.push_back("     1.50000     0.10000   100.00000     2.00000     1.00000     0.10000");
  for (int n = 6; n <= 24; ++n) {
    std::ostringstream s;
    s << "setting " << (n < 10 ? "0" : "") << n << " of the outside program";
    std::string line = s.str();
    if (n == 20) line.resize(80, 'x');
    t.push_back(line);
  }
  return t;
}

void write_template(const std::vector<std::string>& lines) { write_lines(contract::template_file, lines); }

void write_profile_files() {
  for (const char* name : contract::profile_files)
    write_lines(name, {" profile placeholder of the tests"});
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace test_double
