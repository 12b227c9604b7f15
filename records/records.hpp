// The formatting layer: every file and message of the system is a sequence of
// records (lines) written or read either through a format literal such as
// "(f10.1,1p,e12.5,2e10.3)" or in free form.
//
// Accepted format grammar (blanks anywhere are insignificant; case-insensitive):
//
//   format     := '(' list? ')'
//   list       := item (',' item)*
//   item       := [r] 'I' w | [r] 'F' w '.' d | [r] 'E' w '.' d
//               | [r] 'A'                      (no width: the item's own length)
//               | [n] 'X'                      (n blanks / skip n columns; n defaults to 1)
//               | k 'P'                        (scale factor, k may be signed)
//               | quoted                       ('text' or "text"; '' inside is one quote)
//               | [r] '(' list ')'             (repeat group, any nesting)
//
// As in Fortran, the comma after kP may be left out ("1pe12.5"), and blanks
// between the digits of a number are ignored.
//
// A literal that does not parse throws format_error naming the literal and the
// column (1-based) of the offending character. Parsed literals are cached: a
// literal is parsed once per program run.
//
// Output rules (one write statement = write_records):
//  - items are consumed left to right by data descriptors (I, F, E, A); I takes
//    an int, F and E a float or double, A a text; any other pairing (and a
//    bool under any descriptor) throws std::logic_error naming the literal;
//  - when the items run out, output stops at the next data descriptor (the
//    literals before it are still emitted) and the record ends;
//  - the blanks of nX are emitted only when something follows them in the
//    same record: an nX at the end of a record adds no trailing blanks (as
//    gfortran writes it: "(i2,3x)" of 1 is " 1");
//  - when items remain after the last descriptor, the record ends and the format
//    is used again from the opening parenthesis of its last top-level group (with
//    that group's repeat count) or, without such a group, from its beginning;
//  - a kP scale factor stays in effect for the rest of the statement, through
//    reuse; with E editing the mantissa gets k digits before the point, with F
//    editing the value is multiplied by 10^k;
//  - F and E round to nearest (ties as gfortran: decided on the exact binary
//    value); a value that does not fit fills its field with w asterisks; the zero
//    before the point of |v| < 1 is written only when the width leaves room.
//
// Free-form output (list_record) follows gfortran's list-directed output, so
// that columns line up from record to record: the record starts with one blank;
// a separating blank precedes every item except a text item that follows a text
// item; text is written as it stands (tabs and trailing blanks included);
// int as I11; float as 1PG16.9E2 (e.g. "  1.50000000    "); double as
// 1PG25.17E3; bool as T or F.
//
// Free-form input (InputFile::read_list): values separated by blanks, commas or
// line ends; a read continues onto following lines until all targets are filled
// and the rest of the last line consumed is skipped. Numbers in Fortran forms are
// accepted: 1.5, -3, +.5, 1e3, 1.5D+02, 2., NaN, Inf, Infinity (any case). An
// integer target must receive an integer value (no point, no exponent). A text
// target takes one value (quoted with ' or ", or up to the next separator),
// cut or padded to its length. Runs of separators count as one: null values
// (",,"), repeat counts ("3*1.5") and the slash are not supported and read as
// errors or are skipped. A read with no targets skips one record.
//
// Records end at '\n'; the '\n' is removed and nothing else (a '\r' before it
// stays part of the record).
//
// Formatted input (InputFile::read): one record per format pass; a short record
// is padded with blanks; in numeric fields blanks are ignored, an all-blank field
// is 0, a field without a point has an implied point before its last d digits,
// an exponent is accepted (E, D, or a signed exponent without letter), a field
// without exponent is divided by 10^k under a kP scale factor; an A descriptor
// takes as many columns as its target text is long.
//
// Files: open_old requires an existing file; open_unknown creates or replaces
// it. As with a Fortran OPEN, trailing blanks of a file name are ignored, so a
// name built by write_text into a fixed-length text opens as it is. Failures that no caller handles are thrown as io_error(file, line, reason);
// the programs' main catches it, prints "<program>: <file>:<line>: <reason>" on
// standard error and exits with status 2.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// ---------------------------------------------------------------- errors

