// Profile files of the outside radiative-transfer program from "profile.dat":
// pressure, ozone, temperature, a Gaussian aerosol layer and a trace-gas layer
// that follows the air number density below a given pressure. All single
// precision, in the order of operations written here.
#include "profiles/aerprof.hpp"

#include <cmath>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "records/array1.hpp"
#include "records/records.hpp"

namespace profiles {

namespace {

constexpr float molecules_per_atm_cm = 2.6868e19f;  // Loschmidt column [cm-2 per atm-cm]
constexpr float boltzmann = 1.381e-23f;              // [J/K]
constexpr float hpa_to_pa_per_cm3 = 1.0e-4f;         // 100 Pa/hPa times 1e-6 m3/cm3
constexpr float cm_per_km = 1.0e5f;
constexpr float exp_cutoff = 180.0f;                 // beyond it exp(-g) is 0 in single precision

}  // namespace

void aerprof(const AerprofSettings& s) {
  auto profile = records::InputFile::open_old("profile.dat");
  auto pressure_prf = records::OutputFile::open_unknown(contract::pressure_profile);
  auto ozone_prf = records::OutputFile::open_unknown(contract::ozone_profile);
  auto temperature_prf = records::OutputFile::open_unknown(contract::temperature_profile);
  auto aerosol_prf = records::OutputFile::open_unknown(contract::aerosol_profile);
  auto gas2_prf = records::OutputFile::open_unknown(contract::gas2_profile);
  auto water_prf = records::OutputFile::open_unknown(contract::water_profile);

  records::console().write("(' GAUSSIAN PEAK AT ',F5.0,' KM WITH WIDTH ',F5.1,' KM ')",
                           {s.aer_peak, s.aer_width});

  if (s.nlev > max_levels || s.nlev < 0) {
    records::console().list(
        {"AEROSOL PROFILE ERROR:                                NUMBER OF LEVELS > 100, PROGRAM TERMINATED"});
    profile.close();
    pressure_prf.close();
    ozone_prf.close();
    temperature_prf.close();
    aerosol_prf.close();
    gas2_prf.close();
    throw records::stop_run(1);
  }

  const int nlev = s.nlev;
  using Levels = records::Array1<float, max_levels>;
  Levels z{}, p{}, ozone{}, t{};
  for (int i = 1; i <= nlev; ++i) {
    contract::ProfileTableLine::read(profile, z(i), p(i), ozone(i), t(i));
  }

  const float gas_col = molecules_per_atm_cm * s.no2 / cm_per_km;  // [cm-2 km-1 * km]

  // Gas shape: air number density n = p / (k T) [cm-3] inside the layer.
  Levels so2{};
  for (int i = 1; i <= nlev; ++i) {
    if (s.gas_flag == 0.0f && p(i) >= s.gas_ptop) {
      so2(i) = p(i) * hpa_to_pa_per_cm3 / boltzmann / t(i);
    } else {
      so2(i) = 0.0f;
    }
  }
  // Its integral over altitude [cm-3 km], trapezoid rule.
  float gas_int = 0.0f;
  for (int i = 1; i <= nlev - 1; ++i) gas_int = gas_int + (so2(i) + so2(i + 1)) * 0.5f * (z(i + 1) - z(i));

  for (int i = 1; i <= nlev; ++i) {
    const float x = (z(i) - s.aer_peak) / s.aer_width;
    const float g = 0.5f * (x * x);
    const float aenumd = (g <= exp_cutoff) ? std::exp(-g) : 0.0f;
    // An empty gas layer holds no gas (rather than 0/0).
    const float gas_density = (gas_int != 0.0f) ? gas_col * so2(i) / gas_int : 0.0f;

    using contract::ProfileLine;
    pressure_prf.line(ProfileLine::write(z(i), p(i)));
    ozone_prf.line(ProfileLine::write(z(i), ozone(i)));
    temperature_prf.line(ProfileLine::write(z(i), t(i)));
    aerosol_prf.line(ProfileLine::write(z(i), aenumd));
    gas2_prf.line(ProfileLine::write(z(i), gas_density));
    water_prf.line(ProfileLine::write(z(i), gas_density));
  }

  profile.close();
  pressure_prf.close();
  ozone_prf.close();
  temperature_prf.close();
  aerosol_prf.close();
  gas2_prf.close();
  water_prf.close();
}

}  // namespace profiles
