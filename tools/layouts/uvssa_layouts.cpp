// Writes the description of the programs that the Python tools read: for
// uvssa and uvssa_var their file names, the lengths of the match file's
// records, the table's column names and the formats of the table and log
// lines, their zenith-angle screens, fit tolerances and impossible-k counts;
// the positions of the match file's records; the radiometer channels; the
// Dobson-unit conversion of the gas screens; the fit's iteration limit and the
// marker values of the result lines. Every value is taken from the programs' own definitions, so the
// tools never restate one. Usage: uvssa_layouts_gen OUTPUT.json
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/channels.hpp"
#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"
#include "driver/sequence.hpp"
#include "driver/uvssa_config.hpp"
#include "fit/gs_fit.hpp"
#include "optics/aerosol.hpp"
#include "records/units.hpp"
#include "variant/var_config.hpp"
#include "variant/var_fit.hpp"

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest decimal that reads back as the same single-precision value.
std::string real(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (r.ec != std::errc()) throw std::runtime_error("cannot format a value");
  return std::string(buf, r.ptr);
}

using Positions = std::vector<std::pair<std::string_view, std::size_t>>;

std::string object(const Positions& p, std::string_view indent) {
  std::string out = "{";
  for (std::size_t i = 0; i < p.size(); ++i)
    out += std::string(i ? ",\n" : "\n") + std::string(indent) + "  " + quoted(p[i].first) + ": " +
           std::to_string(p[i].second);
  return out + "\n" + std::string(indent) + "}";
}

// A file name as the tools give it: relative to the working directory.
std::string_view relative(std::string_view name) {
  return name.substr(0, 2) == "./" ? name.substr(2) : name;
}

std::string program(const driver::DriverConfig& c, std::string_view table_format,
                    std::string_view log_format, std::size_t unnamed_field, float fit_tolerance,
                    int impossible_k, const float* max_k_real) {
  std::string out = "{\n";
  out += "      \"match_file\": " + quoted(relative(c.match_file)) + ",\n";
  out += "      \"log_file\": " + quoted(relative(c.log_file)) + ",\n";
  out += "      \"table_file\": " + quoted(relative(c.table_file)) + ",\n";
  out += "      \"inversion_values\": " + std::to_string(c.inversion_values) + ",\n";
  out += "      \"measurement_values\": " + std::to_string(c.measurement_values) + ",\n";
  out += "      \"table_header_names\": " + quoted(c.header_names) + ",\n";
  out += "      \"table_line_format\": " + quoted(table_format) + ",\n";
  out += "      \"log_line_format\": " + quoted(log_format) + ",\n";
  out += "      \"unnamed_table_field\": " + std::to_string(unnamed_field) + ",\n";
  out += "      \"sza_limit_deg\": " + real(c.sza_limit_deg) + ",\n";
  out += std::string("      \"skip_nan_sza\": ") + (c.skip_nan_sza ? "true" : "false") + ",\n";
  out += "      \"fit_tolerance\": " + real(fit_tolerance) + ",\n";
  out += "      \"impossible_k\": " + std::to_string(impossible_k) + ",\n";
  // The k at or above which the secant search ends as failed; null: no bound.
  out += "      \"max_k_real\": " + (max_k_real ? real(*max_k_real) : std::string("null")) + "\n";
  return out + "    }";
}

#define POS(ns, name) {#name, driver::match_pos::ns::name}

const Positions inversion_positions{
    POS(inversion, day),          POS(inversion, month),        POS(inversion, year),
    POS(inversion, hour),         POS(inversion, minute),       POS(inversion, second),
    POS(inversion, day_of_year),  POS(inversion, aot1020m),     POS(inversion, aot870m),
    POS(inversion, aot670m),      POS(inversion, aot500m),      POS(inversion, aot440m),
    POS(inversion, aot380m),      POS(inversion, aot340m),      POS(inversion, invr_aot440),
    POS(inversion, invr_aot670),  POS(inversion, invr_aot870),  POS(inversion, invr_aot1020),
    POS(inversion, invr_w440),    POS(inversion, invr_w670),    POS(inversion, invr_w870),
    POS(inversion, invr_w1020),   POS(inversion, rr440),        POS(inversion, rr670),
    POS(inversion, rr870),        POS(inversion, rr1020),       POS(inversion, ri440),
    POS(inversion, ri670),        POS(inversion, ri870),        POS(inversion, ri1020),
    POS(inversion, vf),           POS(inversion, reff_f),       POS(inversion, rvf),
    POS(inversion, lnsf),         POS(inversion, vc),           POS(inversion, reff_c),
    POS(inversion, rvc),          POS(inversion, lnsc),         POS(inversion, surface_albedo),
    POS(inversion, site_latitude), POS(inversion, site_longitude), POS(inversion, site_elevation),
};

