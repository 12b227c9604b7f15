// The items of the result lines that both programs write, in groups of
// fields: each program's line (driver/uvssa_config.cpp,
// variant/var_config.cpp) is its own list of these groups and of its own
// fields, written with its own format.
#pragma once

#include <cstddef>
#include <vector>

#include "driver/driver.hpp"
#include "records/records.hpp"

namespace driver::line_items {

using Items = std::vector<records::Value>;

// Date, time and day of year of the inversion.
inline constexpr std::size_t inversion_date_fields = 7;
void inversion_date(const LineData& d, Items& v);
// The inversion's optical thicknesses, albedos, refractive indices and size
// modes: the table lines carry them after the date, the log lines do not.
inline constexpr std::size_t inversion_optics_fields = 29;
void inversion_optics(const LineData& d, Items& v);
// Time, solar zenith angle, ozone and NO2 columns of the measurement.
inline constexpr std::size_t measurement_time_and_gases_fields = 6;
inline constexpr std::size_t measurement_no2_field = 5;  // within the group, from 0
void measurement_time_and_gases(const LineData& d, Items& v);
// The fit wavelength and the fit's values, the measurement and the
// aerosol-free references, the iteration count and the NO2 uncertainty.
inline constexpr std::size_t fit_values_fields = 24;
void fit_values(const LineData& d, Items& v);
// The asymmetry parameter and the two sensitivities.
inline constexpr std::size_t sensitivities_fields = 3;
void sensitivities(const LineData& d, Items& v);

}  // namespace driver::line_items