// A format literal that does not parse: a programming error.
class format_error : public std::logic_error {
 public:
  format_error(std::string literal, std::size_t column, const std::string& reason);
  const std::string& literal() const noexcept { return literal_; }
  std::size_t column() const noexcept { return column_; }  // 1-based

 private:
  std::string literal_;
  std::size_t column_;
};

// An open, read or write failure that the caller does not handle.
// what() is "<file>:<line>: <reason>"; line is 0 when no record is involved
// (an open failure).
class io_error : public std::runtime_error {
 public:
  io_error(std::string file, long line, std::string reason);
  const std::string& file() const noexcept { return file_; }
  long line() const noexcept { return line_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string file_;
  long line_;
  std::string reason_;
};

// An orderly stop of the run: the routine that stops has already written its
// message. The programs' main catches it and exits with status(): 1 after an
// error message, 0 for a normal end. Library routines never call exit.
class stop_run : public std::exception {
 public:
  explicit stop_run(int status = 1) noexcept : status_(status) {}
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return "orderly stop of the run"; }

 private:
  int status_;
};

// ---------------------------------------------------------------- items

// One output item: a default integer, a single- or double-precision real, a
// logical or a text. The type decides how it is edited (a float is rounded from
// its own binary value, never widened first).
class Value {
 public:
  enum class Kind { integer, real4, real8, logical, text };
  Value(int v) : kind_(Kind::integer), i_(v) {}
  Value(float v) : kind_(Kind::real4), f_(v) {}
  Value(double v) : kind_(Kind::real8), d_(v) {}
  Value(bool v) : kind_(Kind::logical), b_(v) {}
  Value(std::string_view v) : kind_(Kind::text), s_(v) {}
  Value(const char* v) : kind_(Kind::text), s_(v) {}
  Value(const std::string& v) : kind_(Kind::text), s_(v) {}
  Value(char) = delete;  // a character would silently become an integer: pass a text

  Kind kind() const noexcept { return kind_; }
  int as_int() const noexcept { return i_; }
  float as_float() const noexcept { return f_; }
  double as_double() const noexcept { return d_; }
  bool as_bool() const noexcept { return b_; }
  std::string_view as_text() const noexcept { return s_; }

 private:
  Kind kind_;
  int i_ = 0;
  float f_ = 0.0f;
  double d_ = 0.0;
  bool b_ = false;
  std::string_view s_;  // valid for the duration of the write statement
};

// One input target: a variable that receives a value. A text target has a fixed
// length: an A field fills exactly that many characters (cut or padded).
class Target {
 public:
  enum class Kind { integer, real4, real8, text };
  Target(int& v) : kind_(Kind::integer), i_(&v) {}
  Target(float& v) : kind_(Kind::real4), f_(&v) {}
  Target(double& v) : kind_(Kind::real8), d_(&v) {}
  Target(std::string& v, std::size_t length) : kind_(Kind::text), s_(&v), length_(length) {}

  Kind kind() const noexcept { return kind_; }
  int* int_ptr() const noexcept { return i_; }
  float* float_ptr() const noexcept { return f_; }
  double* double_ptr() const noexcept { return d_; }
  std::string* text_ptr() const noexcept { return s_; }
  std::size_t length() const noexcept { return length_; }

 private:
  Kind kind_;
  int* i_ = nullptr;
  float* f_ = nullptr;
  double* d_ = nullptr;
  std::string* s_ = nullptr;
  std::size_t length_ = 0;
};

// ---------------------------------------------------------------- formats

struct Format;  // a parsed literal (opaque outside the layer)

