#include "driver/sequence.hpp"

#include <string>
#include <vector>

#include "contract/files.hpp"
#include "contract/shell.hpp"
#include "driver/match_positions.hpp"
#include "models/aermodes.hpp"
#include "models/surfmodel.hpp"
#include "profiles/aerprof.hpp"
#include "records/units.hpp"

namespace driver {

namespace fixed {

const profiles::Umkehr11 ozoneb{{double(16.0f), double(12.0f), double(15.0f), double(29.0f),
                                 double(58.0f), double(63.7f), double(40.6f), double(24.5f),
                                 double(11.1f), double(3.7f), double(1.4f)}};
const profiles::Umkehr11 temp{{double(273.0f), double(239.0f), double(217.1f), double(212.2f),
                               double(214.9f), double(220.4f), double(227.6f), double(239.4f),
                               double(253.6f), double(263.9f), double(262.6f)}};
const std::array<float, nvza> vza{0.0f, 15.0f, 30.0f, 45.0f, 60.0f, 75.0f};
const std::array<float, nphi> phi{0.0f, 30.0f, 60.0f, 90.0f, 120.0f, 150.0f, 180.0f};

}  // namespace fixed

using records::console;
using records::Value;

RetrievalSequence::RetrievalSequence() : radiances_(fixed::nvza, fixed::nphi) {}

void RetrievalSequence::prepare_inversion(const DriverConfig& config, Inversion& inv) {
  models::AermodesSettings settings;
  settings.fix_rr = false;
  settings.rr_fixed = 1.4f;
  settings.model_size = false;
  settings.model_index = false;
  settings.flat_index = true;
  namespace ip = match_pos::inversion;
  models::InversionAerosol aerosol;
  aerosol.rr440 = inv.at(ip::rr440);
  aerosol.rr670 = inv.at(ip::rr670);
  aerosol.ri440 = inv.at(ip::ri440);
  aerosol.ri670 = inv.at(ip::ri670);
  aerosol.vf = inv.at(ip::vf);
  aerosol.vc = inv.at(ip::vc);
  aerosol.rvf = inv.at(ip::rvf);
  aerosol.rvc = inv.at(ip::rvc);
  aerosol.lnsf = inv.at(ip::lnsf);
  aerosol.lnsc = inv.at(ip::lnsc);
  aerosol.tau440 = inv.tau440;
  inv.modes = models::aermodes(settings, aerosol);

  const models::AerosolModes& md = inv.modes;
  console().list({"Nc1 Nc2", md.Nc1, md.Nc2});
  console().list({"sigma1,rmean1,sigma2,rmean2", md.sigma1, md.rmean1, md.sigma2, md.rmean2});
  console().list({config.index_caption});
  std::vector<Value> index_table;
  for (std::size_t i = 1; i <= md.lam.size(); ++i) {
    index_table.insert(index_table.end(), {md.lam(i), md.refr_re1(i), md.refr_im1(i),
                                           md.refr_re2(i), md.refr_im2(i)});
  }
  console().write("(5f10.4)", index_table);

  const float alb_value = inv.at(ip::surface_albedo);
  models::surfmodel(alb_value, fixed::imodel, inv.albedo);
  console().list({config.albedo_caption});
  std::vector<Value> albedo_table;
  for (std::size_t i = 1; i <= inv.albedo.lamalb.size(); ++i)
    albedo_table.insert(albedo_table.end(), {inv.albedo.lamalb(i), inv.albedo.spec_albedo(i)});
  console().write("(2f8.3)", albedo_table);
}

std::string ozone_label(float ozone_atmcm) {
  return records::write_text("(i3,'M')", 4, {truncate_field(units::atm_cm_to_du(ozone_atmcm))});
}

void RetrievalSequence::retrieve(const Program& program, const Inversion& inv,
                                 const Measurement& m, FitResults& results,
                                 records::OutputFile& log) {
  const double psurf = fixed::psurf_hpa;
  const profiles::Umkehr11 ozone_layer = fixed::ozoneb;

  const std::string label = ozone_label(m.ozone_atmcm);
  console().list({"ozone profile  ", label});
  console().list({"umkehr layer,   ozone,   temperature"});
  std::vector<Value> layers;
  for (int k = 1; k <= static_cast<int>(ozone_layer.size()); ++k)
    layers.insert(layers.end(), {k, ozone_layer(k), fixed::temp(k)});
  console().write("(i2,2f9.2)", layers);

  profiles::profiles(fixed::grid_opt, psurf, ozone_layer, fixed::temp);
  profiles::AerprofSettings prf;
  prf.aer_peak = 0.0f;
  prf.aer_width = 0.5f;
  prf.gas_flag = 0.0f;
  prf.gas_ptop = 800.0f;
  prf.no2 = m.no2;
  prf.nlev = 100;
  profiles::aerprof(prf);

  console().list({"tau440=", inv.tau440});

  program.fit(inv, m, *this, results, log);
  log.flush();  // the fit's trace is on disk before the shell runs
  contract::run_command(contract::clean_command);
}

fit::Measurement fit_measurement(const Measurement& m) {
  fit::Measurement f;
  f.ozone_atmcm = m.ozone_atmcm;
  f.no2_atmcm = m.no2;
  f.psurf = fixed::psurf_hpa;
  f.tau_ray = m.tau_ray;
  f.nlam = fixed::nlam;
  f.dd_meas(1) = m.dd_meas;
  f.dt_meas(1) = m.dt_meas;
  f.trans_tot(1) = m.mfrsr_tot;
  f.trans_dif(1) = m.mfrsr_dif;
  f.mfrsr_aot(1) = m.mfrsr_aot;
  f.lam_ang(1) = m.lam_ang;
  f.deck_par3 = fixed::deck_par3;
  f.sza = m.mfrsr_sza;
  f.vza.assign(fixed::vza.begin(), fixed::vza.end());
  f.phi.assign(fixed::phi.begin(), fixed::phi.end());
  return f;
}

fit::Channel fit_channel(const Measurement& m) {
  return fit::Channel{m.channel.no2_coef, m.o3_c0, m.o3_c1, m.o3_c2, m.channel.depol};
}

fit::SurfaceAlbedo fit_albedo(const Inversion& inv) {
  return fit::SurfaceAlbedo{inv.albedo.lamalb, inv.albedo.spec_albedo};
}

}  // namespace driver
