#include "contract/result_name.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "contract/layouts.hpp"
#include "records/records.hpp"

namespace contract {

std::string result_name(float sza_deg) {
  if (sza_deg < 0.95f) return records::write_text("('rtsolve.s00',f2.1,'.bot')", result_name_length, {sza_deg});
  if (sza_deg < 9.95f) return records::write_text("('rtsolve.s0',f3.1,'.bot')", result_name_length, {sza_deg});
  return records::write_text("('rtsolve.s',f4.1,'.bot')", result_name_length, {sza_deg});
}

std::string result_file_name(float sza_deg) {
  std::string name = result_name(sza_deg);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

namespace {

void add_name(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> result_names_of_deck_angle(double deck_sza_deg) {
  const float mid = static_cast<float>(deck_sza_deg);
  const float lo = std::nextafter(static_cast<float>(deck_sza_deg - 0.0005), mid);
  const float hi = std::nextafter(static_cast<float>(deck_sza_deg + 0.0005), mid);
  std::vector<std::string> names;
  for (float s : {mid, lo, hi}) add_name(names, result_file_name(s));
  return names;
}

std::vector<std::string> result_names_of_run(float sza_deg) {
  // The angle as the deck carries it, read back as the outside program reads it.
  const std::string deck_text = SzaLine::write(sza_deg);
  std::vector<std::string> names;
  double deck_sza = 0.0;
  try {
    deck_sza = std::stod(deck_text);
    names = result_names_of_deck_angle(deck_sza);
  } catch (const std::exception&) {
    // An angle too wide for its field ("*******"): the fit's own name only.
  }
  add_name(names, result_file_name(sza_deg));
  return names;
}

void remove_result_files(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::error_code ec;
    std::filesystem::remove(name, ec);
    if (ec) throw records::io_error(name, 0, "cannot remove the result of an earlier run: " + ec.message());
  }
}

}  // namespace contract
