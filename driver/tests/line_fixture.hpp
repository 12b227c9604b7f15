// Values of one processed measurement for the result-line tests: each
// inversion value tells its position (p / 1000), the others are distinct.
#pragma once

#include "driver/driver.hpp"
#include "driver/match_positions.hpp"

namespace driver_test {

using driver::FitResults;
using driver::Inversion;
using driver::Measurement;

inline Inversion inversion() {
  Inversion inv;
  namespace ip = driver::match_pos::inversion;
  inv.rec.resize(ip::values);
  for (std::size_t p = 1; p <= ip::values; ++p) inv.rec[p - 1] = 0.001f * static_cast<float>(p);
  inv.rec[ip::day_of_year - 1] = 196.5f;
  inv.invr_dd = 15;
  inv.invr_month = 7;
  inv.invr_yyyy = 2010;
  inv.invr_hh = 12;
  inv.invr_mm = 40;
  inv.invr_ss = driver::truncate_field(59.9f);
  return inv;
}

inline Measurement measurement() {
  Measurement m;
  m.hh = 13;
  m.mm = 5;
  m.sec = 59.9f;
  m.mfrsr_sza = 45.25f;
  m.ozone_du = 300.4f;
  m.no2 = 0.0004f;
  m.surfpr = 1009.5f;
  m.lam_ang = 3320.0f;
  m.aot_aer = 0.333f;
  m.tau_ray = 0.5123f;
  m.tau_ozn = 0.0456f;
  m.lam_dir = 332.1f;
  m.mfrsr_tot = 0.81234f;
  m.mfrsr_dif = 0.41234f;
  m.mfrsr_dirn = 0.7f;
  m.mfrsr_v0raw = 1234.56f;
  m.no2_err = 0.05f;
  m.no2_delta_time = 1.25f;
  return m;
}

inline FitResults results() {
  FitResults f;
  f.n_real(1) = 1.45f;
  f.k_real(1) = 0.012345f;
  f.aot_mfrsr(1) = 0.321f;
  f.ssa_mfrsr(1) = 0.912f;
  f.e_dir_ray(1) = 0.6f;
  f.e_dir_ratio(1) = 0.8f;
  f.e_dif_ray(1) = 0.2f;
  f.e_dif_ratio(1) = 2.0f;
  f.calc_par(1) = 0.4123f;
  f.meas_par = 0.4125f;
  f.n_iter(1) = 3;
  f.asym(1) = 0.7f;
  f.jacobian_dd_k = -0.5f;
  return f;
}

}  // namespace driver_test
