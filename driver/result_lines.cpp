#include "driver/result_lines.hpp"

#include <iterator>

#include "driver/match_positions.hpp"
#include "records/units.hpp"

namespace driver::line_items {

void inversion_date(const LineData& d, Items& v) {
  const Inversion& inv = d.inv;
  const records::Value date[] = {inv.invr_dd, inv.invr_month, inv.invr_yyyy, inv.invr_hh,
                                 inv.invr_mm, inv.invr_ss,
                                 inv.at(match_pos::inversion::day_of_year)};
  static_assert(std::size(date) == inversion_date_fields);
  v.insert(v.end(), std::begin(date), std::end(date));
}

void inversion_optics(const LineData& d, Items& v) {
  namespace ip = match_pos::inversion;
  static constexpr std::size_t positions[] = {
      ip::aot1020m,    ip::aot870m,     ip::aot670m,     ip::aot500m,    ip::aot440m,
      ip::aot380m,     ip::aot340m,     ip::invr_aot440, ip::invr_aot670, ip::invr_aot870,
      ip::invr_aot1020, ip::invr_w440,  ip::invr_w670,   ip::invr_w870,  ip::invr_w1020,
      ip::rr440,       ip::rr670,       ip::rr870,       ip::rr1020,     ip::ri440,
      ip::ri670,       ip::ri870,       ip::ri1020,      ip::vf,         ip::vc,
      ip::rvf,         ip::rvc,         ip::lnsf,        ip::lnsc};
  static_assert(std::size(positions) == inversion_optics_fields);
  for (const std::size_t p : positions) v.emplace_back(d.inv.at(p));
}

void measurement_time_and_gases(const LineData& d, Items& v) {
  const Measurement& m = d.meas;
  const records::Value items[] = {truncate_field(m.hh), truncate_field(m.mm),
                                  truncate_field(m.sec), m.mfrsr_sza,
                                  m.ozone_du,            units::atm_cm_to_du(m.no2)};
  static_assert(std::size(items) == measurement_time_and_gases_fields);
  v.insert(v.end(), std::begin(items), std::end(items));
}

void fit_values(const LineData& d, Items& v) {
  const Measurement& m = d.meas;
  const FitResults& f = d.fit;
  const records::Value items[] = {units::angstrom_to_nm(m.lam_ang),
                                  f.n_real(1), f.k_real(1), f.aot_mfrsr(1), f.ssa_mfrsr(1),
                                  m.aot_aer, m.tau_ray, m.tau_ozn, m.lam_dir,
                                  m.mfrsr_tot, m.mfrsr_dif, m.mfrsr_dirn, m.mfrsr_v0raw,
                                  d.zenith_ray, d.zenith_ratio,
                                  f.e_dir_ray(1), f.e_dir_ratio(1), f.e_dif_ray(1),
                                  f.e_dif_ratio(1), f.calc_par(1), f.meas_par, f.n_iter(1),
                                  m.no2_err, m.no2_delta_time};
  static_assert(std::size(items) == fit_values_fields);
  v.insert(v.end(), std::begin(items), std::end(items));
}

void sensitivities(const LineData& d, Items& v) {
  const records::Value items[] = {d.fit.asym(1), d.fit.jacobian_dd_k, jacobian_dd_ssa};
  static_assert(std::size(items) == sensitivities_fields);
  v.insert(v.end(), std::begin(items), std::end(items));
}

}  // namespace driver::line_items
