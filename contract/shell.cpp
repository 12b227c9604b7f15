#include "contract/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace contract {

void run_command(std::string_view command) {
  records::console().flush();
  std::fflush(nullptr);
  const std::string text(command);
  // The status is deliberately ignored: a failed run shows up as a missing or
  // stale result file, which the fit detects.
  [[maybe_unused]] const int status = std::system(text.c_str());
}

void write_replacing(const std::filesystem::path& file, const std::function<void(records::OutputFile&)>& write) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  try {
    records::OutputFile out = records::OutputFile::open_unknown(temporary);
    write(out);
    out.close();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw records::io_error(file.string(), 0, "cannot replace the file: " + ec.message());
  }
}

}  // namespace contract
