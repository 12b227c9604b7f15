#include "rtsolve/app/mie_output.hpp"

#include <cassert>
#include <string>

#include "contract/files.hpp"
#include "contract/layouts.hpp"
#include "records/records.hpp"

namespace rtsolve::app {

namespace {

using records::OutputFile;

std::string mode_name(std::size_t q) { return "mode " + std::to_string(q + 1); }

}  // namespace

void write_aerosol_phs(const Deck& deck, const MieRun& run, const std::filesystem::path& dir) {
  OutputFile f = OutputFile::open_unknown(dir / contract::phs_file);
  const auto& o = run.optics;
  // Header: 4 lines, then 4 per mode.
  f.write("(a)", {"rtsolve.x aerosol optical properties: lognormal modes, Mie theory"});
  f.line(contract::PhsWavelengthLine::write(run.wavelength_um));
  f.write("(a,i2)", {"refractive indices:      ", deck.n_refr});
  f.write("(a,i4)", {"Legendre moments:        ", run.settings.n_moments});
  for (std::size_t q = 0; q < run.modes.size(); ++q) {
    const auto& m = run.modes[q];
    const std::string name = mode_name(q);
    f.write("(a,a,2f12.6)", {name, " index (re, im):  ", m.m.re, m.m.im});
    f.write("(a,a,2f12.5)", {name, " radii [um]:      ", m.rmin_um, m.rmax_um});
    f.write("(a,a,2f12.5)", {name, " sigma, rmean:    ", m.sigma, m.rmean_um});
    f.write("(a,a,1p,e14.6)", {name, " concentration:   ", m.nc});
  }
  // The three lines that the fit and the 440-nm step read.
  f.line(contract::PhsExtinctionLine::write(contract::PhsExtinctionLine::extinction_label, o.total.ext));
  f.line(contract::PhsExtinctionLine::write(contract::PhsExtinctionLine::scattering_label, o.total.sca));
  f.line(contract::PhsAlbedoLine::write(o.total.ssa, o.total.g));
  // Further lines with more digits.
  f.write("(a,1p,e17.9)", {"aerosol absorption:      ", o.total.abs});
  f.write("(a,1p,2e17.9)", {"ext, sca:                ", o.total.ext, o.total.sca});
  f.write("(a,2f13.9)", {"ssa, g:                  ", o.total.ssa, o.total.g});
  for (std::size_t q = 0; q < o.modes.size(); ++q) {
    const auto& m = o.modes[q];
    f.write("(a,a,1p,2e14.6,0p,2f12.8)",
            {mode_name(q), " ext, sca, ssa, g: ", m.ext, m.sca, m.ssa, m.g});
  }
  f.write("(a,i7,a,i6,a,f6.2)", {"radius nodes:", o.radius_nodes, "   largest series:",
                                 o.max_terms, "   density:", run.settings.resolution});
  f.close();
}

void write_phasf(const MieRun& run, const std::filesystem::path& dir) {
  assert(run.angular);
  OutputFile f = OutputFile::open_unknown(dir / contract::phasf_file);
  const auto& p = run.optics.total.phase;
  for (int deg = 0; deg < mie::phase_angles; ++deg)
    f.line(contract::PhasfLine::write(static_cast<double>(deg), p[deg]));
  f.close();
}

void write_miecalc(const Deck& deck, const MieRun& run, const std::filesystem::path& dir) {
  OutputFile f = OutputFile::open_unknown(dir / contract::miecalc_file);
  const auto& o = run.optics;
  f.write("(a)", {"rtsolve.x Mie details per mode and for the mixture"});
  // The wavelength under the label of the result file's and "aerosol.phs"'s header.
  f.write("(a,f10.7,a,i2)", {contract::ResultWavelengthLine::label, run.wavelength_um,
                             "   refractive indices:", deck.n_refr});
  f.write("(a,i8,a,i6)", {"radius nodes:", o.radius_nodes, "   largest series:", o.max_terms});
  auto block = [&](const std::string& title, const mie::ModeOptics& m) {
    f.write("(a)", {""});
    f.write("(a)", {title});
    const double qext = m.area > 0.0 ? m.ext / m.area : 0.0;
    const double qsca = m.area > 0.0 ? m.sca / m.area : 0.0;
    f.write("(a,1p,e17.9)", {"  geometric cross-section:   ", m.area});
    f.write("(a,1p,3e17.9)", {"  mean Qext, Qsca, Qabs:     ", qext, qsca, qext - qsca});
    f.write("(a,1p,3e17.9)", {"  extinction, scattering, absorption:", m.ext, m.sca, m.abs});
    f.write("(a,2f14.10)", {"  ssa, g:                    ", m.ssa, m.g});
    if (!m.chi.empty()) {
      f.write("(a,i5)", {"  Legendre moments chi_l, l = 0 ..", static_cast<int>(m.chi.size()) - 1});
      for (std::size_t l = 0; l < m.chi.size(); ++l)
        f.write("(i6,1p,e20.11)", {static_cast<int>(l), m.chi[l]});
    }
  };
  for (std::size_t q = 0; q < run.modes.size(); ++q) {
    const auto& m = run.modes[q];
    f.write("(a)", {""});
    f.write("(a,a)", {mode_name(q), " inputs"});
    f.write("(a,2f12.6)", {"  refractive index (re, im):", m.m.re, m.m.im});
    f.write("(a,2f12.5)", {"  radius range [um]:        ", m.rmin_um, m.rmax_um});
    f.write("(a,2f12.5,1p,e14.6)", {"  sigma, rmean [um], Nc:    ", m.sigma, m.rmean_um, m.nc});
    block(mode_name(q) + " optics", o.modes[q]);
  }
  block("mixture optics", o.total);
  f.close();
}

void write_mie_outputs(const Deck& deck, const MieRun& run, const std::filesystem::path& dir) {
  write_aerosol_phs(deck, run, dir);
  if (run.angular) {
    write_phasf(run, dir);
    write_miecalc(deck, run, dir);
  }
}

}  // namespace rtsolve::app
