// Quadrature and Legendre functions of the discrete-ordinate solver.
#pragma once

#include <cstddef>
#include <vector>

namespace rtsolve::solver {

// Gauss-Legendre quadrature of n points on [0, 1] (one hemisphere of the
// "double-Gauss" rule of Sykes 1951, as used by Stamnes et al. 1988):
// nodes ascending, weights summing to 1. Exact for polynomials of degree
// 2n - 1 on [0, 1]. n >= 1.
void gauss_half_range(int n, std::vector<double>& mu, std::vector<double>& w);

// Normalised associated Legendre functions
//   Lambda_l^m(mu) = sqrt((l-m)!/(l+m)!) P_l^m(mu),  l = m .. lmax,
// written to out[l] (out[0 .. m-1] are set to 0; out has lmax + 1 entries).
// With them the addition theorem reads
//   P_l(cos Theta) = sum_m (2 - delta_m0) Lambda_l^m(mu) Lambda_l^m(mu') cos m(phi - phi'),
// and Lambda_l^m(-mu) = (-1)^(l+m) Lambda_l^m(mu). The upward recurrence in l
// is stable for the normalised functions (Dave & Armstrong 1970).
void normalized_legendre(int m, int lmax, double mu, double* out);

// Legendre polynomials P_0 .. P_lmax at x, written to out[0 .. lmax].
void legendre_polynomials(int lmax, double x, double* out);

// Legendre moments of a quadrature: chi[l] = sum_p w[p] P_l(x[p]) over the np
// points in their order, l = 0 .. lmax. The same to the bit as the sums point
// by point, chi_l += w P_l with legendre_polynomials at each point (the same
// operations in the same order), at a third of their cost. x and w hold np
// rounded up to a multiple of legendre_sum_lanes (the padding is not summed).
constexpr std::size_t legendre_sum_lanes = 4;
void legendre_moment_sums(int lmax, std::size_t np, const double* x, const double* w, double* chi);

}  // namespace rtsolve::solver
