#include "rtsolve/solver/legendre.hpp"

#include "rtsolve/simd.hpp"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <vector>

namespace rtsolve::solver {

namespace {

constexpr std::size_t moment_lanes = legendre_sum_lanes;
constexpr int moment_block = 8;
using moment_vec = simd::Lanes<int(moment_lanes)>::V;

}  // namespace

void gauss_half_range(int n, std::vector<double>& mu, std::vector<double>& w) {
  assert(n >= 1);
  mu.assign(n, 0.0);
  w.assign(n, 0.0);
  // Roots of P_n on [-1, 1] by Newton's method from the asymptotic guess
  // cos(pi (i - 1/4) / (n + 1/2)); the weights 2 / ((1 - x^2) P_n'(x)^2).
  // Each root x > 0 and its mirror -x map to (1 +- x)/2 on [0, 1].
  const int half = (n + 1) / 2;
  for (int i = 1; i <= half; ++i) {
    double x = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
    double dp = 0.0;
    for (int iter = 0; iter < 100; ++iter) {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // p1 = P_n(x), p0 = P_{n-1}(x)
      dp = n * (x * p1 - p0) / (x * x - 1.0);
      const double dx = p1 / dp;
      x -= dx;
      if (std::abs(dx) <= 1e-15) break;
    }
    // Derivative at the converged root.
    {
      double p0 = 1.0, p1 = x;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (x * p1 - p0) / (x * x - 1.0);
    }
    const double wx = 2.0 / ((1.0 - x * x) * dp * dp);
    // ascending order on [0, 1]: the mirror root -x comes first
    mu[i - 1] = 0.5 * (1.0 - x);
    w[i - 1] = 0.5 * wx;
    mu[n - i] = 0.5 * (1.0 + x);
    w[n - i] = 0.5 * wx;
  }
}

void normalized_legendre(int m, int lmax, double mu, double* out) {
  assert(m >= 0);
  for (int l = 0; l < m && l <= lmax; ++l) out[l] = 0.0;
  if (m > lmax) return;
  // Lambda_m^m = sqrt((2m)!) / (2^m m!) (1 - mu^2)^(m/2), built as a product of
  // factors sqrt((2i - 1) / (2i)) sin(theta); the sign convention drops
  // (-1)^m, which cancels in every product Lambda_l^m(mu) Lambda_l^m(mu').
  const double s = std::sqrt(std::max(0.0, 1.0 - mu * mu));
  double pmm = 1.0;
  for (int i = 1; i <= m; ++i) pmm *= std::sqrt((2.0 * i - 1.0) / (2.0 * i)) * s;
  out[m] = pmm;
  if (m + 1 > lmax) return;
  out[m + 1] = std::sqrt(2.0 * m + 1.0) * mu * pmm;
  // sqrt((l+1)^2 - m^2) Lambda_{l+1} = (2l+1) mu Lambda_l - sqrt(l^2 - m^2) Lambda_{l-1}
  for (int l = m + 1; l < lmax; ++l) {
    const double a = std::sqrt(double(l + 1) * (l + 1) - double(m) * m);
    const double b = std::sqrt(double(l) * l - double(m) * m);
    out[l + 1] = ((2.0 * l + 1.0) * mu * out[l] - b * out[l - 1]) / a;
  }
}

void legendre_polynomials(int lmax, double x, double* out) {
  out[0] = 1.0;
  if (lmax < 1) return;
  out[1] = x;
  for (int l = 1; l < lmax; ++l)
    out[l + 1] = ((2.0 * l + 1.0) * x * out[l] - l * out[l - 1]) / (l + 1.0);
}

namespace {

// One pass of the recurrence over all points: orders l+1 .. l+nb into blk
// [order][point], P_(l-1) and P_l at the points advanced to the last two.
template <class NB>
RTSOLVE_INLINE void recurrence_pass(NB nbc, std::size_t nv, const double* x, double* pm, double* pl,
                                    double* blk, std::size_t stride, const double* c1, const double* c2,
                                    const double* c3) {
  const int nb = nbc;
  const moment_vec zero = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t v = 0; v < nv; ++v) {
    moment_vec xv = zero, a = zero, b = zero;
    std::memcpy(&xv, x + v * moment_lanes, sizeof xv);
    std::memcpy(&a, pm + v * moment_lanes, sizeof a);
    std::memcpy(&b, pl + v * moment_lanes, sizeof b);
#pragma GCC unroll 8
    for (int j = 0; j < nb; ++j) {
      const moment_vec c = (c1[j] * xv * b - c2[j] * a) / c3[j];
      std::memcpy(&blk[std::size_t(j) * stride + v * moment_lanes], &c, sizeof c);
      a = b;
      b = c;
    }
    std::memcpy(pm + v * moment_lanes, &a, sizeof a);
    std::memcpy(pl + v * moment_lanes, &b, sizeof b);
  }
}

RTSOLVE_INLINE void moment_sums_body(int nmom, std::size_t np, const double* x, const double* w,
                                     double* chi) {
  double s0 = 0.0, s1 = 0.0;
  for (std::size_t p = 0; p < np; ++p) s0 += w[p] * 1.0;
  chi[0] = s0;
  if (nmom < 1) return;
  for (std::size_t p = 0; p < np; ++p) s1 += w[p] * x[p];
  chi[1] = s1;
  const std::size_t nv = (np + moment_lanes - 1) / moment_lanes;
  // P_(l-1) and P_l at every point, and the block's new orders [order][point]
  const std::size_t stride = nv * moment_lanes;
  static_assert(moment_lanes == 4);
  std::vector<double> pm(stride, 1.0), pl(x, x + stride), blk(stride * moment_block);
  for (int l = 1; l < nmom; l += moment_block) {
    const int nb = std::min(moment_block, nmom - l);  // orders l+1 .. l+nb
    double c1[moment_block], c2[moment_block], c3[moment_block];
    for (int j = 0; j < moment_block; ++j) {
      const int ll = l + j;
      c1[j] = 2.0 * ll + 1.0;
      c2[j] = ll;
      c3[j] = ll + 1.0;
    }
    if (nb == moment_block)
      recurrence_pass(std::integral_constant<int, moment_block>{}, nv, x, pm.data(), pl.data(), blk.data(), stride,
                      c1, c2, c3);
    else
      recurrence_pass(nb, nv, x, pm.data(), pl.data(), blk.data(), stride, c1, c2, c3);
    double s[moment_block] = {};
    const double* t = blk.data();
    if (nb == moment_block) {
      for (std::size_t p = 0; p < np; ++p)
        for (int j = 0; j < moment_block; ++j) s[j] += w[p] * t[std::size_t(j) * stride + p];
    } else {
      for (std::size_t p = 0; p < np; ++p)
        for (int j = 0; j < nb; ++j) s[j] += w[p] * t[std::size_t(j) * stride + p];
    }
    for (int j = 0; j < nb; ++j) chi[l + 1 + j] = s[j];
  }
}

// The same operations on AVX2 registers (4 points to one instruction, no
// fused multiply-add): the same bits. AVX-512 takes it too (4 lanes).
RTSOLVE_TARGET_AVX2 void moment_sums_avx2(int nmom, std::size_t np, const double* x, const double* w, double* chi) {
  moment_sums_body(nmom, np, x, w, chi);
}

void moment_sums_generic(int nmom, std::size_t np, const double* x, const double* w, double* chi) {
  moment_sums_body(nmom, np, x, w, chi);
}

using MomentSumsFn = void (*)(int, std::size_t, const double*, const double*, double*);
constexpr simd::PerUnit<MomentSumsFn> moment_sums_units{moment_sums_generic, moment_sums_generic, moment_sums_avx2,
                                                        moment_sums_avx2};

}  // namespace

// The recurrence runs across all points at once, a block of 8 orders per
// pass, 4 points to a vector (one AVX2 operation, two SSE2 ones); each moment
// is then summed over the points in their order, 8 orders side by side.
void legendre_moment_sums(int nmom, std::size_t np, const double* x, const double* w, double* chi) {
  moment_sums_units[simd::best_unit()](nmom, np, x, w, chi);
}

}  // namespace rtsolve::solver
