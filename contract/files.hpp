// The names of the files that the retrieval and the outside radiative-transfer
// and Mie program exchange in the working directory, the commands the
// retrieval runs on them, and the one layout figure of "aerosol.phs" that its
// readers need. The records of the decks, the result files, "aerosol.phs",
// "phasf.out" and the profile files are in contract/layouts.hpp, the deck
// forms in contract/decks.hpp, the result-file name in
// contract/result_name.hpp.
#pragma once

#include <array>
#include <string_view>

namespace contract {

// The outside program, run by name from the shell's PATH, and the command
// that removes its output files after every measurement.
inline constexpr std::string_view outside_program = "rtsolve.x";
inline constexpr std::string_view clean_command = "clean";

// The deck template: written by the 440-nm step, the start of deck 1.
inline constexpr const char* template_file = "flat.in_aer440";
// The input deck of every run; like the template, 24 lines.
inline constexpr const char* deck_file = "flat.in";
inline constexpr int deck_line_count = 24;
// Optical properties of the aerosol at the deck's refractive index.
inline constexpr const char* phs_file = "aerosol.phs";
// The phase function of an optical-properties run, 181 (angle, value) lines.
inline constexpr const char* phasf_file = "phasf.out";
// Mie efficiencies of a run (not read by the retrieval).
inline constexpr const char* miecalc_file = "miecalc.dat";

// The atmosphere's profile files that the template's deck lines name, written
// by the profile step before every fit.
inline constexpr const char* pressure_profile = "pressure.prf";
inline constexpr const char* ozone_profile = "ozone.prf";
inline constexpr const char* temperature_profile = "temperature.prf";
inline constexpr const char* aerosol_profile = "aerosol.prf";
inline constexpr const char* gas2_profile = "gas2.prf";
inline constexpr const char* water_profile = "water.prf";
inline constexpr std::array<const char*, 6> profile_files = {pressure_profile, ozone_profile,
                                                             temperature_profile, aerosol_profile,
                                                             gas2_profile, water_profile};

// The shell commands on these files, as the retrieval runs them.
namespace commands {
inline constexpr std::string_view template_to_deck = "cp flat.in_aer440 flat.in";
inline constexpr std::string_view remove_phs = "rm -f aerosol.phs";
inline constexpr std::string_view remove_miecalc = "rm -f miecalc.dat";
// The 440-nm run's files are kept under their own names.
inline constexpr std::string_view keep_miecalc_440 = "mv miecalc.dat miecalc.dat_440";
inline constexpr std::string_view keep_phasf_440 = "mv phasf.out phasf_440.out";
}  // namespace commands

// "aerosol.phs" opens with a header of 4 lines and 4 more per aerosol mode:
// 12 lines for a deck of 4 refractive indices (two modes), 8 otherwise. The
// extinction line follows it.
constexpr int phs_header_lines(int n_refr) { return n_refr == 4 ? 12 : 8; }

}  // namespace contract
