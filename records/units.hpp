// Unit conversions of the retrieval, one helper each. Header only; it rides
// with the records library because every layer links that one.
//
// Each helper is the very operation the retrieval has always performed (a
// product with the single-precision 0.001, a quotient by 10000, ...), so that
// a value converted through it has the same bits as before: 0.001f is not
// exactly a thousandth, and x * 0.001f and x / 1000.0f differ in the last
// place for some x.
#pragma once

namespace units {

// Ozone and NO2 columns: Dobson units in the match file and the result
// lines, atm-cm inside the fit and the profile files (1 DU = 0.001 atm-cm).
inline constexpr float atm_cm_per_du = 0.001f;
inline constexpr float du_per_atm_cm = 1000.0f;

constexpr float du_to_atm_cm(float du) { return atm_cm_per_du * du; }  // [DU] -> [atm-cm]
constexpr float atm_cm_to_du(float atm_cm) { return du_per_atm_cm * atm_cm; }  // [atm-cm] -> [DU]
// The profile builder works in double precision and divides.
constexpr double du_to_atm_cm(double du) { return du / 1000.0; }  // [DU] -> [atm-cm]

// Wavelengths: nanometres for the channel, tenths of a nanometre (angstrom)
// for the fit wavelength, micrometres on the refractive-index and albedo grids.
constexpr float nm_to_angstrom(float nm) { return 10.0f * nm; }            // [nm] -> [A]
constexpr float angstrom_to_nm(float angstrom) { return 0.1f * angstrom; }  // [A] -> [nm]
constexpr float angstrom_to_um(float angstrom) { return angstrom / 10000.0f; }  // [A] -> [um]
constexpr double nm_to_um(double nm) { return nm / 1000.0; }               // [nm] -> [um]

}  // namespace units