// The parsed form of a literal, parsed on first use and cached.
const Format& format_of(std::string_view literal);

// Formatted output of one write statement: every record it produces.
std::vector<std::string> write_records(std::string_view literal, std::span<const Value> items);
std::vector<std::string> write_records(std::string_view literal, std::initializer_list<Value> items);

// The same when the statement must produce exactly one record (throws
// std::logic_error otherwise): result lines, deck lines, labels.
std::string write_record(std::string_view literal, std::span<const Value> items);
std::string write_record(std::string_view literal, std::initializer_list<Value> items);

// A formatted write into a text variable of `length` characters (file names,
// labels): one record, filled with blanks to `length` (throws std::logic_error
// when the record is longer).
std::string write_text(std::string_view literal, std::size_t length,
                       std::initializer_list<Value> items);

// Free-form output: one record (see the rules above). No items: an empty record.
std::string list_record(std::span<const Value> items);
std::string list_record(std::initializer_list<Value> items);

// Formatted input of one statement from in-memory records, taken in order as
// the format needs them; running out of records throws io_error("<records>", ...).
// For unit tests; files use InputFile::read.
void read_fields(std::string_view literal, std::span<const Target> targets,
                 const std::vector<std::string>& records);
void read_fields(std::string_view literal, std::initializer_list<Target> targets,
                 const std::vector<std::string>& records);

// ---------------------------------------------------------------- files

// A sequential formatted input file, read forward record by record. Formatted,
// whole-line and free-form reads share the position.
class InputFile {
 public:
  // Status "old": the file must exist; throws io_error(file, 0, reason).
  static InputFile open_old(const std::filesystem::path& path);
  // The same for callers that handle the open failure themselves.
  static std::optional<InputFile> try_open_old(const std::filesystem::path& path);

  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  const std::string& name() const noexcept;
  long line() const noexcept;  // records consumed so far (the current line number)

  // Formatted read of one statement (one or more records as the format needs).
  // End of file or a field that cannot be read throws io_error naming the line.
  void read(std::string_view literal, std::span<const Target> targets);
  void read(std::string_view literal, std::initializer_list<Target> targets);

  // One whole record as it stands (without its line end); throws at end of file.
  std::string read_line();
  // Skip n records; throws at end of file.
  void skip_lines(long n);

  // Free-form read of one statement.
  enum class ListStatus { ok, end_of_file, error };
  struct ListResult {
    ListStatus status = ListStatus::ok;
    long line = 0;       // line on which the read ended or failed
    std::string reason;  // empty when ok
    explicit operator bool() const noexcept { return status == ListStatus::ok; }
  };
  ListResult read_list(std::span<const Target> targets);
  ListResult read_list(std::initializer_list<Target> targets);
  // The same, throwing io_error on end of file and on a conversion error.
  void read_list_or_throw(std::span<const Target> targets);
  void read_list_or_throw(std::initializer_list<Target> targets);

  void close();

 private:
  struct Impl;
  explicit InputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A sequential formatted output: a file (status "unknown": created or replaced)
// or standard output. Every record is one line ending in '\n'.
class OutputFile {
 public:
  static OutputFile open_unknown(const std::filesystem::path& path);  // throws io_error

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  ~OutputFile();

  const std::string& name() const noexcept;

  // Formatted write statement: all its records.
  void write(std::string_view literal, std::span<const Value> items);
  void write(std::string_view literal, std::initializer_list<Value> items);
  // Free-form write statement: one record.
  void list(std::span<const Value> items);
  void list(std::initializer_list<Value> items);
  // A record exactly as given.
  void line(std::string_view record);

  void flush();  // to the operating system: a killed run loses no written record
  void close();

 private:
  friend OutputFile& console();
  struct Impl;
  explicit OutputFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Standard output as a record writer (messages of the programs). Every
// statement is flushed at once, so that its records come before the output of
// any shell command run afterwards.
OutputFile& console();

}  // namespace records
