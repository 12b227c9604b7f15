#include "driver/uvssa_program.hpp"

#include "driver/match_positions.hpp"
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

std::string uvssa_log_line(const LineData& d) {
  return records::write_record(log_line_format, log_items(d));
}

std::string uvssa_table_line(const LineData& d) {
  return records::write_record(table_line_format, table_items(d));
}

}  // namespace driver
