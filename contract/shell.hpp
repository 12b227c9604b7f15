// The shell layer: the system runs the outside radiative-transfer program and a
// few file commands by fixed command texts through /bin/sh in the current
// working directory. The exit status is never examined; every command has
// finished when the call returns. Beside it, the one way the system rewrites a
// file of the working directory that a later run needs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace contract {

// The environment variable that bounds the wall-clock time of one run of the
// outside program [s], and its default: the heaviest deck that rtsolve.x
// accepts takes well under 10 s (rtsolve/app/bench_limits.py), so an hour
// is reached only by a program that hangs.
inline constexpr const char* run_limit_variable = "UVSSA_RTSOLVE_TIMEOUT";
inline constexpr double default_run_limit_s = 3600.0;

// The limit in effect: the variable's value when it is a number above 0,
// else the default (a value that is not is reported once on standard error).
double outside_run_limit_s();

// How a command ended.
struct CommandEnd {
  bool timed_out = false;  // ended at the limit, with its whole process group
  double limit_s = 0;      // the limit it ran under (0: none)
};

// Runs `command` through the shell and waits for it. Standard output (the
// console record writer and C stdio) is flushed first, so that the program's
// own messages and whatever the command prints appear in order in a file or a
// pipe. With a limit, the command runs in a process group of its own; when it
// has not finished within limit_s seconds the group is killed and waited for.
// The group also ends when this program is stopped by a signal while it waits.
CommandEnd run_command(std::string_view command, std::optional<double> limit_s = std::nullopt);

// Rewrites `file` as a whole: `write` fills a temporary file in the same
// directory, which then replaces `file` in one rename. A run stopped at any
// moment, or a full disk, leaves either the old file or the new one, never a
// part of either. A write failure throws records::io_error (the temporary
// file is removed, `file` untouched).
void write_replacing(const std::filesystem::path& file, const std::function<void(records::OutputFile&)>& write);

}  // namespace contract
