// The retrieval program uvssa as a configuration of the shared driver: its
// file names and screens, its gases and its result lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"

namespace driver {

// The column names of the output table (575 characters); the asymmetry
// parameter, field 68, has no name.
inline constexpr std::string_view table_header_names =
    "invr_dd,invr_month,invr_yyyy,invr_hh,invr_mm,invr_ss,invr_dayofyear,aot1020m,aot870m,aot670m,aot500m,aot440m,aot380m,aot340m,invr_aot440,invr_aot670,invr_aot870,invr_aot1020,invr_w440,invr_w670,invr_w870,invr_w1020,rr440,rr670,rr870,rr1020,ri440,ri670,ri870,ri1020,vf,vc, rvf,rvc, lnsf,lnsc,hh,mm,sec,sza,ozone,no2,surfpr,lam,n_real,k_real,aot_mfrsr,ssa_mfrsr,aot_aer,tau_ray,tau_ozn,lam_dir,trans_tot,trans_dif,trans_dirn,v0_raw, zenith_ray, zenith_ratio,e_dir_ray,e_dir_ratio,e_dif_ray,e_dif_ratio,calc_par,meas_par,nit,errno2DU,no2_delta_time,jacobian_dd_k,jacobian_dd_ssa";

// The field of a table line (from 0) that the header does not name: the
// asymmetry parameter, first of the sensitivities after the fit's values.
inline constexpr std::size_t unnamed_table_field =
    line_items::inversion_date_fields + line_items::inversion_optics_fields +
    line_items::measurement_time_and_gases_fields + 1 /* surface pressure */ +
    line_items::fit_values_fields;

// One table line: 70 fields, 608 characters.
inline constexpr std::string_view table_line_format =
    "(                                                                  2(1x,I2),                  1x, I4,                3(1x, I2),                  1x, f10.6,             7(1x,f9.6),2x,           4(1x,f5.3),2x,           4(1x,f5.3),2x,           4(1x,f8.6),2x,           4(1x,f8.6),2x,           6(1x,f9.6),2x,          3(i2,1x),                f5.2,1x,2(f5.1,1x),f7.2,2x,   f6.1,1x,2(f9.6,1x),3(f6.3,1x),2x,2(f8.6,1x),f8.4,2x,              3(f7.5,1x),1(f9.2,1x),3x,    6(e13.5,1x), 2(f9.4,1x),3x,i2,5(1x,f10.5))";
// One log line: the inversion's date fields, then the measurement's; 41
// fields, 351 characters.
inline constexpr std::string_view log_line_format =
    "(                                                                  2(1x,I2),                  1x, I4,                3(1x, I2),                  1x, f10.6,5x,          3(i2,1x),                f5.2,1x,2(f5.1,1x),f7.2,2x,   f6.1,1x,2(f9.6,1x),3(f6.3,1x),2x,2(f8.6,1x),f8.4,2x,              3(f7.5,1x),1(f9.2,1x),3x,        6(e13.5,1x), 2(f9.4,1x),3x,i2,5(1x,f10.5))";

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

// Tolerance of the fit on the relative difference of the calculated and the
// measured diffuse transmittance.
inline constexpr float fit_tolerance = 0.001f;

// The ozone and NO2 quantities of a measurement: the channel's ozone
// coefficients, the NO2 column of the record, or its alternative NO2 column
// when that is negative, and the NO2 uncertainty in atm-cm. Never skips.
void retrieval_gases(Measurement& m);

std::string uvssa_log_line(const LineData& d);    // 351 characters
std::string uvssa_table_line(const LineData& d);  // 608 characters

}  // namespace driver
