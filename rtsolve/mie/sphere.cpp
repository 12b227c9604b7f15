#include "rtsolve/mie/sphere.hpp"

#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace rtsolve::mie {

namespace {

// Complex quotient without the inf/nan bookkeeping of the library's division,
// which dominates a size integral otherwise. The operands stay far from overflow
// here: |xi_n| grows only past x, by less than the Airy factor at n_stop.
inline complex cdiv(complex p, complex q) {
  const double qr = q.real(), qi = q.imag();
  const double s = 1.0 / (qr * qr + qi * qi);
  return {(p.real() * qr + p.imag() * qi) * s, (p.imag() * qr - p.real() * qi) * s};
}
inline complex cinv(complex q) {
  const double qr = q.real(), qi = q.imag();
  const double s = 1.0 / (qr * qr + qi * qi);
  return {qr * s, -qi * s};
}

// The Riccati-Bessel part shared by the dielectric and the conducting sphere:
// psi_n(x) (index n, n = 0..N) and chi_n(x), with psi_{-1} = cos x and
// chi_{-1} = -sin x kept apart. Bohren & Huffman's chi_n = -x y_n(x).
struct Riccati {
  std::vector<double> psi;  // n = 0..N
  std::vector<double> chi;  // n = 0..N
  double psi_m1 = 0.0, chi_m1 = 0.0;
};

// D_n(x), n = 0..N, downward from its continued-fraction value at N.
void log_derivative_real(double x, int N, std::vector<double>& d_x) {
  d_x.resize(static_cast<std::size_t>(N) + 1);
  d_x[N] = detail::log_derivative_cf(N, complex(x, 0.0)).real();
  for (int n = N; n >= 1; --n) {
    const double nx = n / x;
    d_x[n - 1] = nx - 1.0 / (d_x[n] + nx);
  }
}

// psi_n and chi_n from D_n(x) (d_x, n = 0..N, as log_derivative_real gives it);
// n_x, when given, holds n / x (the downward recurrence computed it already).
void riccati_from(double x, int nterms, const std::vector<double>& d_x, Riccati& rb,
                  const double* n_x = nullptr) {
  const int N = nterms;
  rb.psi.resize(static_cast<std::size_t>(N) + 1);
  rb.chi.resize(static_cast<std::size_t>(N) + 1);
  rb.psi_m1 = std::cos(x);
  rb.chi_m1 = -std::sin(x);
  rb.psi[0] = std::sin(x);
  rb.chi[0] = std::cos(x);
  double psi_nm2 = rb.psi_m1, chi_nm2 = rb.chi_m1;
  for (int n = 1; n <= N; ++n) {
    const double f = (2.0 * n - 1.0) / x;
    const double psi_nm1 = rb.psi[n - 1];
    const double chi_nm1 = rb.chi[n - 1];
    // Upward psi is stable while psi_n oscillates (n <= x); beyond, psi_n decays
    // with n and has no zeros, and psi_{n-1}/psi_n = D_n(x) + n/x holds without
    // cancellation.
    rb.psi[n] = (n <= x) ? f * psi_nm1 - psi_nm2 : psi_nm1 / (d_x[n] + (n_x ? n_x[n] : n / x));
    rb.chi[n] = f * chi_nm1 - chi_nm2;
    psi_nm2 = psi_nm1;
    chi_nm2 = chi_nm1;
  }
}

void riccati_bessel(double x, int nterms, std::vector<double>& d_x, Riccati& rb) {
  log_derivative_real(x, nterms, d_x);
  riccati_from(x, nterms, d_x, rb);
}

}  // namespace

int term_count(double x) {
  const int n = static_cast<int>(x + 4.05 * std::cbrt(x) + 2.0);
  return n < 1 ? 1 : n;
}

