// The radiative-transfer run of rtsolve.x (line 16 > 0): the deck's values and
// the profile files of the working directory through the atmosphere assembly
// and the discrete-ordinate solver to the quantities at the surface, written
// to the result file named from the solar zenith angle; "aerosol.phs" at the
// deck's refractive index as the Mie run writes it, "miecalc.dat" with the
// efficiencies of the run and "phasf.out" with the phase function it used
// (none of the three in a run without aerosol).
// Everything is computed before the first file is written.
//
// The aerosol of the run:
//  - line 14 "ssa g" (validation override): that single-scattering albedo and
//    a Henyey-Greenstein phase function of asymmetry g (moments g^k, k <= 200);
//  - otherwise the single-scattering albedo from the Mie code at the deck's
//    refractive indices (lines 3 to 5), and the phase function from the phase
//    file "phase_" + f6.4 of the wavelength, expanded into 180 Legendre
//    moments (what a 1-degree table determines); a deck without aerosol
//    (optical depth 0, the aerosol-free run) needs no phase file.
//
// Result file "rtsolve.sNN.N.bot" (NN.N the solar zenith angle as the
// retrieval names it), in the layouts of contract/layouts.hpp: 10 header
// lines; line 11 (IrradianceLine): cos(sza), direct
// irradiance on a horizontal surface, diffuse downward irradiance, upward
// irradiance, per unit flux of the beam through a surface normal to it; lines
// 12-13 column headings; from line 14, for each relative azimuth and within it
// each view zenith angle (RadianceLine): cos(vza), vza [deg],
// cosine of the scattering angle, relative azimuth [deg], the downward sky
// radiance [1/sr] and pi times it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "contract/result_name.hpp"
#include "records/records.hpp"
#include "rtsolve/app/mie_cache.hpp"
#include "rtsolve/app/mie_output.hpp"
#include "rtsolve/app/mie_run.hpp"
#include "rtsolve/app/rt_run.hpp"
#include "rtsolve/solver/atmosphere.hpp"

