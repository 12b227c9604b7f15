// The files the fit exchanges with the outside program: the input deck
// "flat.in" in its four forms, the phase file, the result file and
// "aerosol.phs". Every operation is one complete open, read or write, close.
//
// A deck is 24 lines. Lines read back from a deck or the template are held at
// exactly 90 characters (cut or blank-padded) and copied back at that width;
// the lines a form formats anew have the width of their format. Each form
// after deck 1 starts from the current "flat.in", so a line it does not
// rewrite keeps what the previous deck had.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "records/array1.hpp"
#include "records/records.hpp"

namespace contract {

// deck_line(1 .. 24), each exactly deck_width characters.
using DeckText = records::Array1<std::string, deck_line_count>;

// Reads 24 lines of `file` ("old": the file must exist), each cut or padded to
// 90 characters. Throws records::io_error when the file is missing or short.
DeckText read_deck_text(const std::string& file);

// Line 1 of a deck.
struct DeckHead {
  float aot = 0;          // aerosol optical depth
  float tau_ray = 0;      // Rayleigh optical depth
  float deck_par3 = 0;    // spare value
  float ozone_atmcm = 0;  // [atm-cm]
  float no2_atmcm = 0;    // [atm-cm]
  float wl_um = 0;        // wavelength [um]
};

// Line 3: the refractive indices of both modes.
using RefrIndex = IndexLine::Values;

struct Deck1Values {
  DeckHead head;
  RefrIndex index;
  double psurf = 0;       // [hPa]
  float king_factor = 0;
  float alb_wl = 0;       // surface albedo at the fit wavelength
};

struct Deck2Values {
  DeckHead head;
  double psurf = 0;  // [hPa]
  float king_factor = 0;
  float o3_c0 = 0, o3_c1 = 0, o3_c2 = 0;
  float no2_coef = 0;
  float sza = 0;  // [deg]
  float vza_first = 0, vza_last = 0;  // [deg]
  float phi_first = 0, phi_last = 0;  // [deg]
};

// The deck forms as text, from the 24 lines they start from.
std::vector<std::string> deck1_lines(const DeckText& tmpl, const Deck1Values& v);
std::vector<std::string> deck2_lines(const DeckText& deck1, const Deck2Values& v);
std::vector<std::string> iteration_deck_lines(const DeckText& current, const RefrIndex& index);
std::vector<std::string> aerosol_free_deck_lines(const DeckText& current, const DeckHead& head);

// The deck forms written to "flat.in": deck 1 from the template, the others
// from the current "flat.in". (The head given to the aerosol-free deck has its
// optical depth replaced by 0.)
void write_deck1(const Deck1Values& v);
void write_deck2(const Deck2Values& v);
void write_iteration_deck(const RefrIndex& index);
void write_aerosol_free_deck(const DeckHead& head);

// "phase_" + the wavelength [um] as f6.4 (12 characters).
std::string phase_file_name(float wl_um);
// Copies the 181 (angle, value) pairs of "phasf.out" to the phase file of wl_um.
void write_phase_file(float wl_um);

// A result file of a radiative-transfer run: the direct (horizontal) and the
// diffuse irradiance, and the radiances rad(v, a), 1-based, v over the view
// zenith angles, a over the azimuths.
struct RtResult {
  float e_dir = 0;
  float e_dif = 0;
  int nvza = 0, nphi = 0;
  std::vector<float> radiance;  // [nphi][nvza]
  float rad(int v, int a) const { return radiance[static_cast<std::size_t>((a - 1) * nvza + (v - 1))]; }
};

// Opening a result file by its 40-character name text (the file name is the
// text without its trailing blanks); nullopt when it cannot be opened.
std::optional<records::InputFile> open_result(const std::string& name);
// Reads an opened result file; a short file or a bad field throws records::io_error.
RtResult read_result(records::InputFile& file, int nvza, int nphi);
// Both in one step.
std::optional<RtResult> read_result(const std::string& name, int nvza, int nphi);

// A value read from the outside program's files that is not a finite number
// (NaN or an infinity) means that its run failed: the first such value of a
// result read from `file`, as "file:line: reason"; none when every value is
// finite.
std::optional<std::string> non_finite_value(const RtResult& r, const std::string& file);

// "aerosol.phs" after its header (phs_header_lines): the extinction line,
// one more line, and the line of the albedo and the asymmetry parameter.
struct PhsValues {
  float ext = 0;   // aerosol extinction
  float ssa = 0;   // single-scattering albedo
  float asym = 0;  // asymmetry parameter
};
PhsValues read_aerosol_phs(int n_refr);
// Extinction and albedo only: of the albedo line, its first two fields.
struct PhsAlbedo {
  float ext = 0;
  float ssa = 0;
};
PhsAlbedo read_aerosol_phs_albedo(int n_refr);
// The same test for the values read from "aerosol.phs" (asym: when read).
std::optional<std::string> non_finite_value(const PhsValues& v, int n_refr);
std::optional<std::string> non_finite_value(const PhsAlbedo& v, int n_refr);

}  // namespace contract