complex detail::log_derivative_cf(int n, complex z) {
  // J_{nu-1}(z)/J_nu(z), nu = n + 1/2, as a1 + 1/(a2 + 1/(a3 + ...)) with
  // a_k = (-1)^(k+1) 2 (nu + k - 1) / z (Lentz 1976, eq. 9); evaluated forward by
  // the modified Lentz method. Then D_n = J_{n-1/2}/J_{n+1/2} - n/z.
  constexpr double tiny = 1e-300;
  constexpr double eps = 1e-15;
  const complex zinv = cinv(z);
  const double nu = n + 0.5;
  complex f = 2.0 * nu * zinv;
  if (f == complex(0.0)) f = tiny;
  complex c = f;
  complex d = 0.0;
  // Convergence takes about |z| - n terms when |z| > n, a few dozen otherwise.
  const long max_terms = 100000 + 4 * static_cast<long>(std::abs(z));
  double sign = -1.0;
  for (long k = 2; k <= max_terms; ++k, sign = -sign) {
    const complex ak = sign * 2.0 * (nu + static_cast<double>(k) - 1.0) * zinv;
    d = ak + d;
    if (d == complex(0.0)) d = tiny;
    d = cinv(d);
    c = ak + cinv(c);
    if (c == complex(0.0)) c = tiny;
    const complex delta = c * d;
    f *= delta;
    if (std::abs(delta.real() - 1.0) + std::abs(delta.imag()) < eps) return f - double(n) * zinv;
  }
  throw std::runtime_error("Mie: continued fraction for D_n did not converge");
}

namespace {

// log_derivative_cf for a real argument x: the same operations on the real
// parts (the imaginary parts are zeros and add nothing), so the same value,
// in half the work.
double log_derivative_cf_real(int n, double x) {
  constexpr double tiny = 1e-300;
  constexpr double eps = 1e-15;
  const double zinv = x * (1.0 / (x * x));
  const double nu = n + 0.5;
  double f = 2.0 * nu * zinv;
  if (f == 0.0) f = tiny;
  double c = f;
  double d = 0.0;
  const long max_terms = 100000 + 4 * static_cast<long>(std::abs(x));
  double sign = -1.0;
  for (long k = 2; k <= max_terms; ++k, sign = -sign) {
    const double ak = sign * 2.0 * (nu + static_cast<double>(k) - 1.0) * zinv;
    d = ak + d;
    if (d == 0.0) d = tiny;
    d = d * (1.0 / (d * d));
    c = ak + c * (1.0 / (c * c));
    if (c == 0.0) c = tiny;
    const double delta = c * d;
    f *= delta;
    if (std::abs(delta - 1.0) < eps) return f - double(n) * zinv;
  }
  throw std::runtime_error("Mie: continued fraction for D_n did not converge");
}

// One sphere's downward recurrences: D_n(mx) and D_n(x), n = N..0, from their
// continued-fraction values at N (in the convention of Bohren & Huffman,
// m = n + i k; the coefficients are conjugated at the end).
struct Downward {
  double x = 0.0;
  int N = 0;
  complex mb, minv, zinv;
};

Downward start_downward(double x, RefractiveIndex m, CoefficientWork& work) {
  Downward d;
  d.x = x;
  d.N = term_count(x);
  d.mb = complex(m.re, m.im);
  d.minv = cinv(d.mb);
  const complex z = d.mb * x;
  d.zinv = cinv(z);
  work.d_mx.resize(static_cast<std::size_t>(d.N) + 1);
  work.d_x.resize(static_cast<std::size_t>(d.N) + 1);
  work.n_x.resize(static_cast<std::size_t>(d.N) + 1);
  work.d_mx[d.N] = detail::log_derivative_cf(d.N, z);
  work.d_x[d.N] = log_derivative_cf_real(d.N, x);
  return d;
}

// Step n -> n - 1 of both recurrences. They are chains of divisions, each
// step waiting for the last: the loops below run two chains (and for a pair
// of spheres four) side by side so that the processor overlaps them; every
// chain does the same operations as alone.
inline void downward_step(int n, const Downward& d, CoefficientWork& work) {
  const complex nz = double(n) * d.zinv;
  work.d_mx[n - 1] = nz - cinv(work.d_mx[n] + nz);
  const double nx = n / d.x;
  work.n_x[n] = nx;  // a division saved twice over in finish_coefficients
  work.d_x[n - 1] = nx - 1.0 / (work.d_x[n] + nx);
}

// a_n, b_n from the logarithmic derivatives (Bohren & Huffman eq. 4.88).
void finish_coefficients(const Downward& d, CoefficientWork& work, Coefficients& c) {
  const double x = d.x;
  const int N = d.N;
  thread_local Riccati rb;  // reused: a size integral allocates nothing per radius
  riccati_from(x, N, work.d_x, rb, work.n_x.data());
  c.a.resize(N);
  c.b.resize(N);
  double psi_nm1 = rb.psi[0];
  complex xi_nm1(rb.psi[0], -rb.chi[0]);
  for (int n = 1; n <= N; ++n) {
    const double psi = rb.psi[n];
    const complex xi(psi, -rb.chi[n]);
    const double nx = work.n_x[n];
    const complex da = work.d_mx[n] * d.minv + nx;
    const complex db = work.d_mx[n] * d.mb + nx;
    const complex an = cdiv(da * psi - psi_nm1, da * xi - xi_nm1);
    const complex bn = cdiv(db * psi - psi_nm1, db * xi - xi_nm1);
    c.a[n - 1] = std::conj(an);
    c.b[n - 1] = std::conj(bn);
    psi_nm1 = psi;
    xi_nm1 = xi;
  }
}

}  // namespace

