#include "contract/decks.hpp"

#include "contract/shell.hpp"

#include <cmath>
#include <filesystem>
#include <utility>

namespace contract {

namespace {

using records::Target;

// Lines first .. last of `text`, appended to `out` at their full width.
void copy_lines(const DeckText& text, int first, int last, std::vector<std::string>& out) {
  for (int n = first; n <= last; ++n) out.push_back(text(n));
}

std::string head_line(const DeckHead& h) {
  return DeckHeadLine::write(h.aot, h.tau_ray, h.deck_par3, h.ozone_atmcm, h.no2_atmcm, h.wl_um);
}

// "flat.in" is replaced as a whole: a stopped run never leaves a part of a deck.
void write_deck_file(const std::vector<std::string>& lines) {
  write_replacing(deck_file, [&](records::OutputFile& out) {
    for (const auto& l : lines) out.line(l);
  });
}

}  // namespace

DeckText read_deck_text(const std::string& file) {
  auto in = records::InputFile::open_old(file);
  DeckText text;
  for (int n = 1; n <= deck_line_count; ++n) in.read("(a)", {Target(text(n), deck_width)});
  in.close();
  return text;
}

std::vector<std::string> deck1_lines(const DeckText& tmpl, const Deck1Values& v) {
  std::vector<std::string> out;
  out.push_back(head_line(v.head));
  copy_lines(tmpl, 2, 2, out);
  out.push_back(IndexLine::write(v.index));
  copy_lines(tmpl, 4, 5, out);
  out.push_back(PressureLine::write_deck1(v.psurf, v.king_factor));
  copy_lines(tmpl, 7, 15, out);
  out.push_back(RunKindLine::write({-1, 4, 1}));  // optical properties only
  out.push_back(AlbedoLine::write(v.alb_wl));
  copy_lines(tmpl, 18, 24, out);
  return out;
}

std::vector<std::string> deck2_lines(const DeckText& deck1, const Deck2Values& v) {
  std::vector<std::string> out;
  out.push_back(head_line(v.head));
  copy_lines(deck1, 2, 5, out);
  out.push_back(PressureLine::write_deck2(v.psurf, v.king_factor));
  copy_lines(deck1, 7, 11, out);
  out.push_back(GasCoefficientLines::write_ozone(v.o3_c0, v.o3_c1, v.o3_c2));
  out.push_back(GasCoefficientLines::write_no2(v.no2_coef));
  copy_lines(deck1, 14, 15, out);
  out.push_back(RunKindLine::write({20, 3, 1}));  // radiative transfer
  copy_lines(deck1, 17, 18, out);
  out.push_back(SzaLine::write(v.sza));
  copy_lines(deck1, 20, 21, out);
  // Radiances wanted, on the view-zenith and azimuth grids (first, last, step);
  // the steps are those of the driver's grids, written as constants.
  out.push_back(ViewGridLine::write({v.vza_first, v.vza_last, 15.0f, v.phi_first, v.phi_last, 30.0f}));
  copy_lines(deck1, 23, 24, out);
  return out;
}

std::vector<std::string> iteration_deck_lines(const DeckText& current, const RefrIndex& index) {
  std::vector<std::string> out;
  copy_lines(current, 1, 2, out);
  out.push_back(IndexLine::write(index));
  copy_lines(current, 4, 24, out);
  return out;
}

std::vector<std::string> aerosol_free_deck_lines(const DeckText& current, const DeckHead& head) {
  DeckHead clear = head;
  clear.aot = 0.0f;
  std::vector<std::string> out;
  out.push_back(head_line(clear));
  copy_lines(current, 2, 24, out);
  return out;
}

void write_deck1(const Deck1Values& v) { write_deck_file(deck1_lines(read_deck_text(template_file), v)); }

void write_deck2(const Deck2Values& v) { write_deck_file(deck2_lines(read_deck_text(deck_file), v)); }

void write_iteration_deck(const RefrIndex& index) {
  write_deck_file(iteration_deck_lines(read_deck_text(deck_file), index));
}

void write_aerosol_free_deck(const DeckHead& head) {
  // The deck is read back under status "unknown" here: a missing "flat.in" is
  // created empty, and the read then fails at its end.
  if (!std::filesystem::exists(deck_file)) records::OutputFile::open_unknown(deck_file).close();
  write_deck_file(aerosol_free_deck_lines(read_deck_text(deck_file), head));
}

std::string phase_file_name(float wl_um) { return records::write_text("('phase_',f6.4)", 12, {wl_um}); }

void write_phase_file(float wl_um) {
  constexpr int n_angles = PhasfLine::lines;
  std::vector<std::pair<float, float>> pairs(n_angles);
  {
    auto in = records::InputFile::open_old(phasf_file);
    for (auto& [angle, value] : pairs) in.read_list_or_throw({angle, value});
    in.close();
  }
  auto out = records::OutputFile::open_unknown(phase_file_name(wl_um));
  for (const auto& [angle, value] : pairs) out.list({angle, value});
  out.close();
}

std::optional<records::InputFile> open_result(const std::string& name) {
  std::string file = name;
  file.erase(file.find_last_not_of(' ') + 1);
  return records::InputFile::try_open_old(file);
}

namespace {

// The result file: a header, the irradiance line, the column headings, then
// the radiance lines.
constexpr long result_header_lines = IrradianceLine::line - 1;
constexpr long lines_between_irradiances_and_radiances = RadianceLine::first_line - IrradianceLine::line - 1;

}  // namespace

RtResult read_result(records::InputFile& file, int nvza, int nphi) {
  RtResult r;
  r.nvza = nvza;
  r.nphi = nphi;
  r.radiance.assign(static_cast<std::size_t>(nvza) * nphi, 0.0f);
  file.skip_lines(result_header_lines);
  const IrradianceLine::Values irr = IrradianceLine::read(file);
  r.e_dir = irr.direct;
  r.e_dif = irr.diffuse;
  file.skip_lines(lines_between_irradiances_and_radiances);
  for (int a = 1; a <= nphi; ++a) {
    for (int v = 1; v <= nvza; ++v) {
      r.radiance[static_cast<std::size_t>((a - 1) * nvza + (v - 1))] = RadianceLine::read(file);
    }
  }
  file.close();
  return r;
}

std::optional<RtResult> read_result(const std::string& name, int nvza, int nphi) {
  auto file = open_result(name);
  if (!file) return std::nullopt;
  return read_result(*file, nvza, nphi);
}

namespace {

std::optional<std::string> not_finite(const std::string& file, long line, const std::string& what, float v) {
  if (std::isfinite(v)) return std::nullopt;
  const char* text = std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
  return file + ":" + std::to_string(line) + ": " + what + " is not a finite number (" + text + ")";
}

}  // namespace

std::optional<std::string> non_finite_value(const RtResult& r, const std::string& file) {
  // Line 11 the irradiances; from line 14 one radiance line per angle pair.
  if (auto why = not_finite(file, 11, "the direct irradiance", r.e_dir)) return why;
  if (auto why = not_finite(file, 11, "the diffuse irradiance", r.e_dif)) return why;
  for (int a = 1; a <= r.nphi; ++a)
    for (int v = 1; v <= r.nvza; ++v)
      if (auto why = not_finite(file, 14 + (a - 1) * r.nvza + (v - 1), "the radiance", r.rad(v, a))) return why;
  return std::nullopt;
}

std::optional<std::string> non_finite_value(const PhsValues& v, int n_refr) {
  const int head = phs_header_lines(n_refr);
  if (auto why = not_finite(phs_file, head + 1, "the aerosol extinction", v.ext)) return why;
  if (auto why = not_finite(phs_file, head + 3, "the single-scattering albedo", v.ssa)) return why;
  return not_finite(phs_file, head + 3, "the asymmetry parameter", v.asym);
}

std::optional<std::string> non_finite_value(const PhsAlbedo& v, int n_refr) {
  return non_finite_value(PhsValues{v.ext, v.ssa, 0.0f}, n_refr);
}

namespace {

float read_phs_extinction(records::InputFile& in, int n_refr) {
  in.skip_lines(phs_header_lines(n_refr));
  const float ext = PhsExtinctionLine::read(in);
  in.skip_lines(1);
  return ext;
}

}  // namespace

PhsValues read_aerosol_phs(int n_refr) {
  auto in = records::InputFile::open_old(phs_file);
  PhsValues v;
  v.ext = read_phs_extinction(in, n_refr);
  const PhsAlbedoLine::Values a = PhsAlbedoLine::read(in);
  v.ssa = a.ssa;
  v.asym = a.asym;
  in.close();
  return v;
}

PhsAlbedo read_aerosol_phs_albedo(int n_refr) {
  auto in = records::InputFile::open_old(phs_file);
  PhsAlbedo v;
  v.ext = read_phs_extinction(in, n_refr);
  v.ssa = PhsAlbedoLine::read_albedo(in);
  in.close();
  return v;
}

}  // namespace contract
