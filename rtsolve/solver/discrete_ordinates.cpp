#include "rtsolve/solver/discrete_ordinates.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <charconv>

#include "rtsolve/solver/legendre.hpp"

namespace rtsolve::solver {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double pi = std::numbers::pi;

// A conservative layer (omega = 1) makes one eigenvalue of the m = 0 system
// vanish and its two exponential solutions coincide. As in DISORT, such a
// layer is given the albedo 1 - conservative_dither: the eigenvalue then stays
// far above the rounding of the eigensolver (about 1e-12 of the largest), and
// the absorption this adds is far below any figure the solver reports.
constexpr double conservative_dither = 1e-10;

// A layer whose scattering coefficients omega' (2l+1) chi'_l of a Fourier mode
// sum to less than this fraction of the largest scaled albedo of the
// atmosphere (the strongest scattering of any layer) is solved as
// non-scattering in that mode: its source adds less than 1e-17 of the
// diffuse light, below the rounding of every figure (a double carries
// 1.1e-16); an atmosphere whose only scattering is a trace keeps it. The
// aerosol layers of the retrieval's profile thin out as a Gaussian (1e-43
// of the peak at 7 km): above about 4.5 km their modes beyond the Rayleigh
// ones (m > 2) hold only such traces, and their eigen-solutions and sweeps
// were a fifth of a run.
constexpr double negligible_scattering = 1e-17;

// The beam's particular solution is singular when 1/mu0 equals an eigenvalue
// k_j of some layer and mode. When |1 - (mu0 k_j)^2| falls below this bound the
// problem is solved again with mu0 moved by about as much, relatively; the
// rounding amplified by the near-singularity is then of the same order.
constexpr double resonance_bound = 1e-8;

// (1 - exp(-x)) / x for x >= 0, accurate for small x.
inline double phi1(double x) {
  if (x < 1e-8) return 1.0 - 0.5 * x;
  return -std::expm1(-x) / x;
}

// integral_0^d exp(-a s) exp(-b (d - s)) ds = (exp(-a d) - exp(-b d)) / (b - a)
// for a, b >= 0, without cancellation when a and b are close (the limit
// d exp(-a d) at a = b): the source-function integrals of Stamnes (1982) at
// any user angle, including 1/|mu| = k_j and |mu| = mu0.
inline double diffexp(double a, double b, double d) {
  return d * std::exp(-std::min(a, b) * d) * phi1(std::abs(b - a) * d);
}

// The shortest text that reads back as v.
std::string str(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

[[noreturn]] void reject(const std::string& what) { throw input_error("rtsolve solver: " + what); }

// The solution of one layer for the current Fourier mode, and the factors of
// the block elimination that connect it to its neighbours.
struct LayerWork {
  bool scatters = false;  // this mode has scattering in the layer
  bool clear = false;     // holds the non-scattering solution of the current problem
  bool a_zero = false;    // C = a: the elimination factor A of this mode is zero
  VectorXd k;             // [n] eigenvalues k_j > 0
  VectorXd e;             // [n] exp(-k_j dtau') across the layer
  MatrixXd gp, gm;        // [n][n] G^+(k_j), G^-(k_j) as columns j (upward, downward streams)
  VectorXd zp, zm;        // [n] beam particular solution per unit exp(-tau'/mu0)
  MatrixXd gproj;         // [N][n] sum_i w_i Lambda_l(mu_i) (G^+ + (-1)^(l+m) G^-)_ij
  VectorXd zproj;         // [N]    the same for Z
  VectorXd c;             // [N] omega' (2l+1) chi'_l, l = m .. N-1
  VectorXd b;             // [N] beam source coefficients (2 - d_m0) F0/(4 pi) c_l Lambda_l(-mu0)
  MatrixXd a_mat;         // [n][n] C = A D + a (elimination factors)
  VectorXd a_vec;         // [n]
  Eigen::PartialPivLU<MatrixXd> tp_lu;  // T+ of D = T+^-1 (I+_bottom - t+)
  VectorXd tp_vec;        // [n]
  VectorXd cc, dd;        // [n] the layer constants C_j, D_j

  explicit LayerWork(int n, int nstr)
      : k(n), e(n), gp(n, n), gm(n, n), zp(n), zm(n), gproj(nstr, n), zproj(nstr), c(nstr),
        b(nstr), a_mat(n, n), a_vec(n), tp_lu(n), tp_vec(n), cc(n), dd(n) {}
};

}  // namespace

struct DiscreteOrdinates::Work {
  Capacity cap;
  int nstr = 0;  // N
  int n = 0;     // streams per hemisphere
  std::vector<double> mu_v, w_v;
  VectorXd mu, w, sqrt_mu, sqrt_w, v;  // v = sqrt(mu w)
  std::vector<MatrixXd> lam;            // [m] (N x n) Lambda_l^m(mu_i)

  // layer optics after delta-M scaling
  std::vector<double> f, ssa_s, dtau_s, tau, tau_s;  // tau, tau_s: [layer + 1] cumulative
  double ssa_max = 0;                                // the largest omega' of a layer that has depth
  MatrixXd chi_s;                                    // [layer][N] scaled moments
  std::vector<LayerWork> layers;

  // temporaries of one layer and of the sweep
  MatrixXd pmat, qmat, kmat, xmat, zvmat, sum, dif, m1, bm, tm, r, tmp, tmp2;
  VectorXd xs, xd, rv, tv, shat, dhat, bv, s, tmv, iup, vtmp, vtmp2;
  Eigen::LLT<MatrixXd> llt;
  Eigen::SelfAdjointEigenSolver<MatrixXd> eig;
  Eigen::PartialPivLU<MatrixXd> lu1, lu_bottom;

  std::vector<double> lam_mu0;  // [N] Lambda_l^m(mu0) of the current mode
  std::vector<double> lam_u;    // [N] Lambda_l^m(|umu|)
  std::vector<double> pk;       // Legendre polynomials for the correction
  std::vector<int> level_layer; // [level] layer holding the level (tau_{l-1} < utau <= tau_l)
  std::vector<double> level_ds; // [level] scaled depth below the top of that layer
  std::vector<double> im;       // [level][polar] intensity of the current mode
  std::vector<double> cosaz;    // [azimuth]
  std::vector<double> corr;     // [k] Legendre coefficients of the radiance correction
  std::vector<double> xchi;     // [k] X chi^_k of the IMS correction