void coefficients(double x, RefractiveIndex m, Coefficients& c, CoefficientWork& work) {
  assert(x > 0.0 && m.re > 0.0 && m.im >= 0.0);
  const Downward d = start_downward(x, m, work);
  for (int n = d.N; n >= 1; --n) downward_step(n, d, work);
  finish_coefficients(d, work, c);
}

void coefficients_pair(double x1, double x2, RefractiveIndex m, Coefficients& c1,
                       Coefficients& c2, CoefficientWork& w1, CoefficientWork& w2) {
  assert(x1 > 0.0 && x2 > 0.0 && m.re > 0.0 && m.im >= 0.0);
  const Downward d1 = start_downward(x1, m, w1);
  const Downward d2 = start_downward(x2, m, w2);
  int n1 = d1.N, n2 = d2.N;
  for (; n1 > n2; --n1) downward_step(n1, d1, w1);
  for (; n2 > n1; --n2) downward_step(n2, d2, w2);
  for (int n = n1; n >= 1; --n) {
    downward_step(n, d1, w1);
    downward_step(n, d2, w2);
  }
  finish_coefficients(d1, w1, c1);
  finish_coefficients(d2, w2, c2);
}

void coefficients_perfect_conductor(double x, Coefficients& c) {
  assert(x > 0.0);
  const int N = term_count(x);
  Riccati rb;
  std::vector<double> d_x;
  riccati_bessel(x, N, d_x, rb);
  c.a.resize(N);
  c.b.resize(N);
  double psi_nm1 = rb.psi[0];
  complex xi_nm1(rb.psi[0], -rb.chi[0]);
  for (int n = 1; n <= N; ++n) {
    const double psi = rb.psi[n];
    const complex xi(psi, -rb.chi[n]);
    const double nx = n / x;
    // The limit |m| -> infinity of eq. (4.88): D_n(mx)/m -> 0, m D_n(mx) -> infinity.
    const complex an = cdiv(complex(nx * psi - psi_nm1), nx * xi - xi_nm1);
    const complex bn = cdiv(complex(psi), xi);
    c.a[n - 1] = std::conj(an);
    c.b[n - 1] = std::conj(bn);
    psi_nm1 = psi;
    xi_nm1 = xi;
  }
}

