// A stand-in for rtsolve.x and clean that times the real program: the
// benchmark and the output check of the example (example_bench.py,
// check_outputs.py) put a folder first on PATH in which "rtsolve.x" and
// "clean" are links to this program. It runs the program of its own name from
// $RTSOLVE_SHIM_REAL, waits for it and appends one line to $RTSOLVE_SHIM_LOG:
//
//   name kind start wall user sys status
//
// name "rtsolve.x" or "clean"; kind (rtsolve.x only) "mie" for an aerosol-
// optics deck (line 16 <= 0), "free" for a radiative-transfer deck of aerosol
// optical depth 0, "rt" for the other radiative-transfer decks, "-" for
// clean; start the CLOCK_MONOTONIC time of the spawn [s]; wall, user and
// system time of the process [s]; its exit status.
//
// With $RTSOLVE_SHIM_CAPTURE set to a folder, every rtsolve.x run also leaves
// there a numbered folder (000001, ...) holding in/ the deck, profile and
// phase files it read and out/ the files it wrote or changed.
//
// The shim's own work (reading the deck, capturing) lies outside the timed
// interval; its process start adds about a millisecond to what the retrieval
// program sees, which the benchmark reports.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// The run kind of the deck in the current directory.
std::string deck_kind() {
  std::ifstream in("flat.in");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l) && lines.size() < 16;) lines.push_back(l);
  if (lines.size() < 16) return "?";
  std::istringstream l16(lines[15]);
  int first = 0;
  if (!(l16 >> first)) return "?";
  if (first <= 0) return "mie";
  std::istringstream l1(lines[0]);
  double aod = -1.0;
  l1 >> aod;
  return aod == 0.0 ? "free" : "rt";
}

// Modification stamps of the regular files of the current directory.
std::map<std::string, std::pair<long long, long long>> stamps() {
  std::map<std::string, std::pair<long long, long long>> s;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    struct stat st {};
    if (!e.is_regular_file() || ::stat(e.path().c_str(), &st) != 0) continue;
    s[e.path().filename().string()] = {
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
        static_cast<long long>(st.st_size)};
  }
  return s;
}

bool is_input(const std::string& name) {
  return name == "flat.in" || name.starts_with("phase_") ||
         (name.size() > 4 && name.ends_with(".prf"));
}

// The next free numbered folder under `root`.
fs::path next_capture(const fs::path& root) {
  fs::create_directories(root);
  for (int i = 1;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d", i);
    fs::path p = root / name;
    if (fs::create_directory(p)) return p;
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const std::string name = fs::path(argv[0]).filename().string();
  const char* real = std::getenv("RTSOLVE_SHIM_REAL");
  if (real == nullptr || *real == '\0') {
    std::fprintf(stderr, "%s (timing shim): RTSOLVE_SHIM_REAL is not set\n", name.c_str());
    return 127;
  }
  const std::string program = (fs::path(real) / name).string();
  const char* capture = std::getenv("RTSOLVE_SHIM_CAPTURE");
  const bool capturing = capture != nullptr && *capture != '\0' && name == "rtsolve.x";

  fs::path dest;
  std::map<std::string, std::pair<long long, long long>> before;
  if (capturing) {
    dest = next_capture(capture);
    fs::create_directories(dest / "in");
    fs::create_directories(dest / "out");
    before = stamps();
    for (const auto& [file, stamp] : before)
      if (is_input(file)) fs::copy_file(file, dest / "in" / file);
  }

  char* child_argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const double t0 = now();
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "%s (timing shim): cannot run %s\n", name.c_str(), program.c_str());
    return 127;
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double wall = now() - t0;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  const std::string kind = name == "rtsolve.x" ? deck_kind() : "-";
  if (capturing) {
    for (const auto& [file, stamp] : stamps()) {
      const auto it = before.find(file);
      if (it == before.end() || it->second != stamp) fs::copy_file(file, dest / "out" / file);
    }
  }
  if (const char* log = std::getenv("RTSOLVE_SHIM_LOG"); log != nullptr && *log != '\0') {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s %s %.6f %.6f %.6f %.6f %d\n", name.c_str(), kind.c_str(), t0, wall,
                   seconds(ru.ru_utime), seconds(ru.ru_stime), code);
      std::fclose(f);
    }
  }
  return code;
}