  Result res;

  explicit Work(const Capacity& c);
  void check(const Problem& p) const;
  bool run(const Problem& p, double mu0);
  void scale_layers(const Problem& p);
  bool setup_layer(int l, int m, const Problem& p, double mu0);
  void sweep(int m, const Problem& p, double mu0);
  void level_intensities(int m, const Problem& p, double mu0);
  void fluxes(const Problem& p, double mu0);
  void correct_intensities(const Problem& p, double mu0);
};

DiscreteOrdinates::Work::Work(const Capacity& c)
    : cap(c),
      llt(std::max(1, c.streams / 2)),
      eig(std::max(1, c.streams / 2)),
      lu1(std::max(1, c.streams / 2)),
      lu_bottom(std::max(1, c.streams / 2)) {
  if (c.streams < 2 || c.streams % 2 != 0)
    reject("number of streams " + std::to_string(c.streams) + " must be even and at least 2");
  if (c.max_layers < 1) reject("capacity of layers " + std::to_string(c.max_layers) + " < 1");
  if (c.max_moments < 0 || c.max_levels < 0 || c.max_polar < 0 || c.max_azimuth < 0)
    reject("negative capacity");
  nstr = c.streams;
  n = nstr / 2;
  gauss_half_range(n, mu_v, w_v);
  mu = Eigen::Map<VectorXd>(mu_v.data(), n);
  w = Eigen::Map<VectorXd>(w_v.data(), n);
  sqrt_mu = mu.cwiseSqrt();
  sqrt_w = w.cwiseSqrt();
  v = (mu.cwiseProduct(w)).cwiseSqrt();
  std::vector<double> buf(nstr);
  lam.assign(nstr, MatrixXd::Zero(nstr, n));
  for (int m = 0; m < nstr; ++m)
    for (int i = 0; i < n; ++i) {
      normalized_legendre(m, nstr - 1, mu_v[i], buf.data());
      for (int l = 0; l < nstr; ++l) lam[m](l, i) = buf[l];
    }
  const int L = c.max_layers;
  f.resize(L);
  ssa_s.resize(L);
  dtau_s.resize(L);
  tau.resize(L + 1);
  tau_s.resize(L + 1);
  chi_s.resize(L, nstr);
  layers.reserve(L);
  for (int l = 0; l < L; ++l) layers.emplace_back(n, nstr);
  for (MatrixXd* mtx : {&pmat, &qmat, &kmat, &xmat, &zvmat, &sum, &dif, &m1, &bm, &tm, &r, &tmp, &tmp2})
    mtx->resize(n, n);
  for (VectorXd* vec : {&xs, &xd, &rv, &tv, &shat, &dhat, &bv, &s, &tmv, &iup, &vtmp, &vtmp2})
    vec->resize(n);
  lam_mu0.resize(nstr);
  lam_u.resize(nstr);
  pk.resize(std::max(c.max_moments, nstr) + 1);
  level_layer.resize(c.max_levels);
  level_ds.resize(c.max_levels);
  im.resize(std::size_t(c.max_levels) * c.max_polar);
  cosaz.resize(c.max_azimuth);
  corr.resize(pk.size());
  xchi.resize(pk.size());
  for (std::vector<double>* vec : {&res.flux_direct, &res.flux_down, &res.flux_up, &res.dfdt,
                                   &res.mean_intensity})
    vec->reserve(c.max_levels);
  res.radiance.reserve(std::size_t(c.max_levels) * c.max_polar * c.max_azimuth);
}

void DiscreteOrdinates::Work::check(const Problem& p) const {
  const int nl = int(p.dtau.size());
  if (nl < 1) reject("no layers");
  if (nl > cap.max_layers)
    reject(std::to_string(nl) + " layers exceed the capacity of " + std::to_string(cap.max_layers));
  if (int(p.ssa.size()) != nl)
    reject(std::to_string(p.ssa.size()) + " single-scattering albedos for " + std::to_string(nl) + " layers");
  if (int(p.moments.size()) != nl)
    reject(std::to_string(p.moments.size()) + " moment lists for " + std::to_string(nl) + " layers");
  for (int l = 0; l < nl; ++l) {
    const std::string lay = " of layer " + std::to_string(l + 1);
    if (!std::isfinite(p.dtau[l]) || p.dtau[l] < 0) reject("optical depth" + lay + " = " + str(p.dtau[l]));
    if (!(p.ssa[l] >= 0 && p.ssa[l] <= 1)) reject("single-scattering albedo" + lay + " = " + str(p.ssa[l]));
    const auto& chi = p.moments[l];
    const int kcap = std::max(cap.max_moments, nstr);
    if (int(chi.size()) - 1 > kcap)
      reject(std::to_string(chi.size()) + " moments" + lay + " exceed the capacity of " +
             std::to_string(kcap + 1));
    if (p.ssa[l] == 0) continue;  // the phase function of a non-scattering layer is not used
    if (chi.empty() || std::abs(chi[0] - 1.0) > 1e-9)
      reject("moment chi_0" + lay + " = " + (chi.empty() ? std::string("(none)") : str(chi[0])) + ", must be 1");
    for (std::size_t k = 1; k < chi.size(); ++k)
      if (!(std::abs(chi[k]) <= 1.0 + 1e-9))
        reject("moment chi_" + std::to_string(k) + lay + " = " + str(chi[k]) + ", must lie in [-1, 1]");
    if (p.delta_m && int(chi.size()) > nstr && p.ssa[l] * chi[nstr] >= 1.0 - 1e-12)
      reject("moment chi_" + std::to_string(nstr) + lay + " = " + str(chi[nstr]) +
             " with albedo 1: delta-M truncation of a pure forward peak is singular");
  }
  if (!(p.mu0 > 0 && p.mu0 <= 1)) reject("cosine of the solar zenith angle mu0 = " + str(p.mu0));
  if (!std::isfinite(p.phi0_deg)) reject("beam azimuth = " + str(p.phi0_deg));
  if (!(p.beam_flux >= 0 && std::isfinite(p.beam_flux))) reject("beam flux = " + str(p.beam_flux));
  if (!(p.isotropic_intensity >= 0 && std::isfinite(p.isotropic_intensity)))
    reject("isotropic incident intensity = " + str(p.isotropic_intensity));
  if (!(p.albedo >= 0 && p.albedo <= 1)) reject("surface albedo = " + str(p.albedo));
  if (int(p.utau.size()) > cap.max_levels)
    reject(std::to_string(p.utau.size()) + " output depths exceed the capacity of " + std::to_string(cap.max_levels));
  if (int(p.umu.size()) > cap.max_polar)
    reject(std::to_string(p.umu.size()) + " polar directions exceed the capacity of " + std::to_string(cap.max_polar));
  if (int(p.phi_deg.size()) > cap.max_azimuth)
    reject(std::to_string(p.phi_deg.size()) + " azimuths exceed the capacity of " + std::to_string(cap.max_azimuth));
  if (!p.umu.empty() && p.phi_deg.empty()) reject("polar directions without azimuths");
  double total = 0;
  for (double d : p.dtau) total += d;
  for (std::size_t i = 0; i < p.utau.size(); ++i)
    if (!(p.utau[i] >= 0 && p.utau[i] <= total * (1 + 1e-12)))
      reject("output depth utau[" + std::to_string(i) + "] = " + str(p.utau[i]) + " outside 0 .. " + str(total));
  for (std::size_t i = 0; i < p.umu.size(); ++i) {
    const double u = p.umu[i];
    if (!(std::abs(u) <= 1)) reject("polar cosine umu[" + std::to_string(i) + "] = " + str(u));
    if (std::abs(u) < 1e-9)
      reject("polar cosine umu[" + std::to_string(i) + "] = " + str(u) + ": horizontal directions are singular");
  }
  for (std::size_t i = 0; i < p.phi_deg.size(); ++i)
    if (!std::isfinite(p.phi_deg[i])) reject("azimuth phi[" + std::to_string(i) + "] = " + str(p.phi_deg[i]));
}

// Delta-M scaling (Wiscombe 1977): with f = chi_N the phase function becomes
// 2 f delta(1 - cos Theta) + (1 - f) P*, chi*_l = (chi_l - f)/(1 - f), and
// omega' = omega (1 - f)/(1 - omega f), dtau' = (1 - omega f) dtau.
void DiscreteOrdinates::Work::scale_layers(const Problem& p) {
  const int nl = int(p.dtau.size());
  tau[0] = tau_s[0] = 0;
  ssa_max = 0;
  for (int l = 0; l < nl; ++l) {
    layers[l].clear = false;  // the layer's thickness may have changed
    const auto& chi = p.moments[l];
    const double om = p.ssa[l];
    double fl = 0;
    if (p.delta_m && om > 0 && int(chi.size()) > nstr) fl = chi[nstr];
    f[l] = fl;
    double oms = om > 0 ? om * (1 - fl) / (1 - om * fl) : 0.0;
    oms = std::min(oms, 1.0 - conservative_dither);
    ssa_s[l] = oms;
    dtau_s[l] = (1 - om * fl) * p.dtau[l];
    if (dtau_s[l] > 0) ssa_max = std::max(ssa_max, oms);
    tau[l + 1] = tau[l] + p.dtau[l];
    tau_s[l + 1] = tau_s[l] + dtau_s[l];
    for (int k = 0; k < nstr; ++k) {
      const double ck = k < int(chi.size()) ? chi[k] : 0.0;
      chi_s(l, k) = om > 0 ? (ck - fl) / (1 - fl) : 0.0;
    }
  }
}

// The solution of layer l for mode m. Writing the discrete-ordinate equations
// for the n upward (+) and n downward (-) streams as
//   dI+/dtau = -alpha I+ - beta I-,   dI-/dtau = beta I+ + alpha I-,
// with alpha = M^-1 (D+ W - 1), beta = M^-1 D- W (M = diag mu_i, W = diag w_i,
// D+- the mode-m phase matrix between mu_i and +-mu_j times omega/2), a
// solution G exp(-k tau) needs (alpha - beta)(alpha + beta)(G+ + G-) =
// k^2 (G+ + G-) (Stamnes & Swanson 1981). With V = (M W)^(1/2),
//   alpha + beta = -V^-1 Q V,  alpha - beta = -V^-1 P V,
// where P = M^-1/2 (1 - B_odd) M^-1/2 and Q = M^-1/2 (1 - B_even) M^-1/2 are
// symmetric, B_even/odd = W^1/2 (D+ +- D-) W^1/2 being the terms of even and
// odd l + m. P is positive definite (its eigenvalues are near
// (1 - omega chi_l)/mu), so with P = L L^T the product PQ is similar to the
// symmetric L^T Q L = Y diag(k^2) Y^T, whence
//   G+ + G- = V^-1 L y_j,   G+ - G- = -V^-1 k_j L^-T y_j,
// the second form exact also for the vanishing k of a conservative layer.
// Returns false when the beam is resonant with an eigenvalue.
bool DiscreteOrdinates::Work::setup_layer(int l, int m, const Problem& p, double mu0) {
  LayerWork& lw = layers[l];
  const MatrixXd& lm = lam[m];
  lw.c.setZero();
  double csum = 0;
  if (ssa_s[l] > 0 && dtau_s[l] > 0)
    for (int k = m; k < nstr; ++k) {
      lw.c(k) = ssa_s[l] * (2 * k + 1) * chi_s(l, k);
      csum += std::abs(lw.c(k));
    }
  const bool any = csum > 0 && csum >= negligible_scattering * ssa_max;
  lw.scatters = any;
  if (!any) {
    // No scattering in this mode: each stream is attenuated alone, k = 1/mu_i,
    // G+ = 0, G- = unit vectors (kept from the previous mode when it was so).
    lw.c.setZero();
    if (lw.clear) return true;
    lw.clear = true;
    lw.e.setZero();
    lw.k = mu.cwiseInverse();
    for (int j = 0; j < n; ++j) lw.e(j) = std::exp(-lw.k(j) * dtau_s[l]);
    lw.gp.setZero();
    lw.gm.setIdentity();
    lw.zp.setZero();
    lw.zm.setZero();
    lw.gproj.setZero();
    lw.zproj.setZero();
    lw.b.setZero();
    return true;
  }
  lw.clear = false;
  lw.e.setZero();
  // B_even (in qmat) and B_odd (in pmat)
  pmat.setZero();
  qmat.setZero();
  for (int k = m; k < nstr; ++k) {
    if (lw.c(k) == 0) continue;
    vtmp = lm.row(k).transpose().cwiseProduct(sqrt_w);
    if ((k + m) % 2 == 0)
      qmat.noalias() += lw.c(k) * vtmp * vtmp.transpose();
    else
      pmat.noalias() += lw.c(k) * vtmp * vtmp.transpose();
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double d = (i == j ? 1.0 : 0.0);
      const double sm = sqrt_mu(i) * sqrt_mu(j);
      pmat(i, j) = (d - pmat(i, j)) / sm;
      qmat(i, j) = (d - qmat(i, j)) / sm;
    }
  llt.compute(pmat);
  if (llt.info() != Eigen::Success)
    reject("layer " + std::to_string(l + 1) + ", azimuthal mode " + std::to_string(m) +
           ": the odd part of the discrete-ordinate matrix is not positive definite (omega' = " +
           str(ssa_s[l]) + ")");
  const auto L = llt.matrixL();
  tmp.noalias() = qmat * L;
  kmat.noalias() = L.transpose() * tmp;  // L^T Q L
  eig.compute(kmat);
  if (eig.info() != Eigen::Success)
    reject("layer " + std::to_string(l + 1) + ", mode " + std::to_string(m) + ": eigensolver failed");
  const VectorXd& lam2 = eig.eigenvalues();
  const MatrixXd& y = eig.eigenvectors();
  xmat.noalias() = L * y;  // X = L Y
  zvmat = y;
  L.transpose().solveInPlace(zvmat);  // L^-T Y
  for (int j = 0; j < n; ++j) {
    const double kj = std::sqrt(std::max(lam2(j), 1e-300));
    lw.k(j) = kj;
    lw.e(j) = std::exp(-kj * dtau_s[l]);
    for (int i = 0; i < n; ++i) {
      sum(i, j) = xmat(i, j) / v(i);
      dif(i, j) = -kj * zvmat(i, j) / v(i);
    }
  }
  lw.gp = 0.5 * (sum + dif);
  lw.gm = 0.5 * (sum - dif);
  // Projections on the Legendre functions for the source function at user
  // angles: even l + m take G+ + G-, odd take G+ - G-.
  for (int k = 0; k < nstr; ++k) {
    if (k < m) {
      lw.gproj.row(k).setZero();
      continue;
    }
    vtmp = lm.row(k).transpose().cwiseProduct(w);
    if ((k + m) % 2 == 0)
      lw.gproj.row(k).noalias() = vtmp.transpose() * sum;
    else
      lw.gproj.row(k).noalias() = vtmp.transpose() * dif;
  }

  // Particular solution of the beam, Z+- exp(-tau'/mu0): with s = Z+ + Z-,
  // d = Z+ - Z-, X_s, X_d the sums and differences of the beam source at +-mu_i,
  //   [(alpha - beta)(alpha + beta) - 1/mu0^2] s = -(alpha - beta) M^-1 X_s - M^-1 X_d / mu0,
  //   d = mu0 [(alpha + beta) s + M^-1 X_s],
  // solved in the eigenbasis of PQ (V s = L Y (Lambda - 1/mu0^2)^-1 Y^T (...)).
  lw.b.setZero();
  lw.zp.setZero();
  lw.zm.setZero();
  lw.zproj.setZero();
  if (p.beam_flux > 0) {
    const double fac = (m == 0 ? 1.0 : 2.0) * p.beam_flux / (4 * pi);
    xs.setZero();
    xd.setZero();
    for (int k = m; k < nstr; ++k) {
      const double sgn = ((k + m) % 2 == 0) ? 1.0 : -1.0;
      lw.b(k) = fac * lw.c(k) * sgn * lam_mu0[k];  // Lambda_k(-mu0) = (-1)^(k+m) Lambda_k(mu0)
      if ((k + m) % 2 == 0)
        xs += (2 * lw.b(k)) * lm.row(k).transpose();
      else
        xd += (2 * lw.b(k)) * lm.row(k).transpose();
    }
    xs = xs.cwiseProduct(sqrt_w).cwiseQuotient(sqrt_mu);
    xd = xd.cwiseProduct(sqrt_w).cwiseQuotient(sqrt_mu);
    const double sigma = 1.0 / (mu0 * mu0);
    rv.noalias() = L.transpose() * xs;
    vtmp = xd / mu0;
    L.solveInPlace(vtmp);
    rv -= vtmp;
    tv.noalias() = y.transpose() * rv;
    for (int j = 0; j < n; ++j) {
      const double den = lam2(j) - sigma;
      if (std::abs(den) < resonance_bound * sigma) return false;
      tv(j) /= den;
    }
    shat.noalias() = xmat * tv;
    dhat.noalias() = qmat * shat;
    dhat = mu0 * (xs - dhat);
    lw.zp = 0.5 * (shat + dhat).cwiseQuotient(v);
    lw.zm = 0.5 * (shat - dhat).cwiseQuotient(v);
    for (int k = m; k < nstr; ++k) {
      const double sgn = ((k + m) % 2 == 0) ? 1.0 : -1.0;
      double acc = 0;
      for (int i = 0; i < n; ++i) acc += w(i) * lm(k, i) * (lw.zp(i) + sgn * lw.zm(i));
      lw.zproj(k) = acc;
    }
  }
  return true;
}

// The layer constants. In layer l (scaled depth tau' from tau'_{l-1} to tau'_l,
// thickness d) the intensities at the streams are
//   I+- = sum_j C_j G+-_j exp(-k_j (tau' - tau'_{l-1})) + D_j G-+_j exp(-k_j (tau'_l - tau'))
//         + Z+- exp(-tau'/mu0),
// every exponential at most 1 (Stamnes & Conklin 1984). Going down, the
// downward intensities at each interface are kept as I- = R I+ + s of the
// upward ones (R = 0, s = the isotropic incidence at the top); a layer turns
// this into C = A D + a at its top and, eliminating D at its bottom, into the
// R, s of the next interface. The surface closes the system; going back up,
// each layer gives D from the upward intensities at its bottom, then C, then
// the upward intensities at its top. Each step costs a few n x n products and
// two LU factorisations: the same solution as the banded system of DISORT at
// a fraction of its cost.
void DiscreteOrdinates::Work::sweep(int m, const Problem& p, double mu0) {
  const int nl = int(p.dtau.size());
  r.setZero();
  s.setConstant(m == 0 ? p.isotropic_intensity : 0.0);
  const bool beam = p.beam_flux > 0;
  // Above the first layer that scatters in this mode R stays 0: the layers
  // there (most of them beyond the Rayleigh modes) need no products.
  bool r_zero = true;
  for (int l = 0; l < nl; ++l) {
    LayerWork& lw = layers[l];
    lw.a_zero = !lw.scatters && r_zero;
    if (lw.a_zero) {
      lw.a_mat.setZero();
      lw.a_vec = s;
      s = s.cwiseProduct(lw.e);
      continue;
    }
    if (!lw.scatters) {
      lw.a_mat = r * lw.e.asDiagonal();
      lw.a_vec = s;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) r(i, j) *= lw.e(i) * lw.e(j);
      s = s.cwiseProduct(lw.e);
      continue;
    }
    const double etop = beam ? std::exp(-tau_s[l] / mu0) : 0.0;
    const double ebot = beam ? std::exp(-tau_s[l + 1] / mu0) : 0.0;
    r_zero = false;
    m1 = lw.gm;
    m1.noalias() -= r * lw.gp;
    bm = lw.gp;
    bm.noalias() = r * lw.gm - bm;
    bm = bm * lw.e.asDiagonal();
    bv = s;
    if (beam) {
      vtmp.noalias() = r * lw.zp;
      bv += (vtmp - lw.zm) * etop;
    }
    lu1.compute(m1);
    lw.a_mat = lu1.solve(bm);
    lw.a_vec = lu1.solve(bv);
    tmp = lw.gp * lw.e.asDiagonal();  // G+ E
    tmp2 = lw.gm * lw.e.asDiagonal(); // G- E
    m1 = lw.gm;
    m1.noalias() += tmp * lw.a_mat;   // T+ = G+ E A + G-
    tm = lw.gp;
    tm.noalias() += tmp2 * lw.a_mat;  // T- = G- E A + G+
    lw.tp_vec.noalias() = tmp * lw.a_vec;
    lw.tp_vec += lw.zp * ebot;
    tmv.noalias() = tmp2 * lw.a_vec;
    tmv += lw.zm * ebot;
    lw.tp_lu.compute(m1);
    // R = T- T+^-1, i.e. R^T = T+^-T T-^T
    tmp = lw.tp_lu.transpose().solve(tm.transpose());
    r = tmp.transpose();
    s = tmv;
    s.noalias() -= r * lw.tp_vec;
  }
  // Lambertian surface, mode 0: I+ = 2 A sum_j w_j mu_j I-_j + A/pi mu0 F0 exp(-tau'/mu0).
  iup.setZero();
  if (m == 0 && p.albedo > 0) {
    const double a2 = 2 * p.albedo;
    vtmp = w.cwiseProduct(mu);              // w_j mu_j
    vtmp2.noalias() = r.transpose() * vtmp; // (u^T R)^T
    m1.setIdentity();
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) m1(i, j) -= a2 * vtmp2(j);
    const double b0 = beam ? p.albedo / pi * mu0 * p.beam_flux * std::exp(-tau_s[nl] / mu0) : 0.0;
    iup.setConstant(a2 * vtmp.dot(s) + b0);
    lu_bottom.compute(m1);
    iup = lu_bottom.solve(iup);
  }
  for (int l = nl - 1; l >= 0; --l) {
    LayerWork& lw = layers[l];
    if (!lw.scatters) {
      lw.dd = iup;
      if (lw.a_zero) {
        lw.cc = lw.a_vec;
      } else {
        lw.cc.noalias() = lw.a_mat * lw.dd;
        lw.cc += lw.a_vec;
      }
      iup = lw.e.cwiseProduct(lw.dd);
      continue;
    }
    vtmp = iup - lw.tp_vec;
    lw.dd = lw.tp_lu.solve(vtmp);
    lw.cc.noalias() = lw.a_mat * lw.dd;
    lw.cc += lw.a_vec;
    iup.noalias() = lw.gp * lw.cc;
    vtmp = lw.e.cwiseProduct(lw.dd);
    iup.noalias() += lw.gm * vtmp;
    if (beam) iup += lw.zp * std::exp(-tau_s[l] / mu0);
  }
}

