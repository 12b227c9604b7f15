// The name of the outside program's result file, built from the solar zenith
// angle. Shared by the fit, which reads the file, and by our rtsolve.x, which
// writes it: "rtsolve.s" + the angle rounded to one decimal as NN.N + ".bot",
// e.g. rtsolve.s45.3.bot, rtsolve.s05.0.bot, rtsolve.s00.5.bot.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace contract {

inline constexpr std::size_t result_name_length = 40;

// The 40-character name text (blank-padded), as the messages print it. The
// two thresholds are the single-precision values 0.95 and 9.95: an angle of
// exactly 9.95f gives "rtsolve.s 9.9.bot" with an embedded blank.
std::string result_name(float sza_deg);

// The file name itself: the name text without its trailing blanks.
std::string result_file_name(float sza_deg);

// Every name under which the result of a radiative-transfer deck with the
// solar zenith angle `deck_sza_deg` (line 19, "f7.3") is written. The
// retrieval names the file from its own single-precision angle, which the
// deck carries rounded to three decimals: every angle that rounds to the
// deck's value lies within 0.0005 degrees of it, and across that interval
// the name changes at most once (at a boundary of its one decimal, or at the
// 0.95 and 9.95 thresholds), so the names of its ends and of its middle are
// all the names the retrieval can ask for. Our rtsolve.x writes the result
// under each of them.
std::vector<std::string> result_names_of_deck_angle(double deck_sza_deg);

// Every name that the result of a run whose deck holds `sza_deg` (written
// with "f7.3") can carry: the names of that deck angle, and the fit's own
// name among them.
std::vector<std::string> result_names_of_run(float sza_deg);

// Removes the files `names` from the working directory, in-process; a name
// that does not exist is no error. A file that exists and cannot be removed
// throws records::io_error: a result left from an earlier run could then be
// taken for the next run's own.
void remove_result_files(const std::vector<std::string>& names);

}  // namespace contract
