// The records of the files that the retrieval and the outside radiative-
// transfer and Mie program exchange, one type per record: its format, its
// width, its one writer and its one reader. The retrieval's deck forms, the
// template rewrite, our rtsolve.x, the profile step and the test double all
// write and read these records through the types below, so that a layout is
// stated once.
//
// A writer takes records::Value, so that each field keeps the precision of
// its caller (a single- and a double-precision value of the same figure are
// edited from their own bits). A reader reads single precision, as the fit
// holds every value it reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace contract {

// ------------------------------------------------------------ deck lines

// A line of the deck as the fit holds it: every line read from "flat.in" or
// from the template is cut or blank-padded to this width and copied back at it.
inline constexpr std::size_t deck_width = 90;
// A line of the template "flat.in_aer440" as the 440-nm step rewrites it: cut
// or blank-padded to 80 characters (the deck then pads it to deck_width).
inline constexpr std::size_t template_width = 80;

// Line 1: aerosol and Rayleigh optical depth, a spare value, the ozone and NO2
// columns [atm-cm] and the wavelength [um].
struct DeckHeadLine {
  static constexpr int line = 1;
  static constexpr std::string_view format = "(5e11.4,f10.7)";
  static constexpr std::size_t width = 65;
  static std::string write(records::Value aot, records::Value tau_ray, records::Value spare, records::Value ozone,
                           records::Value no2, records::Value wl_um);
  // Into the caller's targets (a negative value of an E field runs into the
  // field before it, so the columns of the layout are the only sure reading).
  static void read(const std::string& text, records::Target aot, records::Target tau_ray, records::Target spare,
                   records::Target ozone, records::Target no2, records::Target wl_um);
};

// Line 2: the number of refractive indices (2: one mode, 4: two).
struct RefrCountLine {
  static constexpr int line = 2;
  static constexpr std::string_view format = "(i2)";
  static std::string write(int n_refr);
  static int read(const std::string& text);
};

// Line 3 of a deck the fit writes: real and imaginary index of both modes.
struct IndexLine {
  static constexpr int line = 3;
  static constexpr std::string_view format = "(4e11.4)";
  struct Values {
    float rIOR1 = 0, iIOR1 = 0, rIOR2 = 0, iIOR2 = 0;
  };
  static std::string write(const Values& v);
  static Values read(const std::string& text);
};

// The lines below are written by the fit (lines 3 to 5 of the template by the
// 440-nm step) and read by rtsolve.x in free form (rtsolve/app/deck.cpp).

// Lines 3 to 5 of the template: the refractive indices at 440 nm, the radius
// range of each mode [um], and sigma, the median radius [um] and the number
// concentration of each mode (one mode: sigma and the median radius only).
struct TemplateAerosolLines {
  static constexpr std::string_view index_one_mode = "(2f12.6)";
  static constexpr std::string_view index_two_modes = "(4f12.6)";
  static constexpr std::string_view radii = "(4f12.5)";
  static constexpr std::string_view size_one_mode = "(2f12.5)";
  static constexpr std::string_view size_two_modes = "(6f12.5)";
};

// Line 6: the surface pressure [hPa] and the King factor of air, in the
// layouts of deck 1 and of deck 2.
struct PressureLine {
  static constexpr int line = 6;
  static constexpr std::string_view deck1_format = "(f7.2,1x,f7.5)";
  static constexpr std::string_view deck2_format = "(f7.2,f8.5)";
  static std::string write_deck1(double psurf, float king_factor);
  static std::string write_deck2(double psurf, float king_factor);
};

// Line 12: the ozone absorption coefficient c0 + c1 t + c2 t^2 (t in degrees
// Celsius); line 13: the NO2 absorption coefficient, both per atm-cm.
struct GasCoefficientLines {
  static constexpr int ozone_line = 12, no2_line = 13;
  static constexpr std::string_view ozone_format = "(3e13.5)";
  static constexpr std::string_view no2_format = "(e13.5)";
  static std::string write_ozone(float c0, float c1, float c2);
  static std::string write_no2(float coefficient);
};

// Line 17: the number of surface albedos (1) and the Lambertian albedo.
struct AlbedoLine {
  static constexpr int line = 17;
  static constexpr std::string_view format = "(i2,f7.3)";
  static std::string write(float albedo);
};

// Line 16: the run kind; a first integer <= 0 asks for the aerosol optics
// only, a positive one for radiative transfer with that many streams.
struct RunKindLine {
  static constexpr int line = 16;
  static constexpr std::string_view format = "(3i3)";
  struct Values {
    int kind = 0, second = 0, third = 0;
  };
  static std::string write(const Values& v);
  static Values read(const std::string& text);
};

// Line 19: the solar zenith angle [deg].
struct SzaLine {
  static constexpr int line = 19;
  static constexpr std::string_view format = "(f7.3)";
  static std::string write(float sza);
  static float read(const std::string& text);
};

