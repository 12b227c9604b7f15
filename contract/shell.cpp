#include "contract/shell.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace contract {

namespace {

// The process group of the command being waited for (0: none), for the
// signal handlers that end it with this program.
volatile sig_atomic_t waited_group = 0;

void end_group_and_reraise(int sig) {
  if (waited_group > 0) kill(-waited_group, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Waits for `pid` until `deadline`; true when it ended (and was reaped).
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      // No pidfd on this kernel: poll the child, up to 20 ms apart.
      std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(left)));
      step = std::min(step * 2, std::chrono::milliseconds(20));
    }
  }
}

CommandEnd run_limited(const std::string& text, double limit_s) {
  CommandEnd end;
  end.limit_s = limit_s;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    // No process to start: as the shell would report a command it cannot run.
    [[maybe_unused]] const int status = std::system(text.c_str());
    return end;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // The command goes with this program even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // both sides set it: no race with the exec
  struct sigaction previous[std::size(forwarded_signals)];
  waited_group = pid;
  for (std::size_t i = 0; i < std::size(forwarded_signals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = end_group_and_reraise;
    sigemptyset(&sa.sa_mask);
    sigaction(forwarded_signals[i], &sa, &previous[i]);
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit_s));
  if (!wait_until(pid, deadline)) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.timed_out = true;
  }
  for (std::size_t i = 0; i < std::size(forwarded_signals); ++i) sigaction(forwarded_signals[i], &previous[i], nullptr);
  waited_group = 0;
  return end;
}

}  // namespace

double outside_run_limit_s() {
  static const double limit = [] {
    const char* v = std::getenv(run_limit_variable);
    if (v == nullptr || *v == '\0') return default_run_limit_s;
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(s) || !(s > 0)) {
      std::fprintf(stderr, "%s=%s is not a number of seconds above 0: the limit is %g s\n",
                   run_limit_variable, v, default_run_limit_s);
      return default_run_limit_s;
    }
    return s;
  }();
  return limit;
}

CommandEnd run_command(std::string_view command, std::optional<double> limit_s) {
  records::console().flush();
  std::fflush(nullptr);
  const std::string text(command);
  // The status is deliberately ignored: a failed run shows up as a missing or
  // stale result file, which the fit detects.
  if (limit_s) return run_limited(text, *limit_s);
  [[maybe_unused]] const int status = std::system(text.c_str());
  return CommandEnd{};
}

void write_replacing(const std::filesystem::path& file, const std::function<void(records::OutputFile&)>& write) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  try {
    records::OutputFile out = records::OutputFile::open_unknown(temporary);
    write(out);
    out.close();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw records::io_error(file.string(), 0, "cannot replace the file: " + ec.message());
  }
}

}  // namespace contract
