// Optical properties of a mixture of lognormal size distributions of
// homogeneous spheres.
//
// Each mode has the number distribution
//   n(r) = Nc / (sqrt(2 pi) ln(sigma) r) exp(-(ln r - ln rmean)^2 / (2 ln^2 sigma))
// on its own radius range [rmin, rmax] and its own refractive index. With r in
// micrometres the coefficients ext = int pi r^2 Qext n(r) dr and sca likewise
// are in um^2 times the unit of Nc (with Nc per um^2 of column they are optical
// thicknesses).
//
// Radius quadrature: Gauss-Legendre panels in u = ln r. The node spacing follows
// the structure of the integrand at the local size parameter x:
//  - the lognormal envelope and the slow trends of Q(x): at most 0.02;
//  - the interference structure of Qext, period pi / ((n - 1) x) in x
//    (van de Hulst 1957, sec. 11.22), i.e. pi / ((n - 1) x) in u: four nodes
//    per period;
//  - the resonance ripple: its narrowest peaks have the absorption-limited
//    full width 2 k / n in u (quality factor n / (2k)); low orders at small x
//    are broader, about 1/x^2. Spacing a quarter of the larger of the two; with
//    k below a floor the floor's width is used, as no finite grid resolves
//    lossless resonances;
//  - where exp(-4 k x) < exp(-24) no transmitted light is left to interfere or
//    resonate, and only the first rule applies.
// Error control: the outputs need 1e-6 in SSA and g and 1e-5 (relative) in
// the phase function. With the default density the grid gives SSA and g to
// about 2e-8 and the phase function to 2.4e-6 at every angle for k >= 0.001
// (against three times the density, on the retrieval's aerosols). The
// resonance spacing is what that costs and what cannot be given up: spacing
// it 1.5 times wider already costs 7.5e-7 in SSA and 6.5e-5 in the phase
// function, as unresolved resonances are sampled at random (rtsolve/README.md
// gives the figures).
// Modes with the same refractive index and wavelength share one set of Mie
// evaluations. Nodes where a mode's area-weighted distribution has fallen
// below 1e-14 of its peak are dropped from that mode.
//
// Angular quantities: the phase function at 0, 1, ..., 180 degrees and, when
// asked for (MieSettings::n_moments > 0), the Legendre moments chi_l
// (P(mu) = sum (2l+1) chi_l P_l(mu)). The intensity
// |S1|^2 + |S2|^2 of a sphere with N terms is a polynomial of degree 2N in mu,
// so the moments up to L are exact with a Gauss rule of (2N + L + 1)/2 points;
// nodes are grouped by N and each group gets its own rule. Both hemispheres come
// from one sum through the parity of pi_n and tau_n.
#pragma once

#include <span>
#include <vector>

#include "rtsolve/mie/sphere.hpp"

namespace rtsolve::simd {
enum class Unit;  // rtsolve/simd.hpp
}

namespace rtsolve::mie {

struct LognormalMode {
  double sigma = 1.5;     // geometric standard deviation (> 1)
  double rmean_um = 0.1;  // number median radius [um]
  double nc = 1.0;        // number concentration
  double rmin_um = 0.05;  // radius range [um]
  double rmax_um = 15.0;
  RefractiveIndex m;
};

struct MieSettings {
  int n_moments = 0;         // Legendre moments chi_0 .. chi_L, L = n_moments (0: none)
  double resolution = 1.0;   // scales the node density of the radius quadrature
  int panel_nodes = 8;       // Gauss-Legendre nodes per panel in ln r
  double k_floor = 5e-4;     // smallest imaginary index the ripple spacing assumes
  bool angular = true;       // false: ext, sca, ssa and g only (no angular sums)
  bool timed = false;        // fill LognormalOptics::timings per node (the benchmark)
};

struct ModeOptics {
  double ext = 0.0;  // extinction coefficient
  double sca = 0.0;  // scattering coefficient
  double abs = 0.0;  // ext - sca
  double ssa = 0.0;  // sca / ext
  double g = 0.0;    // asymmetry parameter, from the Mie coefficients
  double area = 0.0; // geometric cross-section int pi r^2 n dr (ext / area = mean Qext)
  std::vector<double> phase;  // [181] at 0..180 deg, average 1 over the sphere
  std::vector<double> chi;    // [L+1] Legendre moments; chi_0 = 1 to rounding
};

// Where the time of one call went [s] (the benchmark reports it; the split
// into coefficients and angular sums only with MieSettings::timed).
struct MieTimings {
  double coefficients = 0.0;  // a_n, b_n and the efficiency sums
  double angular = 0.0;       // amplitude sums at the phase and Gauss angles
  double setup = 0.0;         // grids, Legendre tables, Gauss rules
};

struct LognormalOptics {
  ModeOptics total;                // the mixture
  std::vector<ModeOptics> modes;   // each mode alone, in input order
  int radius_nodes = 0;            // Mie evaluations made
  int max_terms = 0;               // largest number of series terms
  MieTimings timings;
};

// Angles of the phase-function output [deg]: 0, 1, ..., 180.
inline constexpr int phase_angles = 181;

// The mixture's optics at wavelength [um]. Throws std::invalid_argument for a
// mode with sigma <= 1, rmean <= 0, nc < 0, an empty or non-positive radius
// range or an index with re <= 0 or im < 0, and for wavelength <= 0.
LognormalOptics lognormal_optics(std::span<const LognormalMode> modes, double wavelength_um,
                                 const MieSettings& settings = {});

// The radius nodes [um] and quadrature weights in ln r that lognormal_optics
// uses for modes of one index (exposed for the benchmark and the tests).
struct RadiusGrid {
  std::vector<double> r_um;
  std::vector<double> w;  // weights in u = ln r
};
RadiusGrid radius_grid(std::span<const LognormalMode> modes, double wavelength_um,
                       const MieSettings& settings);

namespace detail {
// |S1|^2 + |S2|^2 of the sphere with coefficients c at the cosines mu_j >= 0
// (plus) and -mu_j (minus), summed on `unit` (rtsolve/simd.hpp: every unit
// gives the same bits; exposed for the tests); throws
// std::invalid_argument for a unit this machine or build does not have.
void sphere_intensities(const Coefficients& c, std::span<const double> mu, simd::Unit unit,
                        std::vector<double>& plus, std::vector<double>& minus);
}  // namespace detail

}  // namespace rtsolve::mie