// Line 22: the radiance flag ".T. " and the view-zenith and azimuth grids
// (first, last, step) [deg].
struct ViewGridLine {
  static constexpr int line = 22;
  static constexpr std::string_view format = "(a,6f8.1)";
  static constexpr std::string_view radiances_wanted = ".T. ";
  struct Values {
    float vza_first = 0, vza_last = 0, vza_step = 0, phi_first = 0, phi_last = 0, phi_step = 0;
  };
  static std::string write(const Values& v);
  static Values read(const std::string& text);
};

// ------------------------------------------------------------ result file

// Line 2 of the header: the wavelength [um] of the run and its streams.
struct ResultWavelengthLine {
  static constexpr int line = 2;
  static constexpr std::string_view label = "wavelength [um]:";
  static std::string write(records::Value wl_um, int streams);
};

// Line 11: the cosine of the solar zenith angle, the direct irradiance on a
// horizontal surface, the diffuse downward and the upward irradiance.
struct IrradianceLine {
  static constexpr int line = 11;
  static constexpr std::string_view format = "(4e13.4)";
  static constexpr std::size_t width = 52;
  static std::string write(records::Value mu0, records::Value direct, records::Value diffuse,
                           records::Value upward);
  struct Values {
    float mu0 = 0, direct = 0, diffuse = 0, upward = 0;
  };
  static Values read(records::InputFile& in);
  // The cosine alone, from a record of this layout.
  static float read_cosine(const std::string& text);
};

// From line 14, per azimuth and within it per view zenith angle: cos(vza),
// vza [deg], the cosine of the scattering angle, the relative azimuth [deg],
// the downward sky radiance [1/sr] and pi times it.
struct RadianceLine {
  static constexpr int first_line = 14;
  static constexpr std::string_view format = "(f6.2,f6.1,f6.2,f7.2,2e11.4)";
  static constexpr std::size_t width = 47;
  static std::string write(records::Value mu, records::Value vza, records::Value cos_scat, records::Value phi,
                           records::Value radiance, records::Value pi_radiance);
  // The radiance of the next record of `in`.
  static float read(records::InputFile& in);
};

// ------------------------------------------------------------ "aerosol.phs"

// Header line 2: the wavelength [um] of the run.
struct PhsWavelengthLine {
  static constexpr int line = 2;
  static std::string write(records::Value wl_um);
};

// The line after the header (phs_header_lines): the aerosol extinction; the
// line after it, the scattering, in the same layout.
struct PhsExtinctionLine {
  static constexpr std::string_view format = "(a,e12.4)";
  static constexpr std::size_t label_width = 25;
  static constexpr std::size_t width = 37;
  static constexpr std::string_view extinction_label = "aerosol extinction:";
  static constexpr std::string_view scattering_label = "aerosol scattering:";
  static std::string write(std::string_view label, records::Value value);
  static float read(records::InputFile& in);
};

// The third line after the header: the single-scattering albedo and the
// asymmetry parameter; a reader that wants the albedo only reads the first
// two fields.
struct PhsAlbedoLine {
  static constexpr std::string_view format = "(a,f7.4,a,f7.4)";
  static constexpr std::string_view albedo_only_format = "(a,f7.4)";
  static constexpr std::size_t albedo_label_width = 26;
  static constexpr std::size_t asymmetry_label_width = 23;
  static constexpr std::size_t width = 63;
  static std::string write(records::Value ssa, records::Value asym);
  struct Values {
    float ssa = 0, asym = 0;
  };
  static Values read(records::InputFile& in);
  static float read_albedo(records::InputFile& in);
};

// ------------------------------------------------------------ "phasf.out"

// One of its 181 lines: the scattering angle 0 .. 180 [deg] and the phase
// function (average 1 over the sphere). The fit copies the pairs into the
// phase file of the wavelength, which rtsolve.x reads in free form.
struct PhasfLine {
  static constexpr std::string_view format = "(f7.1,1p,e17.8)";
  static constexpr int lines = 181;
  static std::string write(records::Value angle_deg, records::Value value);
};

// ------------------------------------------------------------ profile files

// A record of a profile file ("pressure.prf" and the five others): the
// altitude [km] in columns 1-10 and the value in columns 11-22.
struct ProfileLine {
  static constexpr std::string_view format = "(F10.1,1p,E12.5)";
  static constexpr std::size_t altitude_first = 0, altitude_width = 10;
  static constexpr std::size_t value_first = 10, value_width = 12;
  static constexpr std::size_t width = 22;
  static std::string write(records::Value z_km, records::Value value);
};

// A record of "profile.dat", the layer profile from which the profile files
// are made: altitude [km], pressure [hPa], ozone density [kg/m3] and
// temperature [K].
struct ProfileTableLine {
  static constexpr std::string_view format = "(f10.1,1p,e12.5,2e10.3)";
  static std::string write(records::Value z_km, records::Value pressure, records::Value ozone,
                           records::Value temperature);
  static void read(records::InputFile& in, records::Target z_km, records::Target pressure, records::Target ozone,
                   records::Target temperature);
};

}  // namespace contract
