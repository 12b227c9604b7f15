// What the fit accepts from the outside program's files beyond their being
// finite numbers: records of exactly their layout's width (a cut field is not
// read as blank-padded, a record that runs on past its last field is not cut),
// a result computed for the deck that asked for it (the cosine of the solar
// zenith angle on line 11 and the wavelength in its header), and values in
// their physical range. Each check gives the first fault as
// "file:line: reason", or none.
//
// The ranges, for a top-of-atmosphere beam of unit flux through a surface
// normal to it:
//  - direct irradiance on a horizontal surface: 0 .. mu0 (the beam itself);
//    exactly 0 only when the deck's slant optical depth (aerosol + Rayleigh)
//    / mu0 is so large that exp of it is below the smallest normal float;
//  - diffuse downward irradiance: above 0 when the deck has any scattering
//    optical depth, and direct + diffuse at most mu0 / (1 - A) for surface
//    albedo A (the surface absorbs (1 - A) of what reaches it, and no more
//    than the beam brings can be absorbed; A taken as at most 0.999);
//  - sky radiances per steradian: 0 .. the radiance of the solar disc itself
//    (unit flux over its solid angle, 6.8e-5 sr), which no scattering exceeds;
//  - "aerosol.phs": extinction above 0, single-scattering albedo 0 .. 1,
//    asymmetry parameter -1 .. 1.
// Every upper bound allows for the rounding of the four significant digits
// that the files carry.
#pragma once

#include <optional>
#include <string>

#include "contract/decks.hpp"

namespace contract {

// What the deck of a radiative-transfer run implies for its result file.
struct RunDeck {
  double mu0 = 1;         // cosine of the solar zenith angle (line 19)
  float wl_um = 0;        // wavelength [um] (line 1)
  float albedo = 0;       // surface albedo (line 17)
  float aerosol_tau = 0;  // aerosol optical depth (line 1)
  float rayleigh_tau = 0; // Rayleigh optical depth (line 1)
};

// The result file `file` (a name without trailing blanks) for nvza x nphi
// radiances: its line 11 and radiance lines at their layout's width, enough
// lines, the cosine of line 11 and the wavelength of header line 2 those of
// the deck.
std::optional<std::string> result_file_fault(const std::string& file, int nvza, int nphi, const RunDeck& deck);

// The values read from that file against their ranges.
std::optional<std::string> implausible_value(const RtResult& r, const std::string& file, const RunDeck& deck);

// "aerosol.phs" after a run at wavelength wl_um: the header's wavelength (its
// line 2) that of the deck, the extinction line and the albedo line at their
// layout's width.
std::optional<std::string> phs_file_fault(int n_refr, float wl_um);

// Its values against their ranges (the asymmetry parameter when read).
std::optional<std::string> implausible_value(const PhsValues& v, int n_refr, bool with_asymmetry);

}  // namespace contract
