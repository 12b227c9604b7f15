#include "driver/uvssa_config.hpp"

#include <vector>

#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"
#include "records/units.hpp"

namespace driver {

void retrieval_gases(Measurement& m) {
  namespace mp = match_pos::measurement;
  m.o3_c0 = m.channel.o3_c0;
  m.o3_c1 = m.channel.o3_c1;
  m.o3_c2 = m.channel.o3_c2;
  m.ozone_du = m.at(mp::ozone);
  m.tau_ozn = m.at(mp::tau_ozn);
  m.no2 = units::du_to_atm_cm(m.at(mp::no2));
  if (m.no2 < 0.0f) m.no2 = units::du_to_atm_cm(m.at(mp::no2_alternative));
  m.no2_err = units::du_to_atm_cm(m.at(mp::no2_error));
  m.no2_delta_time = m.at(mp::no2_delta_time);
}

// Table line: the inversion (fields 1-36), the measurement with its surface
// pressure and the fit (37-67), the asymmetry parameter and the
// sensitivities (68-70). Log line: the same without the inversion's optics.
std::string uvssa_table_line(const LineData& d) {
  line_items::Items v;
  line_items::inversion_date(d, v);
  line_items::inversion_optics(d, v);
  line_items::measurement_time_and_gases(d, v);
  v.emplace_back(d.meas.surfpr);
  line_items::fit_values(d, v);
  line_items::sensitivities(d, v);
  return records::write_record(table_line_format, v);
}

std::string uvssa_log_line(const LineData& d) {
  line_items::Items v;
  line_items::inversion_date(d, v);
  line_items::measurement_time_and_gases(d, v);
  v.emplace_back(d.meas.surfpr);
  line_items::fit_values(d, v);
  line_items::sensitivities(d, v);
  return records::write_record(log_line_format, v);
}

}  // namespace driver