const Positions measurement_positions{
    POS(measurement, day),             POS(measurement, month),
    POS(measurement, year),            POS(measurement, day_of_year),
    POS(measurement, hour),            POS(measurement, minute),
    POS(measurement, second),          POS(measurement, total_signal),
    POS(measurement, diffuse_signal),  POS(measurement, direct_signal),
    POS(measurement, v0),              POS(measurement, air_mass),
    POS(measurement, sza),             POS(measurement, earth_sun_distance),
    POS(measurement, surface_pressure), POS(measurement, ozone),
    POS(measurement, tau_no2),         POS(measurement, aot_aer),
    POS(measurement, aot),             POS(measurement, tau_ray),
    POS(measurement, tau_ozn),         POS(measurement, wavelength),
    POS(measurement, no2),             POS(measurement, no2_error),
    POS(measurement, no2_delta_time),  POS(measurement, no2_alternative),
};

#undef POS

std::string channels() {
  std::string out = "[";
  bool first = true;
  for (const driver::Channel& c : driver::channel_table()) {
    out += std::string(first ? "\n" : ",\n") + "    {\"first_nm\": " + std::to_string(c.first_nm) +
           ", \"last_nm\": " + std::to_string(c.last_nm) + ", \"no2_coef\": " + real(c.no2_coef) +
           ", \"o3_c0\": " + real(c.o3_c0) + ", \"o3_c1\": " + real(c.o3_c1) +
           ", \"o3_c2\": " + real(c.o3_c2) + ", \"depol\": " + real(c.depol) + "}";
    first = false;
  }
  return out + "\n  ]";
}

static_assert(!variant::k_bounded, "the variant's bound of k belongs in the description");

std::string description() {
  std::string out = "{\n  \"programs\": {\n";
  out += "    \"uvssa\": " +
         program(driver::uvssa_config, driver::table_line_format, driver::log_line_format,
                 driver::unnamed_table_field, driver::fit_tolerance, fit::impossible_k_mark,
                 &driver::fixed::max_k_real) +
         ",\n";
  out += "    \"uvssa_var\": " +
         program(variant::var_config, variant::table_line_format, variant::log_line_format,
                 variant::unnamed_table_field, variant::fit_tolerance, variant::impossible_k_mark,
                 nullptr) +
         "\n";
  out += "  },\n";
  out += "  \"match_positions\": {\n";
  out += "    \"inversion\": " + object(inversion_positions, "    ") + ",\n";
  out += "    \"measurement\": " + object(measurement_positions, "    ") + "\n";
  out += "  },\n";
  out += "  \"channels\": " + channels() + ",\n";
  out += "  \"atm_cm_per_du\": " + real(units::atm_cm_per_du) + ",\n";
  out += "  \"max_iter\": " + std::to_string(driver::fixed::max_iter) + ",\n";
  out += "  \"markers\": {\"no_ssa\": " + real(fit::no_ssa) + ", \"k_not_fitted\": " +
         real(fit::k_not_fitted) + ", \"k_failed\": " + real(fit::k_failed) +
         ", \"no_reference\": " + real(fit::no_reference) + ", \"no_extinction\": " +
         real(optics::no_extinction) + ", \"no_direct\": " + real(driver::no_direct) + "},\n";
  out += "  \"min_direct\": " + real(driver::min_direct) + ",\n";
  // A log line is its table line without the inversion's optics.
  out += "  \"log_line_omits\": {\"after_field\": " +
         std::to_string(driver::line_items::inversion_date_fields) + ", \"fields\": " +
         std::to_string(driver::line_items::inversion_optics_fields) + "}\n";
  return out + "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: uvssa_layouts_gen OUTPUT.json\n";
    return 2;
  }
  const std::string text = description();
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "uvssa_layouts_gen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
