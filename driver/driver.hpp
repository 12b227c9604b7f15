// The retrieval driver shared by both programs: it walks the match file
// inversion by inversion and, inside each block, measurement by measurement,
// screens every measurement, hands the ones that pass to the retrieval
// sequence and writes their lines to the convergence log and the output table.
//
// What differs between the programs is stated in one place each: the data of
// DriverConfig (file names, record lengths, captions, the zenith-angle limit)
// and the hooks of Program (the gas and ozone quantities with their screens,
// the fit, which fit results are written, the result lines and the records
// around them). `uvssa` is driver::uvssa_program(); `uvssa_var` is built from
// the same driver in variant/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/channels.hpp"
#include "fit/gs_fit.hpp"
#include "models/aermodes.hpp"
#include "models/surfmodel.hpp"
#include "records/records.hpp"

namespace driver {

// One inversion record and what the driver and the inversion preparation
// derive from it. Kept for all measurements of the block.
struct Inversion {
  std::vector<float> rec;  // aeronet_rec
  float at(std::size_t position) const { return rec.at(position - 1); }

  int invr_dd = 0, invr_month = 0, invr_yyyy = 0;  // positions 1-6, truncated
  int invr_hh = 0, invr_mm = 0, invr_ss = 0;
  float tau440 = 0;  // aerosol optical thickness at 440 nm (position 20)

  models::AerosolModes modes;    // size modes, refractive index on the UV grid
  models::SurfaceAlbedo albedo;  // albedo on the grid of the surface model
};

// One measurement record and the quantities formed from it. Not reset between
// measurements: a skipped record leaves the previous values in place.
struct Measurement {
  std::vector<float> rec;  // mfrsr_rec
  float at(std::size_t position) const { return rec.at(position - 1); }

  float hh = 0, mm = 0, sec = 0;  // time of the measurement
  float mfrsr_sza = 0;            // solar zenith angle [deg]
  float mfrsr_v0raw = 0;          // calibration signal
  float mfrsr_tot = 0, mfrsr_dif = 0, mfrsr_dirn = 0;  // total, diffuse, direct-normal transmittance
  float dd_meas = 0, dt_meas = 0;  // diffuse/direct-normal and diffuse/total ratios
  float mfrsr_aot = 0;             // aerosol optical thickness handed to the fit
  float lam_dir = 0;               // channel wavelength [nm]
  float lam_ang = 0;               // the same in tenths of a nanometre
  Channel channel;
  float o3_c0 = 0, o3_c1 = 0, o3_c2 = 0;  // ozone absorption handed to the fit
  float ozone_du = 0;       // total ozone column [DU]
  float ozone_atmcm = 0;    // the same [atm-cm]
  float tau_ozn = 0;        // ozone optical thickness at the channel
  float no2 = 0;            // NO2 column [atm-cm]
  float no2_err = 0;        // NO2 uncertainty as written to the result lines
  float no2_delta_time = 0;
  float tau_ray = 0, aot_aer = 0, surfpr = 0;
  float no2_alt = 0;  // alternative NO2 column [atm-cm] (variant correction)
  float tau_no2 = 0;  // NO2 optical thickness (variant correction)
  long match_line = 0;  // line of the match file where the record ends (0: not from a file)
  std::string skip_reason;  // why the program's gas screen skipped it (for standard error)
};


// The fit's results as the driver holds them for the whole run. The fit
// leaves some of them unset on some exits; they then keep the previous
// measurement's values (zero before the first). The variant's fit fills the
// common part only.
using FitResults = fit::FitResults;

// Nothing computes the sensitivity to the single-scattering albedo: its
// field always carries the "not available" marker.
inline constexpr float jacobian_dd_ssa = fit::no_ssa;

// A measured direct-normal transmittance below min_direct leaves nothing to
// divide by: the measured ratios and transmittances are written as no_direct.
inline constexpr float min_direct = 0.0001f;
inline constexpr float no_direct = -9999.999f;

class RetrievalSequence;

// Everything one result line is made of.
struct LineData {
  const Inversion& inv;
  const Measurement& meas;
  const FitResults& fit;
  float zenith_ray;    // element 1 of the persistent aerosol-free radiances
  float zenith_ratio;  // element 1 of the persistent radiance ratios
  double psurf_hpa;    // surface pressure given to the profiles and the fit
};

struct DriverConfig {
  std::string_view program;  // name in the error reports of main
  std::string_view match_file, log_file, table_file;
  std::size_t inversion_values = 0, measurement_values = 0;
  std::string_view header_names;   // header text before its padding blanks
  std::size_t header_width = 580;  // header text with the padding
  std::string_view start_record;   // written once before the first block; empty: none
  std::string_view index_caption, albedo_caption;  // captions of the inversion tables
  bool echo_measurement = false;   // write every measurement record as read
  float sza_limit_deg = 70.0f;     // larger zenith angles are skipped
  bool skip_nan_sza = false;       // a zenith angle that is not a number is skipped too
  std::string_view sza_message;    // the message of the zenith-angle screen
};

class Program {
 public:
  explicit Program(const DriverConfig& config) : config_(config) {}
  virtual ~Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const DriverConfig& config() const noexcept { return config_; }

  // The ozone and NO2 quantities, after the channel is known and before the
  // zenith-angle screen. False: the measurement is skipped (its messages are
  // written) and writes nothing to the result files.
  virtual bool gases(Measurement& m) const = 0;

  // Runs the program's fit for one screened measurement (the profile files
  // exist), filling `results` and the sequence's persistent radiances, with
  // its trace in the convergence log.
  virtual void fit(const Inversion& inv, const Measurement& m, RetrievalSequence& seq,
                   FitResults& results, records::OutputFile& log) const = 0;

  // False when the fit's aerosol-free direct irradiance leaves nothing to
  // write: the measurement then writes no line and the block goes on.
  virtual bool results_usable(const FitResults& results) const;

  // Records on standard output before the log line and between the log line
  // and the table line.
  virtual void before_log_line(const LineData&) const {}
  virtual void between_lines(const LineData&) const {}

  virtual std::string log_line(const LineData& d) const = 0;
  virtual std::string table_line(const LineData& d) const = 0;

 private:
  DriverConfig config_;
};

// The header record's text: the names padded with blanks to header_width.
std::string header_text(const DriverConfig& config);

// The screens and quantities of one measurement record, in their order: the
// negative optical thickness, the channel (an unknown one stops the run with
// records::stop_run(1)), the program's gases, the zenith angle, then the
// measured ratios. False: skipped, with its messages written.
bool screen_measurement(const Program& program, Measurement& m);

// One line on standard error about measurement `m`, naming it by the match
// file's line, its time and its channel: "<program>: <file>:<line>:
// measurement at hh:mm:ss, <nm> nm: <what>" (standard output stays the
// program's own record of the run).
void measurement_note(const DriverConfig& cfg, const Measurement& m, const std::string& what);

// The whole run: 0 at the normal end of the match file. Orderly stops after an
// error message throw records::stop_run(1); unhandled file failures throw
// records::io_error.
int run(const Program& program);

// main of a program: run() with its stops and failures turned into exit
// statuses: stop_run gives its status; io_error "<program>: <file>:<line>:
// <reason>" on standard error and 2; any other exception (a broken invariant)
// "<program>: internal error: <what>" and 3.
int program_main(const Program& program);

// Truncation toward zero of a match-file value to an integer field; a value
// without an integer of its own (NaN, out of range) gives the smallest int,
// which no integer field can hold, so the field shows asterisks.
int truncate_field(float v);

}  // namespace driver