// Fluxes and mean intensities at the output depths (mode 0). With delta-M the
// scaled direct beam carries the truncated forward peak, which belongs to the
// diffuse light: the diffuse downward flux is the scaled total minus the
// unscaled direct beam.
void DiscreteOrdinates::Work::fluxes(const Problem& p, double mu0) {
  const int nlev = int(p.utau.size());
  for (int t = 0; t < nlev; ++t) {
    const int l = level_layer[t];
    const LayerWork& lw = layers[l];
    const double ds = level_ds[t];
    const double taus = tau_s[l] + ds;
    const double ebeam = p.beam_flux > 0 ? std::exp(-taus / mu0) : 0.0;
    for (int j = 0; j < n; ++j) {
      vtmp(j) = lw.cc(j) * std::exp(-lw.k(j) * ds);
      vtmp2(j) = lw.dd(j) * std::exp(-lw.k(j) * std::max(0.0, dtau_s[l] - ds));
    }
    VectorXd& ip = xs;  // reuse as the upward and downward stream intensities
    VectorXd& imn = xd;
    ip.noalias() = lw.gp * vtmp + lw.gm * vtmp2;
    imn.noalias() = lw.gm * vtmp + lw.gp * vtmp2;
    ip += lw.zp * ebeam;
    imn += lw.zm * ebeam;
    const double up = 2 * pi * w.cwiseProduct(mu).dot(ip);
    const double dn = 2 * pi * w.cwiseProduct(mu).dot(imn);
    // (with the mu0 of the solution, which may have been nudged off a
    // resonance; the direct flux reported is that of the given mu0)
    const double direct = mu0 * p.beam_flux * std::exp(-p.utau[t] / mu0);
    const double direct_s = mu0 * p.beam_flux * ebeam;
    res.flux_direct[t] = p.mu0 * p.beam_flux * std::exp(-p.utau[t] / p.mu0);
    res.flux_up[t] = up;
    res.flux_down[t] = dn + (direct_s - direct);
    const double mean = (2 * pi * w.dot(ip + imn) + p.beam_flux * ebeam) / (4 * pi);
    res.mean_intensity[t] = mean;
    res.dfdt[t] = (1 - p.ssa[l]) * 4 * pi * mean;
  }
}

