// The retrieval program uvssa as a configuration of the shared driver.
#pragma once

#include <string>

#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"

namespace driver {

// File names, record lengths, captions and the 70-degree zenith screen.
inline constexpr DriverConfig uvssa_config{
    .program = "uvssa",
    .match_file = "./match21.332nm.hwlt.lev15.test",
    .log_file = "./convergence.dd332nm_hwlt.test070820101240_n",
    .table_file = "DATA/output.dd332nm_hwlt.test070820101240_n",
    .inversion_values = match_pos::inversion::values,
    .measurement_values = match_pos::measurement::values,
    .header_names = table_header_names,
    .header_width = 580,
    .start_record = "",
    .index_caption = "lam   ,  real,   imaginary index",
    .albedo_caption = "lamalb,  spec albedo",
    .echo_measurement = false,
    .sza_limit_deg = 70.0f,
    .skip_nan_sza = false,
    .sza_message = "front_mfrsr: mfrsr_sza>70 deg",
};

// The ozone and NO2 quantities of a measurement: the channel's ozone
// coefficients, the NO2 column of the record, or its alternative NO2 column
// when that is negative, and the NO2 uncertainty in atm-cm. Never skips.
void retrieval_gases(Measurement& m);

std::string uvssa_log_line(const LineData& d);    // 351 characters
std::string uvssa_table_line(const LineData& d);  // 608 characters

// The program: the configuration above with the diffuse-transmittance fit.
const Program& uvssa_program();

}  // namespace driver