namespace rtsolve::app {

namespace {

constexpr double pi = std::numbers::pi;
constexpr int hg_moments = 200;     // Henyey-Greenstein moments of the override
constexpr int table_moments = 180;  // moments taken from a 1-degree phase table

bool verbose() {
  const char* v = std::getenv("RTSOLVE_VERBOSE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// first, first + step, ... up to last (within a millionth of a step).
std::vector<double> grid(const Deck& deck, double first, double last, double step, const char* what) {
  if (!(step > 0) || !(last >= first))
    throw records::io_error(deck.file, 22, std::string("the ") + what + " grid needs a positive step and last >= first");
  const int n = int(std::floor((last - first) / step + 1e-6)) + 1;
  if (n > 1000) throw records::io_error(deck.file, 22, std::string("more than 1000 ") + what + " angles");
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i * step);
  return v;
}

// The phase function the run used, as "phasf.out" holds it (181 lines, angle
// 0..180 by 1 degree, average 1 over the sphere).
void write_phase_used(const std::vector<double>& value) {
  records::OutputFile f = records::OutputFile::open_unknown(contract::phasf_file);
  for (std::size_t deg = 0; deg < value.size(); ++deg)
    f.line(contract::PhasfLine::write(static_cast<double>(deg), value[deg]));
  f.close();
}

std::vector<double> henyey_greenstein_table(double g) {
  std::vector<double> v;
  for (int deg = 0; deg <= 180; ++deg) {
    const double c = std::cos(deg * pi / 180);
    v.push_back((1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5));
  }
  return v;
}

// The key of a phase file's moments and table: their number and the file's
// exact bytes (the same bytes give the same table, as read_phase_file reads
// it, and the same moments).
std::string moments_key_of(const std::string& phase_file_bytes) {
  return "phase-file moments " + std::to_string(table_moments) + "\n" + phase_file_bytes;
}

template <class T>
const T& need(const Deck& deck, const std::optional<T>& v, int line, const char* what) {
  if (!v) throw records::io_error(deck.file, line, std::string("radiative transfer needs ") + what);
  return *v;
}

}  // namespace

void run_radiative_transfer(const Deck& deck) {
  const auto t0 = std::chrono::steady_clock::now();
  solver::AtmosphereInputs in;
  in.aerosol_tau = deck.aod;
  in.rayleigh_tau = deck.tau_rayleigh;
  in.ozone_atmcm = deck.ozone_atmcm;
  in.no2_atmcm = deck.no2_atmcm;
  in.wavelength_um = deck.wavelength_um;
  in.king_factor = need(deck, deck.king_factor, 6, "the King factor of air");
  in.ozone_coef = need(deck, deck.ozone_coef, 12, "the ozone absorption coefficients");
  in.no2_coef = need(deck, deck.no2_coef, 13, "the NO2 absorption coefficient");
  if (need(deck, deck.n_albedo, 17, "the surface albedo") != 1)
    throw records::io_error(deck.file, 17, "one surface albedo expected, not " + std::to_string(*deck.n_albedo));
  in.albedo = *deck.albedo;
  in.sza_deg = need(deck, deck.sza_deg, 19, "the solar zenith angle");
  in.streams = deck.streams();
  if (in.streams < 2 || in.streams % 2 != 0)
    throw records::io_error(deck.file, 16, "the number of streams must be even and at least 2, not " +
                                       std::to_string(in.streams));
  const ViewGrid& view = need(deck, deck.view, 22, "the radiance flag and view grids");
  if (view.radiances) {
    in.vza_deg = grid(deck, view.vza_first, view.vza_last, view.vza_step, "view zenith");
    in.phi_deg = grid(deck, view.phi_first, view.phi_last, view.phi_step, "azimuth");
    if (in.vza_deg.back() >= 90.0) throw records::io_error(deck.file, 22, "view zenith angles must lie below 90 degrees");
  }

  // The aerosol: Mie at the deck's index for "aerosol.phs" and the albedo
  // (from the measurement's Mie cache when an earlier run had this index). A
  // run without aerosol (optical depth 0, the aerosol-free run) needs no Mie
  // and writes no aerosol file.
  const bool aerosol_free = !deck.hg && !(in.aerosol_tau > 0);
  const BulkMie bulk = aerosol_free ? BulkMie{} : cached_bulk_mie(deck);
  const MieRun& mie = bulk.run;
  std::string aerosol_source;
  std::vector<double> phase_used;  // the phase function at 0..180 degrees, when there is one
  std::string moments_key;         // the phase file, exactly, when one was read
  bool moments_fresh = false;
  if (deck.hg) {
    phase_used = henyey_greenstein_table(deck.hg->g);
    in.aerosol_ssa = deck.hg->ssa;
    try {
      in.aerosol_moments = solver::henyey_greenstein_moments(deck.hg->g, hg_moments);
    } catch (const solver::input_error&) {
      throw records::io_error(deck.file, 14, "the asymmetry parameter must lie in (-1, 1)");
    }
    aerosol_source = "Henyey-Greenstein (line 14)";
  } else {
    in.aerosol_ssa = mie.optics.total.ssa;
    if (!aerosol_free) {
      const std::string phase = solver::phase_file_name(deck.wavelength_um);
      {
        // The expansion is a fixed cost of every run with aerosol: its
        // moments and the table are kept under the phase file's exact bytes
        // (see mie_cache.hpp); a run that finds them reads no number of the
        // phase file.
        const std::optional<std::string> bytes = read_file_bytes(phase);
        std::optional<std::vector<double>> kept;
        if (bytes) {
          moments_key = moments_key_of(*bytes);
          kept = read_cached_values(phase_moments_file, moments_key);
        }
        constexpr std::size_t n_moments = table_moments + 1;
        if (kept && kept->size() == n_moments + mie::phase_angles) {
          in.aerosol_moments.assign(kept->begin(), kept->begin() + n_moments);
          phase_used.assign(kept->begin() + n_moments, kept->end());
        } else {
          const solver::PhaseTable table = solver::read_phase_file(phase);
          in.aerosol_moments = solver::phase_table_moments(table, table_moments);
          phase_used = table.value;
          moments_fresh = bytes.has_value() && phase_used.size() == mie::phase_angles;
        }
      }
      aerosol_source = "Mie albedo, phase function of " + phase;
    } else {
      aerosol_source = "none";
    }
  }

  solver::SurfaceQuantities s;
  double total_tau = 0;
  int n_layers = 0;
  try {
    const solver::Profiles prof = solver::read_profiles({});
    const solver::Problem problem = solver::build_problem(in, prof);
    total_tau = problem.utau.front();
    n_layers = int(problem.dtau.size());
    s = solver::surface_quantities(problem, in.streams);
  } catch (const solver::input_error& e) {
    throw records::io_error(deck.file, 0, e.what());
  }

  // A number the solver could not compute ends the run before any file is
  // written: no result is better than one that holds no number.
  bool finite = std::isfinite(s.direct) && std::isfinite(s.diffuse_down) && std::isfinite(s.diffuse_up);
  for (int a = 0; finite && a < s.n_phi; ++a)
    for (int v = 0; finite && v < s.n_vza; ++v) finite = std::isfinite(s.radiance_at(v, a));
  if (!finite)
    throw std::runtime_error("the solver gave a value that is not a finite number (sza " +
                             std::to_string(in.sza_deg) + " deg, total optical depth " + std::to_string(total_tau) +
                             "); no file written");

  // Every value is known: write "aerosol.phs" at the deck's index, the Mie
  // details of the run (efficiencies; the moments belong to the phase file),
  // the phase function used, and the result file under each of its names.
  writing_outputs([&] {
    if (!aerosol_free) {
      write_aerosol_phs(deck, mie);
      write_miecalc(deck, mie);
      if (bulk.fresh) write_mie_cache(mie);
      if (moments_fresh) {
        std::vector<double> kept = in.aerosol_moments;
        kept.insert(kept.end(), phase_used.begin(), phase_used.end());
        write_cached_values(phase_moments_file, moments_key, kept);
      }
    }
    if (!phase_used.empty()) write_phase_used(phase_used);
    const std::vector<std::string> names = contract::result_names_of_deck_angle(in.sza_deg);
    const double mu0 = std::cos(in.sza_deg * pi / 180);
    records::OutputFile f = records::OutputFile::open_unknown(names.front());
    f.write("(a)", {"rtsolve.x radiative transfer: irradiances and sky radiances at the surface"});
    f.line(contract::ResultWavelengthLine::write(deck.wavelength_um, in.streams));
    f.write("(a,1p,4e13.5)", {"aerosol, Rayleigh tau; O3, NO2 [atm-cm]:", in.aerosol_tau, in.rayleigh_tau,
                              in.ozone_atmcm, in.no2_atmcm});
    f.write("(a,f8.5,a,a)", {"aerosol single-scattering albedo:", in.aerosol_ssa, "  from: ", aerosol_source});
    f.write("(a,f7.3,a,f7.4)", {"solar zenith angle [deg]:", in.sza_deg, "   surface albedo:", in.albedo});
    f.write("(a,f12.7,a,i5)", {"total optical depth:", total_tau, "   layers:", n_layers});
    f.write("(a)", {"per unit flux of the beam through a surface normal to it; radiances per steradian"});
    f.write("(a)", {"line 11: cos(sza), direct on a horizontal surface, diffuse downward, upward irradiance"});
    f.write("(a)", {"from line 14, per azimuth and view zenith: cos(vza), vza, cos(scattering angle),"});
    f.write("(a)", {"  relative azimuth (0 = towards the sun), radiance, pi x radiance"});
    f.line(contract::IrradianceLine::write(mu0, s.direct, s.diffuse_down, s.diffuse_up));
    f.write("(a)", {"  mu    vza   cos  phi     radiance   pi x rad"});
    f.write("(a)", {" [-]  [deg]   [-] [deg]      [1/sr]        [-]"});
    const double s0 = std::sqrt(std::max(0.0, 1 - mu0 * mu0));
    for (int a = 0; a < s.n_phi; ++a)
      for (int v = 0; v < s.n_vza; ++v) {
        const double mu = std::cos(in.vza_deg[v] * pi / 180);
        const double cos_scat =
            mu * mu0 + std::sqrt(std::max(0.0, 1 - mu * mu)) * s0 * std::cos(in.phi_deg[a] * pi / 180);
        const double rad = s.radiance_at(v, a);
        f.line(contract::RadianceLine::write(mu, in.vza_deg[v], cos_scat, in.phi_deg[a], rad, pi * rad));
      }
    f.close();
    for (std::size_t i = 1; i < names.size(); ++i)
      std::filesystem::copy_file(names.front(), names[i], std::filesystem::copy_options::overwrite_existing);
  });
  if (verbose()) {
    const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
    std::fprintf(stderr,
                 "rtsolve.x: radiative transfer at %.4f um, sza %.3f, %d streams, %d layers: direct %.6e "
                 "diffuse %.6e (%.1f ms)\n",
                 deck.wavelength_um, in.sza_deg, in.streams, n_layers, s.direct, s.diffuse_down, ms);
  }
}

}  // namespace rtsolve::app
