// The profile files of the outside radiative-transfer program, from the
// 100-level atmosphere in "profile.dat": pressure, ozone, temperature, a
// Gaussian aerosol layer, and a trace gas (NO2) confined to the lowest levels.
#pragma once

namespace profiles {

inline constexpr int max_levels = 100;

// All single precision.
struct AerprofSettings {
  float aer_peak = 0.0f;    // altitude of the aerosol peak [km]
  float aer_width = 0.5f;   // width (standard deviation) of the aerosol Gaussian [km]
  float gas_flag = 0.0f;    // 0: gas in the levels with p >= gas_ptop; otherwise none
  float gas_ptop = 800.0f;  // pressure bounding the gas layer from above [hPa]
  float no2 = 0.0f;         // trace-gas column [atm-cm]
  int nlev = max_levels;    // levels to read and write, 0..100
};

// Reads nlev records of "profile.dat" and writes "pressure.prf", "ozone.prf",
// "temperature.prf", "aerosol.prf", "gas2.prf" and "water.prf" (nlev records of
// contract::ProfileLine: altitude [km] and the file's value). The gas files hold
// the number density [molecules/cm3] that follows the air density in the gas
// layer and integrates to 2.6868e19 * no2 molecules/cm2; "water.prf" repeats
// "gas2.prf". Prints " GAUSSIAN PEAK AT ... KM WITH WIDTH ... KM " on standard
// output. An empty gas layer (gas_flag != 0, or no level at or below gas_ptop)
// gives a gas density of 0.
//
// nlev above 100 or negative: the message "AEROSOL PROFILE ERROR: ... NUMBER OF
// LEVELS > 100, PROGRAM TERMINATED" on standard output, the .prf files left
// empty, then records::stop_run(1). A missing or short "profile.dat" throws
// records::io_error.
void aerprof(const AerprofSettings& settings);

}  // namespace profiles
