/*
 * Decides by name alone which entries are run outputs, then deletes the matching ones in two
 * passes, scan before removal.
 */
#include "rtsolve/app/clean.hpp"

#include "contract/files.hpp"

#include <system_error>

namespace rtsolve::app {

bool is_run_output(std::string_view name) {
  auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
  auto ends = [&](std::string_view s) {
    // Without the size check the unsigned subtraction would wrap and substr would throw.
    return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
  };
  if (name == contract::phs_file || name == contract::phasf_file || name == contract::miecalc_file) return true;
  if (name == "mie_cache.dat" || name == "mie_cache.dat.tmp") return true;
  if (starts("phase_")) return true;
  // rtsolve.s<angle>.bot: the prefix and suffix must not overlap.
  return name.size() >= 13 && starts("rtsolve.s") && ends(".bot");
}

std::vector<std::filesystem::path> clean_directory(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> failed;
  // Deleting waits until the scan ends, since changing a directory during iteration gives
  // unspecified results.
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!is_run_output(name)) continue;
    std::error_code tec;
    // is_regular_file follows links, so is_symlink is what admits dangling ones; remove deletes
    // the link, not its target.
    if (e.is_symlink(tec) || e.is_regular_file(tec)) doomed.push_back(e.path());
  }
  for (const fs::path& p : doomed) {
    std::error_code rec;
    // A file already gone yields false with no error, so it isn't reported.
    if (!fs::remove(p, rec) && rec) failed.push_back(p);
  }
  return failed;
}

}  // namespace rtsolve::app
