#include "peer_load.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string peer_output;  // the file the running peer writes

uint64_t peer_output_size() {
  struct stat st;
  return stat(peer_output.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Peer {
  pid_t pid = -1;
  rusage usage{};
  long peak_rss_kb = 0;
};

// Starts the peer on both device ends of `run`, writing to a fresh file (peer_output). `timing`: a timing
// line before every read, as the gaps need.
bool peer_start(Peer* peer, const LinesimRun& run, bool timing) {
  if (run.devices.size() != 2) return false;
  char name[] = "/tmp/kasamon-bench-peer-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  peer_output = name;
  std::vector<std::string> arguments = {"jpnevulator", "--read", "--size=4096", "--tty=" + run.devices[0],
                                        "--tty=" + run.devices[1], "--file=" + peer_output};
  if (timing) {
    arguments.push_back("--timing-print");
    arguments.push_back("--timing-delta=1");
  }
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The peer is ended by SIGTERM, set to its default action whatever this process inherited (a shell starts
  // a background job with SIGINT ignored, which is why SIGINT is not used).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &stop);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const bool started = posix_spawnp(&peer->pid, "jpnevulator", &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) unlink(peer_output.c_str());
  return started;
}

// Its peak resident size is read from the process itself: the resource use of a child started from this
// large process would carry this one's size from before its exec.
void peer_stop(Peer* peer) {
  const std::string status_path = "/proc/" + std::to_string(peer->pid) + "/status";
  if (FILE* status = std::fopen(status_path.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) std::sscanf(line, "VmHWM: %ld kB", &peer->peak_rss_kb);
    std::fclose(status);
  }
  kill(peer->pid, SIGTERM);
  int status = 0;
  wait4(peer->pid, &status, 0, &peer->usage);
}

double peer_cpu_seconds(const Peer& peer) {
  return static_cast<double>(peer.usage.ru_utime.tv_sec + peer.usage.ru_stime.tv_sec) +
         static_cast<double>(peer.usage.ru_utime.tv_usec + peer.usage.ru_stime.tv_usec) * 1e-6;
}

// A line of the peer's output that names where the bytes after it came from: the device's name alone, or a
// timing line "YYYY-MM-DD HH:MM:SS.UUUUUU: device".
bool is_header(const char* line) { return line[0] == '/' || (std::strlen(line) > 27 && line[4] == '-'); }

// The bytes of a data line: hexadecimal pairs, one space apart.
int64_t data_bytes(const char* line) {
  const size_t n = std::strcspn(line, "\r\n");
  return n == 0 ? 0 : static_cast<int64_t>((n + 1) / 3);
}

// Microseconds of the day of a timing line.
int64_t timing_us(const char* line) {
  int hours = 0, minutes = 0, seconds = 0;
  long micros = 0;
  if (std::sscanf(line + 11, "%d:%d:%d.%ld", &hours, &minutes, &seconds, &micros) != 4) return -1;
  return ((hours * 60LL + minutes) * 60 + seconds) * 1000000 + micros;
}

}  // namespace

const char* peer_command() { return "jpnevulator --read --size=4096 --tty=LINE1 --tty=LINE2 --file=OUT"; }

RateFigures peer_rate(double rate, double seconds, long* peak_rss_kb) {
  RateFigures f;
  f.rate = rate;
  LinesimRun run;
  Peer peer;
  if (!linesim_begin(&run, linesim_rate_arguments(rate, seconds)) || !peer_start(&peer, run, false)) {
    if (run.out != nullptr) pclose(run.out);
    return f;
  }
  f.ran = true;
  const double wall_before = seconds_now();
  linesim_wait(&run, "played");
  wait_settles(peer_output_size);
  f.wall_seconds = seconds_now() - wall_before - kSettleSeconds;
  peer_stop(&peer);
  linesim_end(&run);
  f.cpu_seconds = peer_cpu_seconds(peer);
  *peak_rss_kb = peer.peak_rss_kb;

  FILE* out = std::fopen(peer_output.c_str(), "r");
  char line[4096];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    if (!is_header(line)) f.captured += static_cast<unsigned long long>(data_bytes(line));
  }
  if (out != nullptr) std::fclose(out);
  unlink(peer_output.c_str());
  rate_figures_finish(&f, run);
  return f;
}

GapFigures peer_gaps(long* peak_rss_kb, void (*before_start)()) {
  const std::string script = gap_script_write();
  if (script.empty()) return {};
  LinesimRun run;
  Peer peer;
  bool started = linesim_begin(&run, "--count 2 --wait-open --script " + script);
  if (started && before_start != nullptr) before_start();
  started = started && peer_start(&peer, run, true);
  if (!started) {
    if (run.out != nullptr) pclose(run.out);
    unlink(script.c_str());
    return {};
  }
  linesim_wait(&run, "played");
  wait_settles(peer_output_size);
  peer_stop(&peer);
  linesim_end(&run);
  unlink(script.c_str());
  *peak_rss_kb = peer.peak_rss_kb;

  // Each read of line 1 has its timing line: the first byte of a read is stamped with the time since the read
  // before, the others with 0, as they arrived together.
  std::vector<int64_t> elapsed;
  FILE* out = std::fopen(peer_output.c_str(), "r");
  char line[4096];
  bool line1 = false;
  int64_t previous_us = -1, read_us = -1;
  bool read_open = false;
  const std::string line1_name = ": " + run.devices[0];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    if (is_header(line)) {
      line1 = std::strstr(line, line1_name.c_str()) != nullptr;
      if (line1) {
        read_us = timing_us(line);
        read_open = true;
      }
      continue;
    }
    if (!line1) continue;
    for (int64_t n = data_bytes(line); n > 0; --n) {
      elapsed.push_back(read_open && previous_us >= 0 ? read_us - previous_us : 0);
      if (read_open) previous_us = read_us;
      read_open = false;
    }
  }
  if (out != nullptr) std::fclose(out);
  unlink(peer_output.c_str());
  return gap_figures(elapsed);
}
