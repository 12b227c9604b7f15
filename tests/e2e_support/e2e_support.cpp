#include "tests/e2e_support/e2e_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "records/format_impl.hpp"

namespace e2e {

namespace fs = std::filesystem;

std::string Record::text(std::size_t per_line) const {
  std::ostringstream s;
  s.precision(9);
  for (std::size_t i = 0; i < v_.size(); ++i) {
    s << v_[i];
    const bool line_end = i + 1 == v_.size() || (per_line != 0 && (i + 1) % per_line == 0);
    s << (line_end ? "\n" : " ");
  }
  return s.str();
}

std::string Block::text() const {
  std::string t = inversion.text() + std::to_string(measurements.size()) + "\n";
  for (const Record& m : measurements) t += m.text();
  return t;
}

std::string match_text(const std::vector<Block>& blocks) {
  std::string t;
  for (const Block& b : blocks) t += b.text();
  return t;
}

std::string sfcalb_text() {
  std::ostringstream s;
  s << "surface albedo models of the end-to-end tests\ncolumns: wavelength [um], albedo\n"
    << "third title line\n";
  for (int b = 1; b <= 6; ++b) {
    s << "  12\n";
    for (int i = 0; i < 12; ++i) s << "  " << 0.28 + 0.02 * i << "  0.05\n";
  }
  return s.str();
}

RunDir::RunDir() : testdir::RunDir(testdir::Cwd::enter) {
  test_double::use_double_on_path();
  test_double::write_template();
  write("sfcalb.dat", sfcalb_text());
  fs::create_directory(path() / "DATA");
}

namespace {

// Where a walk over a format puts each data field of one record: columns
// advance by the fields' widths, the blanks of nX and the quoted texts.
struct ColumnWalk {
  std::vector<Layout::Field> fields;
  std::size_t at = 0;  // characters laid out so far
  int records = 0;
  void begin_record() { ++records; }
  void end_record() {}
  void data(const records::detail::Node& node, std::size_t) {
    if (node.w <= 0) throw std::invalid_argument("a field without a width has no fixed column");
    if (records == 1) fields.push_back({at + 1, static_cast<std::size_t>(node.w)});
    at += static_cast<std::size_t>(node.w);
  }
  void text(const std::string& t) { at += t.size(); }
  void skip(int n) { at += static_cast<std::size_t>(n); }
  void scale(int) {}
};

}  // namespace

Layout::Layout(std::string_view format, std::vector<std::string> names) : names_(std::move(names)) {
  const records::Format& f = records::format_of(format);
  ColumnWalk walk;
  records::detail::walk(f, names_.size(), walk);
  // One more item than names must start a second record: every field named.
  ColumnWalk beyond;
  records::detail::walk(f, names_.size() + 1, beyond);
  if (walk.records != 1 || beyond.records != 2)
    throw std::invalid_argument(std::to_string(names_.size()) + " names for the fields of " +
                                std::string(format));
  fields_ = std::move(walk.fields);
  length_ = fields_.back().column + fields_.back().width - 1;
}

Layout::Field Layout::at(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return fields_[i];
  throw std::out_of_range("no field " + std::string(name));
}

Layout::Field Layout::at(std::size_t number) const { return fields_.at(number - 1); }

std::string Layout::operator()(const std::string& line, std::string_view name) const {
  const Field f = at(name);
  return field(line, f.column, f.width);
}

std::vector<std::string> header_names(std::string_view header, std::size_t number,
                                      const std::string& unnamed) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = header.find(',', start);
    std::string_view name = header.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const std::size_t first = name.find_first_not_of(' ');
    const std::size_t last = name.find_last_not_of(' ');
    names.emplace_back(first == std::string_view::npos ? "" : name.substr(first, last - first + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  names.insert(names.begin() + static_cast<std::ptrdiff_t>(number - 1), unnamed);
  return names;
}

std::vector<std::string> without_fields(std::vector<std::string> names, std::size_t first,
                                        std::size_t last) {
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(first - 1),
              names.begin() + static_cast<std::ptrdiff_t>(last));
  return names;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> table_lines(const RunDir& dir, const std::string& table,
                                     const std::string& header) {
  std::vector<std::string> lines = dir.lines(table);
  if (lines.empty()) {
    ADD_FAILURE() << table << " is empty: no header";
    return lines;
  }
  EXPECT_EQ(lines.front(), header);
  lines.erase(lines.begin());
  return lines;
}

std::vector<std::string> log_summary_lines(const RunDir& dir, const std::string& log,
                                           std::size_t length) {
  std::vector<std::string> out;
  for (const std::string& l : dir.lines(log))
    if (l.size() == length) out.push_back(l);
  return out;
}

}  // namespace e2e