// Intensities of mode m at the user polar angles and output depths, by
// integrating the source function
//   J(tau', mu) = sum_j [C_j g_j(mu) exp(-k_j (tau' - tau'_{l-1})) + D_j g_j(-mu) exp(-k_j (tau'_l - tau'))]
//                 + z(mu) exp(-tau'/mu0)
// along the line of sight layer by layer (Stamnes 1982), from the top for
// downward light and from the surface for upward light.
void DiscreteOrdinates::Work::level_intensities(int m, const Problem& p, double mu0) {
  const int nl = int(p.dtau.size());
  const int nlev = int(p.utau.size());
  const int npol = int(p.umu.size());
  const bool beam = p.beam_flux > 0;
  // deepest and shallowest layer with an output depth
  int lmin = nl, lmax = -1;
  for (int t = 0; t < nlev; ++t) {
    lmin = std::min(lmin, level_layer[t]);
    lmax = std::max(lmax, level_layer[t]);
  }
  VectorXd& ge = xs;   // g_j(+u) = ge + go, g_j(-u) = ge - go
  VectorXd& go = xd;
  for (int ip = 0; ip < npol; ++ip) {
    const double umu = p.umu[ip];
    const double u = std::abs(umu);
    const double iu = 1.0 / u;
    const bool down = umu < 0;
    normalized_legendre(m, nstr - 1, u, lam_u.data());
    // Source coefficients of a layer at +-u (into ge, go) and the beam
    // factor z at the direction of travel (into zdir).
    auto source = [&](const LayerWork& lw, double& zdir) {
      ge.setZero();
      go.setZero();
      double zeven = 0, zodd = 0;
      for (int k = m; k < nstr; ++k) {
        if (lw.c(k) == 0) continue;
        const double ck = 0.5 * lw.c(k) * lam_u[k];
        const double bk = lw.b(k) * lam_u[k];
        if ((k + m) % 2 == 0) {
          ge += ck * lw.gproj.row(k).transpose();
          zeven += ck * lw.zproj(k) + bk;
        } else {
          go += ck * lw.gproj.row(k).transpose();
          zodd += ck * lw.zproj(k) + bk;
        }
      }
      zdir = down ? zeven - zodd : zeven + zodd;
    };
    if (down) {
      double itop = (m == 0) ? p.isotropic_intensity : 0.0;
      for (int l = 0; l <= lmax; ++l) {
        const LayerWork& lw = layers[l];
        const double d = dtau_s[l];
        double zz = 0;
        if (lw.scatters) source(lw, zz);
        const double etop = beam ? std::exp(-tau_s[l] / mu0) : 0.0;
        // intensity at scaled depth ds below the top of the layer
        // (diffexp(k_j, 1/u, ds) written out: its exponential is exp(-ds/u),
        // common to the streams, or at the layer's bottom exp(-k_j d), which
        // the layer keeps; there exp(-k_j (d - ds)) = 1.)
        auto at = [&](double ds) {
          if (!lw.scatters && itop == 0) return itop;  // no light from above yet
          const double eu = std::exp(-ds * iu);
          double val = itop * eu;
          if (!lw.scatters) return val;
          const bool bottom = ds == d;
          for (int j = 0; j < n; ++j) {
            const double kj = lw.k(j);
            const double gm_ = ge(j) - go(j), gp_ = ge(j) + go(j);
            const double emin = iu < kj ? eu : (bottom ? lw.e(j) : std::exp(-kj * ds));
            val += lw.cc(j) * gm_ * iu * (ds * emin * phi1(std::abs(iu - kj) * ds));
            const double ed = bottom ? 1.0 : std::exp(-kj * (d - ds));
            val += lw.dd(j) * gp_ * iu * ed * ds * phi1((kj + iu) * ds);
          }
          if (beam) val += zz * iu * etop * diffexp(1.0 / mu0, iu, ds);
          return val;
        };
        for (int t = 0; t < nlev; ++t)
          if (level_layer[t] == l) im[std::size_t(t) * npol + ip] = at(level_ds[t]);
        if (l < lmax) itop = at(d);
      }
    } else {
      // upward: start at the surface
      double ibot = 0;
      if (m == 0 && p.albedo > 0) {
        const LayerWork& lw = layers[nl - 1];
        for (int j = 0; j < n; ++j) {
          vtmp(j) = lw.cc(j) * lw.e(j);
          vtmp2(j) = lw.dd(j);
        }
        VectorXd& imn = rv;
        imn.noalias() = lw.gm * vtmp + lw.gp * vtmp2;
        if (beam) imn += lw.zm * std::exp(-tau_s[nl] / mu0);
        ibot = 2 * p.albedo * w.cwiseProduct(mu).dot(imn);
        if (beam) ibot += p.albedo / pi * mu0 * p.beam_flux * std::exp(-tau_s[nl] / mu0);
      }
      for (int l = nl - 1; l >= lmin; --l) {
        const LayerWork& lw = layers[l];
        const double d = dtau_s[l];
        double zz = 0;
        if (lw.scatters) source(lw, zz);
        // intensity at scaled depth ds below the top of the layer (dd = d - ds above the bottom)
        auto at = [&](double ds) {
          const double db = std::max(0.0, d - ds);
          double val = ibot * std::exp(-db * iu);
          if (!lw.scatters) return val;
          for (int j = 0; j < n; ++j) {
            const double kj = lw.k(j);
            const double gp_ = ge(j) + go(j), gm_ = ge(j) - go(j);
            val += lw.cc(j) * gp_ * iu * std::exp(-kj * ds) * db * phi1((kj + iu) * db);
            val += lw.dd(j) * gm_ * iu * diffexp(kj, iu, db);
          }
          if (beam)
            val += zz * iu * std::exp(-(tau_s[l] + ds) / mu0) * db * phi1((1.0 / mu0 + iu) * db);
          return val;
        };
        for (int t = 0; t < nlev; ++t)
          if (level_layer[t] == l) im[std::size_t(t) * npol + ip] = at(level_ds[t]);
        if (l > lmin) ibot = at(0.0);
      }
    }
  }
}

