#include "driver/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "contract/result_name.hpp"
#include "driver/match_file.hpp"
#include "driver/match_positions.hpp"
#include "driver/sequence.hpp"
#include "records/units.hpp"

namespace driver {

using records::console;
using records::OutputFile;
using records::stop_run;

namespace {

constexpr std::string_view skip_measurement = "Skip to the next measurement:";

// The quantities of a measurement record that precede the channel look-up:
// time, zenith angle, transmittances, wavelength. The measurement records of
// both programs hold these at the same positions.
void take_signals(Measurement& m) {
  namespace mp = match_pos::measurement;
  m.hh = m.at(mp::hour);
  m.mm = m.at(mp::minute);
  m.sec = m.at(mp::second);
  m.mfrsr_sza = m.at(mp::sza);
  m.mfrsr_v0raw = m.at(mp::v0);
  m.mfrsr_tot = m.at(mp::total_signal) / m.at(mp::v0);
  m.mfrsr_dif = m.at(mp::diffuse_signal) / m.at(mp::v0);
  m.mfrsr_dirn = m.at(mp::direct_signal) / m.at(mp::v0);
  m.lam_dir = m.at(mp::wavelength);
  m.lam_ang = units::nm_to_angstrom(m.at(mp::wavelength));
}

}  // namespace

int truncate_field(float v) {
  // The range test keeps the conversion defined; INT_MIN fits no I field.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
  return static_cast<int>(v);
}

bool Program::results_usable(const FitResults& results) const {
  return results.e_dir_ray(1) != 0.0f;
}

std::string header_text(const DriverConfig& config) {
  std::string text(config.header_names);
  if (text.size() < config.header_width) text.resize(config.header_width, ' ');
  return text;
}

namespace {

std::string number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
std::string number(float v) { return number(double(v)); }

}  // namespace

void measurement_note(const DriverConfig& cfg, const Measurement& m, const std::string& what) {
  namespace mp = match_pos::measurement;
  console().flush();
  const auto at = [&](std::size_t p) { return p <= m.rec.size() ? double(m.rec[p - 1]) : 0.0; };
  // The clock as hh:mm:ss (a fraction of a second kept as the record gives it).
  const double sec = at(mp::second);
  char when[96];
  std::snprintf(when, sizeof when, "%02.0f:%02.0f:%s%g, %g nm", at(mp::hour), at(mp::minute),
                sec >= 0.0 && sec < 10.0 ? "0" : "", sec, at(mp::wavelength));
  std::string text(cfg.program);
  text += ": ";
  text += cfg.match_file;
  if (m.match_line > 0) {
    text += ':';
    text += std::to_string(m.match_line);
  }
  text += ": measurement at ";
  text += when;
  text += ": ";
  text += what;
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

bool screen_measurement(const Program& program, Measurement& m) {
  namespace mp = match_pos::measurement;
  const DriverConfig& cfg = program.config();

  if (m.at(mp::aot) < 0.0f) {
    console().list({"front_mfrsr: NEGATIVE MFRSR AOT"});
    console().list({skip_measurement});
    measurement_note(cfg, m, "skipped: its aerosol optical thickness " + number(m.at(mp::aot)) + " is negative");
    return false;
  }
  m.mfrsr_aot = m.at(mp::aot);
  take_signals(m);

  const std::optional<Channel> channel = channel_of(m.at(mp::wavelength));
  if (!channel) {
    console().list({"mfrsr_ldir is outside UV-MFRSR spectral channels: ", m.at(mp::wavelength)});
    measurement_note(cfg, m, "the wavelength lies outside the radiometer's channels: the run stops");
    throw stop_run(1);
  }
  m.channel = *channel;

  m.skip_reason.clear();
  if (!program.gases(m)) {
    measurement_note(cfg, m, m.skip_reason.empty() ? std::string("skipped at the gas screen") : m.skip_reason);
    return false;
  }

  const bool beyond_limit = m.mfrsr_sza > cfg.sza_limit_deg;
  if (beyond_limit || (cfg.skip_nan_sza && std::isnan(m.mfrsr_sza))) {
    console().list({m.hh, m.mm, m.sec, m.mfrsr_sza});
    console().list({cfg.sza_message});
    console().list({"Skip to the next MFRSR measurement:"});
    measurement_note(cfg, m, beyond_limit ? "skipped: its solar zenith angle " + number(m.mfrsr_sza) +
                                                " deg is beyond " + number(cfg.sza_limit_deg) + " deg"
                                          : std::string("skipped: its solar zenith angle is not a number"));
    return false;
  }

  if (std::fabs(m.mfrsr_dirn) < min_direct) {
    // No direct beam to divide by: the ratios are marked, the fit still runs.
    m.dd_meas = no_direct;
    m.dt_meas = no_direct;
    m.mfrsr_tot = no_direct;
    m.mfrsr_dif = no_direct;
  } else {
    m.dd_meas = m.mfrsr_dif / m.mfrsr_dirn;
    m.dt_meas = m.mfrsr_dif / m.mfrsr_tot;
  }
  m.aot_aer = m.at(mp::aot_aer);
  m.surfpr = m.at(mp::surface_pressure);
  m.tau_ray = m.at(mp::tau_ray);
  m.ozone_atmcm = units::du_to_atm_cm(m.ozone_du);
  return true;
}

namespace {

// Opens a result file; the lines written so far reach the disk as soon as
// they are written, so a stopped or killed run keeps them.
OutputFile open_result(std::string_view name) {
  return OutputFile::open_unknown(std::filesystem::path(name));
}

void write_flushed(OutputFile& file, std::string_view record) {
  file.line(record);
  file.flush();
}

// A measurement that writes no line says why, on standard error (standard
// output stays the program's own record of the run).
void dropped_message(const DriverConfig& cfg, const Measurement& m, const FitResults& results) {
  measurement_note(cfg, m,
                   "dropped: the direct irradiance of the aerosol-free run is " + number(results.e_dir_ray(1)) +
                       ", no ratio to it");
}

// Why the fit of a measurement ended without a retrieved k.
std::string failed_fit_reason(fit::FitOutcome outcome, const std::string& failure, const Measurement& m) {
  using fit::FitOutcome;
  // A run whose output could not be used says what was wrong with it.
  if (!failure.empty()) return failure;
  switch (outcome) {
    case FitOutcome::success: break;
    case FitOutcome::missing_result_file:
      return "the outside program wrote no result file " + contract::result_file_name(m.mfrsr_sza);
    case FitOutcome::impossible_k:
      return "no k reaches the measurement: the calculation stays below it even without absorption";
    case FitOutcome::k_too_large: return "the secant step reached the upper bound of k";
    case FitOutcome::too_many_iterations: return "no convergence within the iteration limit";
    case FitOutcome::unusable_output: return failure;
  }
  return "";
}

// The cause of a file that cannot be opened for reading.
std::string open_failure(const std::string& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return "it is a directory";
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::close(fd);
    return "it cannot be read";
  }
  return std::strerror(errno);
}

}  // namespace

int run(const Program& program) {
  const DriverConfig& cfg = program.config();

  OutputFile log = open_result(cfg.log_file);
  OutputFile table = open_result(cfg.table_file);
  table.list({header_text(cfg)});
  table.flush();

  RetrievalSequence sequence;

  std::optional<MatchFile> match = MatchFile::open(std::filesystem::path(cfg.match_file));
  if (!match) {
    console().list({"front_end: could not open merged AERONET/MFRSR file "});
    console().flush();
    std::fprintf(stderr, "%.*s: %.*s: cannot open the match file: %s\n", static_cast<int>(cfg.program.size()),
                 cfg.program.data(), static_cast<int>(cfg.match_file.size()), cfg.match_file.data(),
                 open_failure(std::string(cfg.match_file)).c_str());
    throw stop_run(1);
  }
  if (!cfg.start_record.empty()) console().list({cfg.start_record});

  Inversion inv;
  inv.rec.assign(cfg.inversion_values, 0.0f);
  Measurement m;
  m.rec.assign(cfg.measurement_values, 0.0f);
  FitResults results;

  for (;;) {
    console().list({});
    console().list({});
    console().list({});
    console().list({"start reading new AERONET retrieval"});

    const MatchFile::Read r = match->read_inversion(inv.rec);
    if (r == MatchFile::Read::end_of_file) break;
    if (r == MatchFile::Read::error) {
      console().list({"front_end: error while reading data in                        AERONET file "});
      console().flush();
      std::fprintf(stderr, "%.*s: %s:%ld: a value of the inversion record is not a number: the run stops\n",
                   static_cast<int>(cfg.program.size()), cfg.program.data(), match->name().c_str(), match->line());
      throw stop_run(1);
    }
    inv.invr_dd = truncate_field(inv.at(match_pos::inversion::day));
    inv.invr_month = truncate_field(inv.at(match_pos::inversion::month));
    inv.invr_yyyy = truncate_field(inv.at(match_pos::inversion::year));
    inv.invr_hh = truncate_field(inv.at(match_pos::inversion::hour));
    inv.invr_mm = truncate_field(inv.at(match_pos::inversion::minute));
    inv.invr_ss = truncate_field(inv.at(match_pos::inversion::second));
    inv.tau440 = inv.at(match_pos::inversion::tau440);

    sequence.prepare_inversion(cfg, inv);

    const int nmeas = match->read_count();
    console().list({nmeas});

    for (int icount = 1; icount <= nmeas; ++icount) {
      if (match->read_measurement(m.rec) == MatchFile::Read::error) {
        console().list({"front_end: error while reading data in                        MFRSR file "});
        console().flush();
        std::fprintf(stderr, "%.*s: %s:%ld: a value of the measurement record is not a number: the run stops\n",
                     static_cast<int>(cfg.program.size()), cfg.program.data(), match->name().c_str(),
                     match->line());
        throw stop_run(1);
      }
      m.match_line = match->line();
      if (cfg.echo_measurement) {
        std::vector<records::Value> echo(m.rec.begin(), m.rec.end());
        console().list(echo);
      }
      if (!screen_measurement(program, m)) continue;

      sequence.retrieve(program, inv, m, results, log);
      if (results.outcome != fit::FitOutcome::success)
        measurement_note(cfg, m, "no retrieved value: " + failed_fit_reason(results.outcome, results.failure, m));
      // A zero (or unusable) aerosol-free direct irradiance leaves the
      // ratios undefined: nothing is written and the block goes on with its
      // next measurement record.
      if (!program.results_usable(results)) {
        dropped_message(cfg, m, results);
        continue;
      }

      const LineData line{inv, m, results, sequence.zenith_ray(), sequence.zenith_ratio(),
                          fixed::psurf_hpa};
      program.before_log_line(line);
      write_flushed(log, program.log_line(line));
      program.between_lines(line);
      write_flushed(table, program.table_line(line));
      console().list({"mfrsr measurement processed: "});
    }
    console().list({"one aeronet inversion done !"});
  }

  console().list({"end of AERONET file encountered !!"});
  match->close();
  table.close();
  log.close();
  return 0;
}

int program_main(const Program& program) {
  const std::string_view name = program.config().program;
  try {
    return run(program);
  } catch (const stop_run& stop) {
    console().flush();
    return stop.status();
  } catch (const records::io_error& e) {
    console().flush();
    std::cerr << name << ": " << e.what() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    console().flush();
    std::cerr << name << ": internal error: " << e.what() << std::endl;
    return 3;
  }
}

}  // namespace driver
