// The shell layer: the system runs the outside radiative-transfer program and a
// few file commands by fixed command texts through /bin/sh in the current
// working directory. The exit status is never examined; every command has
// finished when the call returns. Beside it, the one way the system rewrites a
// file of the working directory that a later run needs.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/records.hpp"

namespace contract {

// Runs `command` through the shell and waits for it. Standard output (the
// console record writer and C stdio) is flushed first, so that the program's
// own messages and whatever the command prints appear in order in a file or a
// pipe.
void run_command(std::string_view command);

// Rewrites `file` as a whole: `write` fills a temporary file in the same
// directory, which then replaces `file` in one rename. A run stopped at any
// moment, or a full disk, leaves either the old file or the new one, never a
// part of either. A write failure throws records::io_error (the temporary
// file is removed, `file` untouched).
void write_replacing(const std::filesystem::path& file, const std::function<void(records::OutputFile&)>& write);

}  // namespace contract
