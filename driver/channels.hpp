// The shadowband radiometer's ultraviolet channels: for each, the range of
// nominal wavelengths (whole nanometres) it answers to and the constants the
// fit needs at that channel.
#pragma once

#include <optional>
#include <span>

namespace driver {

struct Channel {
  int first_nm = 0, last_nm = 0;  // range of the truncated wavelength [nm]
  float no2_coef = 0;             // NO2 absorption per atm-cm at the channel
  float o3_c0 = 0, o3_c1 = 0, o3_c2 = 0;  // ozone absorption per atm-cm: c0 + c1 t + c2 t^2, t [deg C]
  float depol = 0;                // depolarisation ratio of air
};

// The channel of a measured wavelength [nm], truncated toward zero to whole
// nanometres; nothing when it lies in none of the eight ranges (NaN and
// infinities included).
std::optional<Channel> channel_of(float mfrsr_ldir_nm);

// The eight channels in order of wavelength (for the description of the
// programs that the tools read).
std::span<const Channel> channel_table();

}  // namespace driver
