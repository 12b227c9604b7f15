#include "variant/var_config.hpp"

#include <cstdio>

#include <vector>

#include "driver/match_positions.hpp"
#include "driver/result_lines.hpp"
#include "records/units.hpp"

namespace variant {

using driver::LineData;
using driver::Measurement;
using records::console;
using records::Value;
namespace mp = driver::match_pos::var_measurement;

namespace {

constexpr std::string_view skip_measurement = "Skip to the next measurement:";

}  // namespace

bool variant_gases(Measurement& m) {
  m.ozone_du = m.at(mp::ozone);
  m.tau_ozn = m.at(mp::tau_ozn);
  if (m.ozone_du == 0.0f) {
    // The ozone absorption per atm-cm has no value without a column.
    console().list({"front_mfrsr: ZERO OZONE COLUMN"});
    console().list({skip_measurement});
    m.skip_reason = "skipped: its ozone column is 0 DU";
    return false;
  }
  m.o3_c0 = units::du_per_atm_cm * m.tau_ozn / m.ozone_du;  // ozone optical thickness per atm-cm
  m.o3_c1 = 0.0f;
  m.o3_c2 = 0.0f;

  m.no2 = units::du_to_atm_cm(m.at(mp::no2));
  if (m.no2 < 0.0f) m.no2 = 0.0f;
  m.no2_err = m.at(mp::no2_error);
  m.no2_delta_time = m.at(mp::no2_delta_time);
  m.no2_alt = units::du_to_atm_cm(m.at(mp::no2_alternative));
  m.tau_no2 = m.no2 * m.channel.no2_coef;
  console().list({"NO2 [DU], x_no2", units::atm_cm_to_du(m.no2), m.channel.no2_coef});

  // The measured optical thickness holds the NO2 absorption of the
  // alternative column; replace it by that of the measured column.
  m.mfrsr_aot = m.at(mp::aot) - (m.no2 - m.no2_alt) * m.channel.no2_coef;
  if (m.mfrsr_aot < 0.0f) {
    console().list({"no2_corr: tau_no2 > mfrsr_aot", m.mfrsr_aot, m.tau_no2});
    console().list({skip_measurement});
    char why[160];
    std::snprintf(why, sizeof why,
                  "skipped: its aerosol optical thickness corrected for NO2 is %g (the NO2 optical thickness %g)",
                  double(m.mfrsr_aot), double(m.tau_no2));
    m.skip_reason = why;
    return false;
  }
  return true;
}

// Table line: the inversion (fields 1-36), the measurement with the fixed
// surface pressure of the retrieval and the fit (37-67); no asymmetry
// parameter, no sensitivities. Log line: the same without the inversion's
// optics.
std::string var_table_line(const LineData& d) {
  namespace li = driver::line_items;
  li::Items v;
  li::inversion_date(d, v);
  li::inversion_optics(d, v);
  li::measurement_time_and_gases(d, v);
  v.emplace_back(d.psurf_hpa);
  li::fit_values(d, v);
  return records::write_record(table_line_format, v);
}

std::string var_log_line(const LineData& d) {
  namespace li = driver::line_items;
  li::Items v;
  li::inversion_date(d, v);
  li::measurement_time_and_gases(d, v);
  v.emplace_back(d.psurf_hpa);
  li::fit_values(d, v);
  return records::write_record(log_line_format, v);
}

void debug_records(const LineData& d) {
  const Measurement& m = d.meas;
  console().list({"DEBUG!!!: icount,mfrsr_tot(i),mfrsr_dif(i),mfrsr_dirn ,mfrsr_v0raw"});
  console().list({1, m.mfrsr_tot, m.mfrsr_dif, m.mfrsr_dirn, m.mfrsr_v0raw});
}

void fitted_values_record(const LineData& d) {
  console().list({units::angstrom_to_nm(d.meas.lam_ang), d.fit.n_real(1), d.fit.k_real(1),
                  d.fit.aot_mfrsr(1), d.fit.ssa_mfrsr(1)});
}

}  // namespace variant
