// The variant program uvssa_var as a configuration of the shared retrieval
// driver. Its differences from uvssa: other file names; records of 155 and 30
// values, each measurement record echoed as read; the NO2 column only from
// position 27, clamped at 0, and used to correct the measured aerosol optical
// thickness (with a screen on the corrected value); the ozone absorption of
// the fit from the record's ozone optical thickness; a 78-degree zenith
// screen that also skips an angle that is not a number; the total
// transmittance fitted with its own fit; more console records; shorter result
// lines without the asymmetry parameter and the sensitivities, carrying the
// fixed surface pressure and the unscaled NO2 uncertainty.
#pragma once

#include <cstddef>
#include <string>

#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"

namespace variant {

// The column names of the variant's output table (543 characters). The NO2
// column, field 42 of the line, has no name.
inline constexpr std::string_view table_header_names =
    "invr_dd,invr_month,invr_yyyy,invr_hh,invr_mm,invr_ss,invr_dayofyear,aot1020m,aot870m,aot670m,aot500m,aot440m,aot380m,aot340m,invr_aot440,invr_aot670,invr_aot870,invr_aot1020,invr_w440,invr_w670,invr_w870,invr_w1020,rr440,rr670,rr870,rr1020,ri440,ri670,ri870,ri1020,vf,vc, rvf,rvc, lnsf,lnsc,hh,mm,sec,sza,ozone,surfpr,lam,n_real,k_real,aot_mfrsr,ssa_mfrsr,aot_aer,tau_ray,tau_ozn,lam_dir,trans_tot,trans_dif,trans_dirn,v0_raw, zenith_ray, zenith_ratio,  e_dir_ray,e_dir_ratio,e_dif_ray,e_dif_ratio,calc_par,meas_par,nit,errno2DU,no2_delta_time";

// The field of a table line (from 0) that the header does not name: the
// measurement's NO2 column.
inline constexpr std::size_t unnamed_table_field =
    driver::line_items::inversion_date_fields + driver::line_items::inversion_optics_fields +
    driver::line_items::measurement_no2_field;

// One table line: 67 fields, 559 characters.
inline constexpr std::string_view table_line_format =
    "(2(1x,I2),1x,I4,3(1x,I2),1x,f10.6,7(1x,f9.6),2x,4(1x,f5.3),2x,4(1x,f4.2),2x,"
    "4(1x,f8.6),2x,4(1x,f8.6),2x,6(1x,f9.6),2x,3(i2,1x),f5.2,1x,2(f5.1,1x),f7.2,2x,"
    "f6.1,1x,2(f9.6,1x),3(f6.3,1x),2x,2(f8.6,1x),f8.4,2x,3(f7.5,1x),1(f7.2,1x),3x,"
    "6(e13.5,1x),2(f9.4,1x),3x,i2,2(1x,f5.2))";

// One log line: 38 fields, 306 characters.
inline constexpr std::string_view log_line_format =
    "(2(1x,I2),1x,I4,3(1x,I2),1x,f10.6,5x,3(i2,1x),f5.2,1x,2(f5.1,1x),f7.2,2x,"
    "f6.1,1x,2(f9.6,1x),3(f6.3,1x),2x,2(f8.6,1x),f8.4,2x,3(f7.5,1x),1(f7.2,1x),3x,"
    "6(e13.5,1x),2(f9.4,1x),3x,i2,2(1x,f5.2))";

inline constexpr driver::DriverConfig var_config{
    .program = "uvssa_var",
    .match_file = "./match30.332nm.hwlt.v2.l2_test",
    .log_file = "./convergence.t332nm_hwlt",
    .table_file = "DATA/output.t332nm_hwlt",
    .inversion_values = driver::match_pos::inversion::variant_values,
    .measurement_values = driver::match_pos::var_measurement::values,
    .header_names = table_header_names,
    .header_width = 580,
    .start_record = "Reading AERONET-MFRSR retrievals",
    .index_caption = "lambda,  real,   imaginary index",
    .albedo_caption = "lambda,  spec albedo",
    .echo_measurement = true,
    .sza_limit_deg = 78.0f,
    .skip_nan_sza = true,
    .sza_message = "front_mfrsr: mfrsr_sza>78 deg",
};

// Tolerance of the fit on the difference of the calculated and the measured
// total transmittance.
inline constexpr float fit_tolerance = 0.004f;

// The ozone and NO2 quantities of a measurement, with the variant's two
// screens: a zero ozone column (no ozone absorption can be formed) and a
// NO2-corrected optical thickness below 0. False: skipped, messages written.
bool variant_gases(driver::Measurement& m);

std::string var_log_line(const driver::LineData& d);    // 306 characters
std::string var_table_line(const driver::LineData& d);  // 559 characters

// The console records around the result lines: the DEBUG records before the
// log line, the channel and the fitted values after it.
void debug_records(const driver::LineData& d);
void fitted_values_record(const driver::LineData& d);

}  // namespace variant
