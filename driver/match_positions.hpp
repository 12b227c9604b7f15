// Positions (1-based) of the values in the records of the match file, for
// the inversion record and for the measurement records of both programs.
// Every position not named here is read and ignored.
#pragma once

#include <cstddef>

namespace driver::match_pos {

// The sun-photometer inversion record. Both programs read the same
// positions; the variant's record is one value shorter.
namespace inversion {
inline constexpr std::size_t values = 156;          // uvssa
inline constexpr std::size_t variant_values = 155;  // uvssa_var

// Date and time of the inversion (integers stored as reals).
inline constexpr std::size_t day = 1;
inline constexpr std::size_t month = 2;
inline constexpr std::size_t year = 3;
inline constexpr std::size_t hour = 4;
inline constexpr std::size_t minute = 5;
inline constexpr std::size_t second = 6;
inline constexpr std::size_t day_of_year = 7;  // with its fraction

// Measured aerosol optical thickness.
inline constexpr std::size_t aot1020m = 9;
inline constexpr std::size_t aot870m = 10;
inline constexpr std::size_t aot670m = 11;
inline constexpr std::size_t aot500m = 17;
inline constexpr std::size_t aot440m = 20;
inline constexpr std::size_t tau440 = aot440m;  // also the size models' 440-nm optical thickness
inline constexpr std::size_t aot380m = 22;
inline constexpr std::size_t aot340m = 23;

// Aerosol optical thickness of the inversion.
inline constexpr std::size_t invr_aot440 = 25;
inline constexpr std::size_t invr_aot670 = 26;
inline constexpr std::size_t invr_aot870 = 27;
inline constexpr std::size_t invr_aot1020 = 28;

// Single-scattering albedo of the inversion.
inline constexpr std::size_t invr_w440 = 38;
inline constexpr std::size_t invr_w670 = 39;
inline constexpr std::size_t invr_w870 = 40;
inline constexpr std::size_t invr_w1020 = 41;

// Refractive index: real parts, then imaginary parts.
inline constexpr std::size_t rr440 = 47;
inline constexpr std::size_t rr670 = 48;
inline constexpr std::size_t rr870 = 49;
inline constexpr std::size_t rr1020 = 50;
inline constexpr std::size_t ri440 = 51;
inline constexpr std::size_t ri670 = 52;
inline constexpr std::size_t ri870 = 53;
inline constexpr std::size_t ri1020 = 54;

// Volume size distribution: concentration, median radius and width (the
// standard deviation of ln r) of the fine and the coarse mode.
inline constexpr std::size_t vf = 94;
inline constexpr std::size_t rvf = 96;
inline constexpr std::size_t lnsf = 97;
inline constexpr std::size_t vc = 98;
inline constexpr std::size_t rvc = 100;
inline constexpr std::size_t lnsc = 101;

inline constexpr std::size_t surface_albedo = 151;  // applied at every wavelength

// Carried for the reader of the file; the programs read past them.
inline constexpr std::size_t reff_f = 95;           // effective radius of the fine mode [um]
inline constexpr std::size_t reff_c = 99;           // effective radius of the coarse mode [um]
inline constexpr std::size_t site_latitude = 152;   // [deg north]
inline constexpr std::size_t site_longitude = 153;  // [deg east]
inline constexpr std::size_t site_elevation = 154;  // [m]
}  // namespace inversion

// The shadowband-radiometer measurement record of uvssa.
namespace measurement {
inline constexpr std::size_t values = 31;

// The record's own date; the retrieval reads past it (uvssa-synth fills it).
inline constexpr std::size_t day = 1;
inline constexpr std::size_t month = 2;
inline constexpr std::size_t year = 3;
inline constexpr std::size_t day_of_year = 4;

// Time of the measurement (integers stored as reals).
inline constexpr std::size_t hour = 5;
inline constexpr std::size_t minute = 6;
inline constexpr std::size_t second = 7;

// The channel's signals; divided by the calibration signal V0 they give the
// total, diffuse and direct-normal transmittances.
inline constexpr std::size_t total_signal = 8;    // total horizontal
inline constexpr std::size_t diffuse_signal = 9;  // diffuse horizontal
inline constexpr std::size_t direct_signal = 10;  // direct normal
inline constexpr std::size_t v0 = 11;             // calibration signal

inline constexpr std::size_t air_mass = 12;          // of the direct beam; read past
inline constexpr std::size_t sza = 13;               // solar zenith angle [deg]
inline constexpr std::size_t earth_sun_distance = 14;  // [AU]; read past
inline constexpr std::size_t surface_pressure = 15;  // [hPa], written to the table only
inline constexpr std::size_t ozone = 16;             // total ozone column [DU]
inline constexpr std::size_t tau_no2 = 17;           // NO2 optical thickness at the channel; read past
inline constexpr std::size_t aot_aer = 18;           // carried through to the table
inline constexpr std::size_t aot = 21;               // aerosol optical thickness at the channel
inline constexpr std::size_t tau_ray = 22;           // Rayleigh optical thickness at the channel
inline constexpr std::size_t tau_ozn = 23;           // ozone optical thickness at the channel
inline constexpr std::size_t wavelength = 25;        // channel wavelength [nm]
inline constexpr std::size_t no2 = 27;               // NO2 column [DU]
inline constexpr std::size_t no2_error = 28;         // uncertainty of the NO2 column [DU]
inline constexpr std::size_t no2_delta_time = 29;    // time offset of the NO2 value
inline constexpr std::size_t no2_alternative = 30;   // alternative NO2 column [DU]
}  // namespace measurement

// The measurement record of uvssa_var: one value shorter, the same positions
// as uvssa's, but the surface pressure is never used.
namespace var_measurement {
inline constexpr std::size_t values = 30;

using measurement::day;
using measurement::month;
using measurement::year;
using measurement::day_of_year;
using measurement::hour;
using measurement::minute;
using measurement::second;
using measurement::total_signal;
using measurement::diffuse_signal;
using measurement::direct_signal;
using measurement::v0;
using measurement::sza;
using measurement::ozone;
using measurement::aot_aer;
using measurement::aot;
using measurement::tau_ray;
using measurement::tau_ozn;
using measurement::wavelength;
using measurement::no2;
using measurement::no2_error;
using measurement::no2_delta_time;
using measurement::no2_alternative;
}  // namespace var_measurement

}  // namespace driver::match_pos
