// Scattering by one homogeneous sphere (Lorenz-Mie theory).
//
// Conventions (those of Wiscombe's MIEV0, NCAR/TN-140+STR):
//  - refractive index m = n - i k with k >= 0 absorbing (time factor exp(+i w t));
//  - size parameter x = 2 pi r / wavelength;
//  - amplitude functions S1, S2 dimensionless, with
//      S1 = sum_n (2n+1)/(n(n+1)) (a_n pi_n + b_n tau_n),
//      S2 = sum_n (2n+1)/(n(n+1)) (a_n tau_n + b_n pi_n),
//    so that S1(0) = S2(0) and Qext = 4 Re S(0) / x^2. The amplitudes of
//    Bohren & Huffman (1983), who write m = n + i k, are their complex conjugates.
//
// Numerics:
//  - the series is summed to n_stop = x + 4.05 x^(1/3) + 2 terms (Wiscombe 1980);
//  - the logarithmic derivative D_n(mx) = psi_n'(mx)/psi_n(mx) by downward
//    recurrence from n_stop, started with its exact value from Lentz's (1976)
//    continued fraction, which is stable for every m and x (Wiscombe 1980);
//  - psi_n(x) upward while n <= x, where both Riccati-Bessel solutions oscillate;
//    above x, where upward recurrence of the decaying psi_n loses digits, from
//    the ratio psi_{n-1}/psi_n = D_n(x) + n/x with D_n(x) also downward;
//  - chi_n(x) upward (the dominant solution, stable).
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace rtsolve::mie {

using complex = std::complex<double>;

// Complex refractive index relative to the medium: m = re - i im, im >= 0.
struct RefractiveIndex {
  double re = 1.0;
  double im = 0.0;  // absorbing when positive
};

// Number of terms of the Mie series for size parameter x (Wiscombe 1980, eq. 20
// in the form x + 4.05 x^(1/3) + 2), at least 1.
int term_count(double x);

// The Mie coefficients a_n, b_n (n = 1..N, stored at index n - 1) in the
// convention above (m = n - i k). Sizes the vectors to N = term_count(x).
struct Coefficients {
  std::vector<complex> a;
  std::vector<complex> b;
  int terms() const noexcept { return static_cast<int>(a.size()); }
};

// Work space of the coefficient computation, reused from call to call so that
// a series of spheres allocates nothing per radius: D_n(mx), D_n(x) and n / x
// of the downward recurrences, n = 0..N.
struct CoefficientWork {
  std::vector<double> rows;
};

// Fills c with a_n, b_n for size parameter x > 0 and index m (m.re > 0, m.im >= 0).
void coefficients(double x, RefractiveIndex m, Coefficients& c, CoefficientWork& work);
// The same for a perfectly conducting sphere (|m| -> infinity).
void coefficients_perfect_conductor(double x, Coefficients& c);

// Efficiencies and asymmetry parameter from the coefficients (no angular sums).
struct Efficiencies {
  double qext = 0.0;
  double qsca = 0.0;
  double qabs = 0.0;   // qext - qsca
  double qback = 0.0;  // |sum (2n+1)(-1)^n (a_n - b_n)|^2 / x^2
  double g = 0.0;      // asymmetry parameter <cos theta>
};
Efficiencies efficiencies(double x, const Coefficients& c);

// The efficiencies of several spheres of one index (every x > 0): qext,
// qsca, qabs and g as efficiencies(x, c) after coefficients(x, m, c, ...)
// gives them, to the bit, in less time; qback is not summed (left 0: a size
// integral has no use for it). The series of neighbouring spheres run side
// by side in the lanes of the vector unit (8 with AVX-512, 4 with AVX2,
// else 2; `lanes` asks for fewer, 0 for batch_lanes()), two batches at a
// time. Spheres of similar x (neighbouring radii) share a batch best, since
// a batch runs to its longest series.
void efficiencies_batch(std::span<const double> x, RefractiveIndex m, std::span<Efficiencies> out,
                        int lanes = 0);
// The batch width efficiencies_batch takes by default (see sphere.cpp).
int batch_lanes();

// The coefficients as the phase-function sums of a size integral take them:
// c_n a_n and c_n b_n, c_n = (2n+1)/(n(n+1)), n = 1..terms, each complex
// number as its real and imaginary part; with `again` the same values a
// second time (a_again, b_again; empty otherwise), for sums that read each
// coefficient twice from memory. a and b may hold more than 2 terms values:
// past them is scratch.
struct ScaledCoefficients {
  std::vector<double> a, b;              // [n - 1][re, im]
  std::vector<double> a_again, b_again;  // copies of a, b (with again)
  int terms = 0;
};
// s from the coefficients of one sphere.
void scale_coefficients(const Coefficients& c, bool again, ScaledCoefficients& s);

// For several spheres of one index (every x > 0) what a size integral with
// angular sums takes from each: its efficiencies as efficiencies_batch gives
// them and its scaled coefficients, both the same to the bit as
// coefficients(), efficiencies() and scale_coefficients() one sphere at a
// time, by the lanes of efficiencies_batch. The spheres go batch_spheres()
// at a time (`lanes` as for efficiencies_batch): a caller that gives them in
// chunks of that size holds that many sets of coefficients.
void coefficients_batch(std::span<const double> x, RefractiveIndex m, bool again,
                        std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled,
                        int lanes = 0);
// How many spheres the default lanes take at once (batch_lanes() per batch,
// two batches side by side).
int batch_spheres();

// S1 and S2 at the cosines mu of the scattering angles.
void amplitudes(const Coefficients& c, std::span<const double> mu,
                std::span<complex> s1, std::span<complex> s2);

// Everything for one sphere: efficiencies, g and the amplitudes at mu.
struct SphereResult {
  Efficiencies eff;
  std::vector<complex> s1;  // at each mu
  std::vector<complex> s2;
  int terms = 0;
};
SphereResult sphere(double x, RefractiveIndex m, std::span<const double> mu = {});
SphereResult sphere_perfect_conductor(double x, std::span<const double> mu = {});

namespace detail {
// D_n(z) = psi_n'(z)/psi_n(z) of one order n >= 1 from Lentz's continued fraction
// for J_{n-1/2}(z)/J_{n+1/2}(z) (Lentz 1976, with the modification of Thompson &
// Barnett 1986 against vanishing denominators).
complex log_derivative_cf(int n, complex z);
}  // namespace detail

}  // namespace rtsolve::mie