// Corrections of the radiances for the truncated forward peak (Nakajima &
// Tanaka 1988).
//
// TMS: the single scattering that the scaled problem contains, omega' P* in the
// scaled medium, is replaced by the exact one, omega/(1 - omega f) P in the
// same scaled medium, P summed over all the moments given. Per layer the
// difference has the Legendre coefficients
//   omega/(1 - omega f) x (f for k < N, chi_k for k >= N).
//
// IMS, for downward radiances: photons that were scattered only through the
// peak reach depth tau near the beam direction. In the small-angle picture each
// such event takes place at the rate omega f per unit slant path, and n of them
// spread the beam over the n-fold convolution of the peak's phase function
// p^ (Legendre coefficients chi^_k^n, chi^_k = 1 for k < N and chi_k / f for
// k >= N); delta-M with TMS instead counts all of them as unscattered and adds
// one scattering with the full phase function to the scaled beam. Summing the
// Poisson series of both over n, with X = sum over the path of omega f dtau / mu
// and X chi^_k its moment-weighted sum, the excess of TMS is
//   F0/(4 pi) exp(-tau/mu) sum_k (2k+1) [X chi^_k e^X - e^(X chi^_k) + 1] P_k(cos Theta),
// whose second-order term (X^2/2)(2 chi^_k - chi^_k^2) is the IMS estimate of
// Nakajima & Tanaka. The slant factor 1/mu is the mean of 1/mu0 and
// 1/|mu_view|: exact in the aureole where the correction matters, and it lets
// the correction die away from it.
void DiscreteOrdinates::Work::correct_intensities(const Problem& p, double mu0) {
  const int nl = int(p.dtau.size());
  const int nlev = int(p.utau.size());
  const int npol = int(p.umu.size());
  const int naz = int(p.phi_deg.size());
  int kmax = -1;
  bool peaked = false;
  for (int l = 0; l < nl; ++l) {
    if (p.ssa[l] == 0 || p.dtau[l] == 0) continue;
    const int nm = int(p.moments[l].size()) - 1;
    if (f[l] != 0 || nm >= nstr) kmax = std::max(kmax, nm);
    if (f[l] != 0) peaked = true;
  }
  if (kmax < 0) return;
  kmax = std::max(kmax, nstr - 1);
  const double s0 = std::sqrt(std::max(0.0, 1 - mu0 * mu0));
  const double a0 = 1.0 / mu0;
  for (int t = 0; t < nlev; ++t) {
    const int lt = level_layer[t];
    const double taus = tau_s[lt] + level_ds[t];
    for (int ip = 0; ip < npol; ++ip) {
      const double umu = p.umu[ip];
      const double u = std::abs(umu), iu = 1.0 / u;
      std::fill(corr.begin(), corr.begin() + kmax + 1, 0.0);
      // TMS: path factor of each layer's part of the line of sight,
      // integral of exp(-t'/mu0) exp(-|tau' - t'|/u) dt'/u
      for (int l = 0; l < nl; ++l) {
        if (p.ssa[l] == 0 || p.dtau[l] == 0) continue;
        const auto& chi = p.moments[l];
        const int nm = int(chi.size()) - 1;
        if (f[l] == 0 && nm < nstr) continue;
        const double t1 = tau_s[l], t2 = tau_s[l + 1];
        double geo = 0;
        if (umu < 0) {
          const double hi = std::min(t2, taus);
          if (hi <= t1) continue;
          geo = iu * std::exp(-(taus - hi) * iu - t1 * a0) * diffexp(a0, iu, hi - t1);
        } else {
          const double lo = std::max(t1, taus);
          if (t2 <= lo) continue;
          const double dd = t2 - lo;
          geo = iu * std::exp(-lo * a0 - (lo - taus) * iu) * dd * phi1((a0 + iu) * dd);
        }
        const double wgt = geo * p.ssa[l] / (1 - p.ssa[l] * f[l]);
        if (f[l] != 0)
          for (int k = 0; k < nstr; ++k) corr[k] += wgt * f[l];
        for (int k = nstr; k <= nm; ++k) corr[k] += wgt * chi[k];
      }
      // IMS
      if (umu < 0 && peaked) {
        const double slant = 0.5 * (a0 + iu);
        std::fill(xchi.begin(), xchi.begin() + kmax + 1, 0.0);
        double x = 0;
        for (int l = 0; l < nl; ++l) {
          if (f[l] == 0) continue;
          const double part = std::clamp(p.utau[t] - tau[l], 0.0, p.dtau[l]);
          if (part == 0) continue;
          const double wl = slant * p.ssa[l] * part;
          x += wl * f[l];
          const auto& chi = p.moments[l];
          for (int k = 0; k < nstr; ++k) xchi[k] += wl * f[l];
          for (int k = nstr; k < int(chi.size()); ++k) xchi[k] += wl * chi[k];
        }
        if (x > 0) {
          const double a = slant * p.utau[t];
          if (x < 700) {
            const double att = std::exp(-a);
            const double ex = std::exp(x);
            for (int k = 0; k <= kmax; ++k)
              corr[k] -= att * (xchi[k] * ex - std::expm1(xchi[k]));
          } else {
            // A grazing sun through a thick layer: e^X alone overflows while
            // the attenuation underflows. X and every X chi^_k are at most
            // the slant optical depth a, so the exponents taken together
            // stay finite.
            for (int k = 0; k <= kmax; ++k)
              corr[k] -= xchi[k] * std::exp(x - a) - (std::exp(xchi[k] - a) - std::exp(-a));
          }
        }
      }
      for (int k = 0; k <= kmax; ++k) corr[k] *= (2 * k + 1);
      const double su = std::sqrt(std::max(0.0, 1 - umu * umu));
      for (int ia = 0; ia < naz; ++ia) {
        const double cth = std::clamp(-umu * mu0 + su * s0 * cosaz[ia], -1.0, 1.0);
        legendre_polynomials(kmax, cth, pk.data());
        double series = 0;
        for (int k = 0; k <= kmax; ++k) series += corr[k] * pk[k];
        res.radiance[(std::size_t(t) * npol + ip) * naz + ia] += p.beam_flux / (4 * pi) * series;
      }
    }
  }
}

