#include "contract/layouts.hpp"

namespace contract {

namespace {

using records::Target;
using records::Value;
using records::write_record;

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

template <class... T>
void read_text(std::string_view format, const std::string& text, T&&... targets) {
  records::read_fields(format, {Target(targets)...}, {text});
}

// The label of the wavelength line of "aerosol.phs", its 25 columns.
constexpr std::size_t phs_wavelength_label_width = 25;

}  // namespace

std::string DeckHeadLine::write(Value aot, Value tau_ray, Value spare, Value ozone, Value no2, Value wl_um) {
  return write_record(format, {aot, tau_ray, spare, ozone, no2, wl_um});
}

void DeckHeadLine::read(const std::string& text, Target aot, Target tau_ray, Target spare, Target ozone,
                        Target no2, Target wl_um) {
  records::read_fields(format, {aot, tau_ray, spare, ozone, no2, wl_um}, {text});
}

std::string RefrCountLine::write(int n_refr) { return write_record(format, {n_refr}); }

int RefrCountLine::read(const std::string& text) {
  int n = 0;
  read_text(format, text, n);
  return n;
}

std::string IndexLine::write(const Values& v) { return write_record(format, {v.rIOR1, v.iIOR1, v.rIOR2, v.iIOR2}); }

IndexLine::Values IndexLine::read(const std::string& text) {
  Values v;
  read_text(format, text, v.rIOR1, v.iIOR1, v.rIOR2, v.iIOR2);
  return v;
}

std::string PressureLine::write_deck1(double psurf, float king_factor) {
  return write_record(deck1_format, {psurf, king_factor});
}

std::string PressureLine::write_deck2(double psurf, float king_factor) {
  return write_record(deck2_format, {psurf, king_factor});
}

std::string GasCoefficientLines::write_ozone(float c0, float c1, float c2) {
  return write_record(ozone_format, {c0, c1, c2});
}

std::string GasCoefficientLines::write_no2(float coefficient) { return write_record(no2_format, {coefficient}); }

std::string AlbedoLine::write(float albedo) { return write_record(format, {1, albedo}); }

std::string RunKindLine::write(const Values& v) { return write_record(format, {v.kind, v.second, v.third}); }

RunKindLine::Values RunKindLine::read(const std::string& text) {
  Values v;
  read_text(format, text, v.kind, v.second, v.third);
  return v;
}

std::string SzaLine::write(float sza) { return write_record(format, {sza}); }

float SzaLine::read(const std::string& text) {
  float sza = 0;
  read_text(format, text, sza);
  return sza;
}

std::string ViewGridLine::write(const Values& v) {
  return write_record(format, {radiances_wanted, v.vza_first, v.vza_last, v.vza_step, v.phi_first, v.phi_last,
                               v.phi_step});
}

ViewGridLine::Values ViewGridLine::read(const std::string& text) {
  Values v;
  std::string flag;
  records::read_fields(format,
                       {Target(flag, radiances_wanted.size()), v.vza_first, v.vza_last, v.vza_step, v.phi_first,
                        v.phi_last, v.phi_step},
                       {text});
  return v;
}

std::string ResultWavelengthLine::write(Value wl_um, int streams) {
  return write_record("(a,f10.7,a,i4)", {label, wl_um, "   streams:", streams});
}

std::string IrradianceLine::write(Value mu0, Value direct, Value diffuse, Value upward) {
  return write_record(format, {mu0, direct, diffuse, upward});
}

IrradianceLine::Values IrradianceLine::read(records::InputFile& in) {
  Values v;
  in.read(format, {v.mu0, v.direct, v.diffuse, v.upward});
  return v;
}

float IrradianceLine::read_cosine(const std::string& text) {
  // The first field of the layout only: the others may not read.
  float mu0 = 0;
  read_text("(e13.4)", text, mu0);
  return mu0;
}

std::string RadianceLine::write(Value mu, Value vza, Value cos_scat, Value phi, Value radiance, Value pi_radiance) {
  return write_record(format, {mu, vza, cos_scat, phi, radiance, pi_radiance});
}

float RadianceLine::read(records::InputFile& in) {
  float mu = 0, vza = 0, cos_scat = 0, phi = 0, radiance = 0, pi_radiance = 0;
  in.read(format, {mu, vza, cos_scat, phi, radiance, pi_radiance});
  return radiance;
}

std::string PhsWavelengthLine::write(Value wl_um) {
  return write_record("(a,f10.7)", {padded(ResultWavelengthLine::label, phs_wavelength_label_width), wl_um});
}

std::string PhsExtinctionLine::write(std::string_view label, Value value) {
  return write_record(format, {padded(label, label_width), value});
}

float PhsExtinctionLine::read(records::InputFile& in) {
  std::string label;
  float value = 0;
  in.read(format, {Target(label, label_width), value});
  return value;
}

std::string PhsAlbedoLine::write(Value ssa, Value asym) {
  return write_record(format, {padded("single scattering albedo:", albedo_label_width), ssa,
                               padded("   asymmetry parameter:", asymmetry_label_width), asym});
}

PhsAlbedoLine::Values PhsAlbedoLine::read(records::InputFile& in) {
  Values v;
  std::string label1, label2;
  in.read(format, {Target(label1, albedo_label_width), v.ssa, Target(label2, asymmetry_label_width), v.asym});
  return v;
}

float PhsAlbedoLine::read_albedo(records::InputFile& in) {
  std::string label;
  float ssa = 0;
  in.read(albedo_only_format, {Target(label, albedo_label_width), ssa});
  return ssa;
}

std::string PhasfLine::write(Value angle_deg, Value value) { return write_record(format, {angle_deg, value}); }

std::string ProfileLine::write(Value z_km, Value value) { return write_record(format, {z_km, value}); }

std::string ProfileTableLine::write(Value z_km, Value pressure, Value ozone, Value temperature) {
  return write_record(format, {z_km, pressure, ozone, temperature});
}

void ProfileTableLine::read(records::InputFile& in, Target z_km, Target pressure, Target ozone, Target temperature) {
  in.read(format, {z_km, pressure, ozone, temperature});
}

}  // namespace contract