namespace {

// The weights of the asymmetry sum, f_n = (2n+1)/(n(n+1)) and
// h_n = n(n+2)/(n+1), n = 1..N, computed once for all spheres (two divisions
// per term otherwise; the same operations, so the same values).
struct AsymmetryWeights {
  std::vector<double> f, h;  // index n - 1
  void reach(int N) {
    for (int n = static_cast<int>(f.size()) + 1; n <= N; ++n) {
      f.push_back((2.0 * n + 1.0) / (double(n) * (n + 1.0)));
      h.push_back(double(n) * (n + 2.0) / (n + 1.0));
    }
  }
};

}  // namespace

Efficiencies efficiencies(double x, const Coefficients& c) {
  const int N = c.terms();
  thread_local AsymmetryWeights weights;
  weights.reach(N);
  const double* __restrict fw = weights.f.data();
  const double* __restrict hw = weights.h.data();
  double sext = 0.0, ssca = 0.0, sg = 0.0;
  complex sback = 0.0;
  for (int n = 1; n <= N; ++n) {
    const complex an = c.a[n - 1], bn = c.b[n - 1];
    const double f = 2.0 * n + 1.0;
    sext += f * (an.real() + bn.real());
    ssca += f * (std::norm(an) + std::norm(bn));
    sback += (n % 2 == 0 ? f : -f) * (an - bn);
    // Bohren & Huffman eq. (4.62): g Qsca.
    sg += fw[n - 1] * (an.real() * bn.real() + an.imag() * bn.imag());
    if (n < N) {
      const complex an1 = c.a[n], bn1 = c.b[n];
      sg += hw[n - 1] *
            (an.real() * an1.real() + an.imag() * an1.imag() + bn.real() * bn1.real() +
             bn.imag() * bn1.imag());
    }
  }
  Efficiencies e;
  const double x2 = x * x;
  e.qext = 2.0 / x2 * sext;
  e.qsca = 2.0 / x2 * ssca;
  e.qabs = e.qext - e.qsca;
  e.qback = std::norm(sback) / x2;
  e.g = ssca > 0.0 ? 2.0 * sg / ssca : 0.0;
  return e;
}

void amplitudes(const Coefficients& c, std::span<const double> mu, std::span<complex> s1,
                std::span<complex> s2) {
  assert(s1.size() == mu.size() && s2.size() == mu.size());
  const int N = c.terms();
  for (std::size_t j = 0; j < mu.size(); ++j) {
    const double u = mu[j];
    double pi_nm1 = 0.0, pi_n = 1.0;  // pi_0, pi_1
    complex t1 = 0.0, t2 = 0.0;
    for (int n = 1; n <= N; ++n) {
      const double tau_n = n * u * pi_n - (n + 1.0) * pi_nm1;
      const double f = (2.0 * n + 1.0) / (double(n) * (n + 1.0));
      const complex an = c.a[n - 1], bn = c.b[n - 1];
      t1 += f * (an * pi_n + bn * tau_n);
      t2 += f * (an * tau_n + bn * pi_n);
      const double pi_np1 = ((2.0 * n + 1.0) * u * pi_n - (n + 1.0) * pi_nm1) / n;
      pi_nm1 = pi_n;
      pi_n = pi_np1;
    }
    s1[j] = t1;
    s2[j] = t2;
  }
}

namespace {
SphereResult finish(double x, const Coefficients& c, std::span<const double> mu) {
  SphereResult r;
  r.terms = c.terms();
  r.eff = efficiencies(x, c);
  r.s1.resize(mu.size());
  r.s2.resize(mu.size());
  amplitudes(c, mu, r.s1, r.s2);
  return r;
}
}  // namespace

SphereResult sphere(double x, RefractiveIndex m, std::span<const double> mu) {
  Coefficients c;
  CoefficientWork w;
  coefficients(x, m, c, w);
  return finish(x, c, mu);
}

SphereResult sphere_perfect_conductor(double x, std::span<const double> mu) {
  Coefficients c;
  coefficients_perfect_conductor(x, c);
  return finish(x, c, mu);
}

}  // namespace rtsolve::mie