bool DiscreteOrdinates::Work::run(const Problem& p, double mu0) {
  const int nl = int(p.dtau.size());
  const int nlev = int(p.utau.size());
  const int npol = int(p.umu.size());
  const int naz = int(p.phi_deg.size());
  scale_layers(p);
  // output depths: the layer holding each (the upper one at an interface) and
  // the scaled depth below its top
  for (int t = 0; t < nlev; ++t) {
    int l = 0;
    while (l < nl - 1 && p.utau[t] > tau[l + 1]) ++l;
    level_layer[t] = l;
    const double du = std::clamp(p.utau[t] - tau[l], 0.0, p.dtau[l]);
    level_ds[t] = std::min(dtau_s[l], du * (1 - p.ssa[l] * f[l]));
  }
  res.flux_direct.assign(nlev, 0.0);
  res.flux_down.assign(nlev, 0.0);
  res.flux_up.assign(nlev, 0.0);
  res.dfdt.assign(nlev, 0.0);
  res.mean_intensity.assign(nlev, 0.0);
  res.radiance.assign(std::size_t(nlev) * npol * naz, 0.0);
  res.n_polar = npol;
  res.n_azimuth = naz;
  res.mu0_used = mu0;
  // Modes m > 0 vanish at |mu| = 1 (Lambda_l^m(+-1) = 0), and have no source
  // at all when the beam is overhead; then mode 0 alone is exact.
  bool all_vertical = true;
  for (double u : p.umu) all_vertical = all_vertical && std::abs(u) == 1.0;
  const int nmodes = (npol > 0 && naz > 0 && !all_vertical && mu0 < 1.0) ? nstr : 1;
  for (int ia = 0; ia < naz; ++ia) cosaz[ia] = std::cos((p.phi_deg[ia] - p.phi0_deg) * pi / 180);
  using clock = std::chrono::steady_clock;
  auto seconds = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  res.timing = {};
  for (int m = 0; m < nmodes; ++m) {
    const auto t0 = clock::now();
    normalized_legendre(m, nstr - 1, mu0, lam_mu0.data());
    for (int l = 0; l < nl; ++l)
      if (!setup_layer(l, m, p, mu0)) return false;
    bool any = false;
    for (int l = 0; l < nl; ++l) any = any || layers[l].scatters;
    const auto t1 = clock::now();
    res.timing.layers += seconds(t0, t1);
    if (m > 0 && !any) continue;  // no source at all in this mode
    sweep(m, p, mu0);
    if (m == 0) fluxes(p, mu0);
    const auto t2 = clock::now();
    res.timing.system += seconds(t1, t2);
    if (npol > 0 && naz > 0) {
      level_intensities(m, p, mu0);
      for (int t = 0; t < nlev; ++t)
        for (int ip = 0; ip < npol; ++ip) {
          const double v0 = im[std::size_t(t) * npol + ip];
          double* out = &res.radiance[(std::size_t(t) * npol + ip) * naz];
          if (m == 0)
            for (int ia = 0; ia < naz; ++ia) out[ia] += v0;
          else
            for (int ia = 0; ia < naz; ++ia) out[ia] += v0 * std::cos(m * (p.phi_deg[ia] - p.phi0_deg) * pi / 180);
        }
    }
    res.timing.radiances += seconds(t2, clock::now());
  }
  const auto t3 = clock::now();
  if (npol > 0 && naz > 0 && p.intensity_correction && p.beam_flux > 0) correct_intensities(p, mu0);
  res.timing.radiances += seconds(t3, clock::now());
  return true;
}

DiscreteOrdinates::DiscreteOrdinates(const Capacity& capacity) : w_(std::make_unique<Work>(capacity)) {}
DiscreteOrdinates::~DiscreteOrdinates() = default;

const Capacity& DiscreteOrdinates::capacity() const { return w_->cap; }

const Result& DiscreteOrdinates::solve(const Problem& problem) {
  w_->check(problem);
  double mu0 = problem.mu0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (w_->run(problem, mu0)) return w_->res;
    // Off the resonance 1/mu0 = k_j: move mu0 by a few times the bound.
    mu0 = problem.mu0 * (1 - 4 * resonance_bound * (attempt + 1));
  }
  reject("cosine of the solar zenith angle mu0 = " + str(problem.mu0) +
         " coincides with an eigenvalue of the discrete-ordinate equations");
}

}  // namespace rtsolve::solver
