// The items of the result lines that both programs write, in groups of
// fields: each program's line (driver/uvssa_config.cpp,
// variant/var_config.cpp) is its own list of these groups and of its own
// fields, written with its own format.
#pragma once

#include <vector>

#include "driver/driver.hpp"
#include "records/records.hpp"

namespace driver::line_items {

using Items = std::vector<records::Value>;

// Date, time and day of year of the inversion (7 fields).
void inversion_date(const LineData& d, Items& v);
// The inversion's optical thicknesses, albedos, refractive indices and size
// modes (29 fields).
void inversion_optics(const LineData& d, Items& v);
// Time, solar zenith angle, ozone and NO2 columns of the measurement (6 fields).
void measurement_time_and_gases(const LineData& d, Items& v);
// The fit wavelength and the fit's values, the measurement and the
// aerosol-free references, the iteration count and the NO2 uncertainty
// (24 fields).
void fit_values(const LineData& d, Items& v);
// The asymmetry parameter and the two sensitivities (3 fields).
void sensitivities(const LineData& d, Items& v);

}  // namespace driver::line_items
