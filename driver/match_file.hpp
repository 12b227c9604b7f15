// The match file: sun-photometer inversions, each followed by a count and the
// shadowband-radiometer measurements matched with it, all in free form.
//
//   inversion record     n_inversion reals over any number of lines
//   measurement count    one integer, on a new line
//   measurement records  count times n_measurement reals, each on a new line
//
// Every read begins on a new line and skips whatever follows its last value
// on the line where it ends. Positions in the records are 1-based.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "records/records.hpp"

namespace driver {

class MatchFile {
 public:
  enum class Read { ok, end_of_file, error };

  // Status "old"; nothing when the file cannot be opened (the driver reports).
  static std::optional<MatchFile> open(const std::filesystem::path& path);

  const std::string& name() const noexcept { return in_.name(); }
  // The line of the file where the latest read ended.
  long line() const noexcept { return in_.line(); }

  // Fills all of `rec`. The end of the file before the last value is the
  // normal end of the run (a partial record is discarded).
  Read read_inversion(std::span<float> rec);

  // The count of the block. Its end of file and any value that is not an
  // integer ("2.0" included) are failures of the formatting layer: throws
  // records::io_error naming the file and line.
  int read_count();

  // Fills all of `rec`. A value that is not a number is `error`; the end of
  // the file inside a measurement record throws records::io_error naming the
  // file and line.
  Read read_measurement(std::span<float> rec);

  void close() { in_.close(); }

 private:
  explicit MatchFile(records::InputFile in) : in_(std::move(in)) {}
  records::InputFile::ListResult read_reals(std::span<float> rec);

  records::InputFile in_;
};

}  // namespace driver
