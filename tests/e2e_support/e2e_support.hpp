// End-to-end runs of the built programs: a fresh working directory holding
// the deck template, a small surface-model file and "DATA/", the test double
// of the outside program first on PATH, the match file written from records
// built in the test, and the program's exit status and outputs afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/double/workdir.hpp"
#include "tests/support/run_dir.hpp"

namespace e2e {

// A match-file record: values by 1-based position, written in free form.
class Record {
 public:
  explicit Record(std::size_t n) : v_(n, 0.0f) {}
  Record& set(std::size_t position, float value) {
    v_.at(position - 1) = value;
    return *this;
  }
  Record& set(std::initializer_list<std::pair<std::size_t, float>> values) {
    for (const auto& [p, x] : values) set(p, x);
    return *this;
  }
  float at(std::size_t position) const { return v_.at(position - 1); }
  std::size_t size() const { return v_.size(); }
  // All values on one line, or `per_line` values per line.
  std::string text(std::size_t per_line = 0) const;

 private:
  std::vector<float> v_;
};

// One inversion block: its record, the count line and the measurement records.
struct Block {
  Record inversion;
  std::vector<Record> measurements;
  std::string text() const;  // count = number of measurements
};

std::string match_text(const std::vector<Block>& blocks);

using testdir::Outcome;

// A run directory prepared for the programs: the deck template,
// "sfcalb.dat", "DATA/" and the double of the outside program first on PATH
// (entered; removed at the end).
class RunDir : public testdir::RunDir {
 public:
  RunDir();
};

// The lines of the output table `table` after its header, which must be
// `header`.
std::vector<std::string> table_lines(const RunDir& dir, const std::string& table,
                                     const std::string& header);

// The summary lines of the convergence log `log`: the lines of the summary
// line's fixed `length` (the fit's trace records are free-form, of other
// lengths).
std::vector<std::string> log_summary_lines(const RunDir& dir, const std::string& log,
                                           std::size_t length);

// The text of a surface-model file with six blocks of 12 wavelengths.
std::string sfcalb_text();

// Counts the occurrences of `what` in `text`.
std::size_t count_of(const std::string& text, const std::string& what);

// The lines of `text` (without line ends).
std::vector<std::string> split_lines(const std::string& text);

// The fields of a result line by name: the column and width of every field
// as the formatting layer lays out the line's format literal, and the names
// of the fields in their order.
class Layout {
 public:
  // `names` must name every field of one record of `format`.
  Layout(std::string_view format, std::vector<std::string> names);

  struct Field {
    std::size_t column = 0;  // 1-based
    std::size_t width = 0;
  };
  Field at(std::string_view name) const;  // throws std::out_of_range for another name
  Field at(std::size_t number) const;     // 1-based field number
  std::size_t length() const { return length_; }  // characters of a whole line

  // The text of the field `name` in `line`.
  std::string operator()(const std::string& line, std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::vector<Field> fields_;
  std::size_t length_ = 0;
};

// The names of a header ("a,b, c": blanks around a name are not part of it),
// with `unnamed` inserted as field number `number` (1-based) where the header
// leaves a field without a name.
std::vector<std::string> header_names(std::string_view header, std::size_t number,
                                      const std::string& unnamed);

// `names` without the fields `first` to `last` (1-based, inclusive).
std::vector<std::string> without_fields(std::vector<std::string> names, std::size_t first,
                                        std::size_t last);

// The text at 1-based `column`, `width` characters long.
inline std::string field(const std::string& line, std::size_t column, std::size_t width) {
  return column - 1 < line.size() ? line.substr(column - 1, width) : std::string();
}

}  // namespace e2e
