// The 440-nm aerosol step: the aerosol lines of the deck template carry the
// current size distribution and refractive index to every later run of the
// outside program; optionally a Mie run gives the extinction at 440 nm.
#include "optics/aerosol.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "contract/shell.hpp"
#include "records/records.hpp"

namespace optics {

namespace {

using contract::template_file;
constexpr int template_lines = contract::deck_line_count;
using contract::template_width;
constexpr int lam_440 = 9;  // lam(9) = 0.44 um

// Radius range of each mode in the deck [um].
constexpr float r_min = 0.05f;
constexpr float r_max = 15.0f;

}  // namespace

float aerosol(bool no_mie, int n_refr, const models::AerosolModes& m) {
  if (n_refr != 2 && n_refr != 4) {
    throw std::invalid_argument("aerosol: n_refr must be 2 or 4, got " + std::to_string(n_refr));
  }
  const bool two_modes = (n_refr == 4);

  // The template as 24 lines of 80 characters (cut or blank-padded).
  std::vector<std::string> line(template_lines);
  {
    auto in = records::InputFile::open_old(template_file);
    for (auto& text : line) in.read("(a)", {records::Target(text, template_width)});
    in.close();
  }

  // The template outlives the run: it is replaced as a whole, so that a run
  // stopped during the rewrite (or a full disk) leaves the previous template.
  contract::write_replacing(template_file, [&](records::OutputFile& out) {
    out.write("(a)", {line[0]});
    out.line(contract::RefrCountLine::write(n_refr));
    using contract::TemplateAerosolLines;
    if (two_modes) {
      out.write(TemplateAerosolLines::index_two_modes, {m.refr_re1(lam_440), m.refr_im1(lam_440), m.refr_re2(lam_440),
                             m.refr_im2(lam_440)});
    } else {
      out.write(TemplateAerosolLines::index_one_mode, {m.refr_re1(lam_440), m.refr_im1(lam_440)});
    }
    out.write(TemplateAerosolLines::radii, {r_min, r_max, r_min, r_max});
    if (two_modes) {
      out.write(TemplateAerosolLines::size_two_modes, {m.sigma1, m.rmean1, m.Nc1, m.sigma2, m.rmean2, m.Nc2});
    } else {
      out.write(TemplateAerosolLines::size_one_mode, {m.sigma1, m.rmean1});
    }
    // Lines 6-24 in one statement: the format is reused, one record per item.
    std::vector<records::Value> rest(line.begin() + 5, line.end());
    out.write("(a)", rest);
  });

  if (no_mie) {
    records::console().list({"NO MIE CALCULATIONS AT 440NM"});
    return no_extinction;
  }

  contract::run_command(contract::commands::template_to_deck);
  contract::run_command(contract::commands::remove_phs);
  contract::run_command(contract::commands::remove_miecalc);
  // Under the same wall-clock limit as the fit's runs. Whatever a run ended
  // there left is removed: the read of "aerosol.phs" below then ends the run.
  if (const contract::CommandEnd end = contract::run_command(contract::outside_program, contract::outside_run_limit_s());
      end.timed_out) {
    std::error_code ignored;
    std::filesystem::remove(contract::phs_file, ignored);
    std::fprintf(stderr, "aerosol: %s: no answer within the wall-clock limit of %g s (%s); it was ended with its "
                 "process group\n", std::string(contract::outside_program).c_str(), end.limit_s,
                 contract::run_limit_variable);
  }
  records::console().list({"MIE CALCULATIONS AT 440 NM COMPLETED"});
  records::console().list(std::span<const records::Value>{});

  // The extinction line follows the header of the phase file, whose length
  // depends on the number of refractive-index values.
  float qext440 = 0.0f;
  {
    auto phs = records::InputFile::open_old(contract::phs_file);
    phs.skip_lines(contract::phs_header_lines(n_refr));
    qext440 = contract::PhsExtinctionLine::read(phs);
    phs.close();
  }

  contract::run_command(contract::commands::remove_phs);
  contract::run_command(contract::commands::keep_miecalc_440);
  contract::run_command(contract::commands::keep_phasf_440);
  return qext440;
}

}  // namespace optics
