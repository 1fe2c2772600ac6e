// The capture benchmarks' load: both channels open on the device ends of two linesim lines, the core
// rendering every record into the screen, and whatever front-end the benchmark installed. For each rate (bytes
// per second on each port at once) it prints what linesim offered and the lines took, what the store captured,
// what the lines refused because the monitor did not read in time, and the CPU the whole process spent per
// byte. Then single bytes with known gaps: the error of each captured elapsed time against its gap.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_load.h"

#include "capture/capture.h"
#include "presentation/screen.h"
#include "serial/channel.h"

namespace {

// Message boxes the core asked for: the warnings that the store or the screen started over.
std::atomic<int64_t> messages_shown{0};

double seconds_now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool linesim_read_line(LinesimRun* run, std::string* line) {
  char text[512];
  if (std::fgets(text, sizeof text, run->out) == nullptr) return false;
  *line = text;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

}  // namespace

bool linesim_begin(LinesimRun* run, const std::string& arguments) {
  const std::string command = std::string(LINESIM_PATH) + " " + arguments;
  run->out = popen(command.c_str(), "r");
  if (run->out == nullptr) return false;
  std::string line;
  while (linesim_read_line(run, &line) && line != "ready") {
    char device[256];
    int n = 0;
    if (std::sscanf(line.c_str(), "line %d %255s", &n, device) == 2) run->devices.push_back(device);
  }
  return line == "ready";
}

bool linesim_wait(LinesimRun* run, const char* wanted) {
  std::string line;
  while (linesim_read_line(run, &line)) {
    if (line == wanted) return true;
  }
  return false;
}

void linesim_end(LinesimRun* run) {
  std::string line;
  while (linesim_read_line(run, &line)) {
    int n = 0;
    unsigned long long offered = 0, written = 0, refused = 0, received = 0;
    if (std::sscanf(line.c_str(), "result line=%d offered=%llu written=%llu refused=%llu received=%llu", &n, &offered,
                    &written, &refused, &received) == 5) {
      run->offered += offered;
      run->written += written;
      run->refused += refused;
    }
  }
  pclose(run->out);
}

namespace {

bool channels_open(const LinesimRun& run) {
  if (run.devices.size() != 2) return false;
  char name1[256];
  char name2[256];
  std::snprintf(name1, sizeof name1, "%s", run.devices[0].c_str());
  std::snprintf(name2, sizeof name2, "%s", run.devices[1].c_str());
  const int32_t failed = channel_open(Port1, name1, 115200, 8, 'N', 1) + channel_open(Port2, name2, 115200, 8, 'N', 1);
  return failed == 0;
}

}  // namespace

void channels_close() {
  std::lock_guard<std::mutex> sequence(channel_sequence_lock);
  channel_close(Port1);
  channel_close(Port2);
}

namespace {

double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Waits until the captured count has stood still for 200 ms: whatever the lines took has been read.
void wait_capture_settles() {
  uint32_t last = capture_received_byte_count();
  double still_since = seconds_now(CLOCK_MONOTONIC);
  while (seconds_now(CLOCK_MONOTONIC) - still_since < 0.2) {
    usleep(10000);
    const uint32_t now = capture_received_byte_count();
    if (now != last) {
      last = now;
      still_since = seconds_now(CLOCK_MONOTONIC);
    }
  }
}

void bench_rate(double rate, double seconds, int64_t (*paint_count)()) {
  char arguments[200];
  std::snprintf(arguments, sizeof arguments, "--count 2 --rate %.0f --duration %g --wait-open", rate, seconds);
  LinesimRun run;
  if (!linesim_begin(&run, arguments) || !channels_open(run)) {
    std::printf("%12.0f  linesim or the channels did not start\n", rate);
    if (run.out != nullptr) pclose(run.out);
    return;
  }
  const uint32_t captured_before = capture_received_byte_count();
  const int64_t paints_before = paint_count ? paint_count() : 0;
  const double cpu_before = cpu_seconds();
  const double wall_before = seconds_now(CLOCK_MONOTONIC);
  linesim_wait(&run, "played");
  wait_capture_settles();
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = seconds_now(CLOCK_MONOTONIC) - wall_before - 0.2;  // less the settling wait
  const uint32_t captured = capture_received_byte_count() - captured_before;
  const int64_t paints = paint_count ? paint_count() - paints_before : 0;
  channels_close();
  linesim_end(&run);
  const unsigned long long lost = run.written > captured ? run.written - captured : 0;
  std::printf("%12.0f %12llu %12llu %12u %10llu %8llu %9.1f %8.1f%%", rate, run.offered, run.written, captured,
              run.refused, lost, captured ? cpu * 1e9 / captured : 0.0, 100.0 * cpu / wall);
  if (paint_count) std::printf(" %9.0f", static_cast<double>(paints) / wall);
  std::printf("\n");
  std::fflush(stdout);
}

// Single bytes on Port1 with gaps of 1, 2, 3 and 5 ms in turn; each captured elapsed time against its gap.
void bench_gaps() {
  const int gaps_us[] = {1000, 2000, 3000, 5000};
  constexpr int kBytes = 1200;
  char script[] = "/tmp/kasamon-bench-gaps-XXXXXX";
  const int fd = mkstemp(script);
  if (fd < 0) return;
  std::string text;
  for (int i = 0; i < kBytes; ++i) text += std::to_string(gaps_us[i % 4]) + " 1 " + std::to_string(10 + i % 80) + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::printf("script not written\n");
  close(fd);

  {
    std::lock_guard<std::mutex> sequence(channel_sequence_lock);
    screen_reset();
  }
  LinesimRun run;
  if (!linesim_begin(&run, std::string("--count 2 --wait-open --script ") + script) || !channels_open(run)) {
    std::printf("gaps: linesim or the channels did not start\n");
    unlink(script);
    return;
  }
  linesim_wait(&run, "played");
  wait_capture_settles();
  channels_close();
  linesim_end(&run);
  unlink(script);

  // The records of the Port1 bytes in order; the first one's elapsed time runs from before the traffic.
  std::vector<int64_t> elapsed;
  const CaptureView view = capture_view();
  for (int32_t i = 0; i < view.count; ++i) {
    CaptureRecord r;
    if (capture_get(i, view.generation, &r) && r.kind == KasaByte) elapsed.push_back(r.elapsed_us);
  }
  std::vector<int64_t> errors;
  int merged = 0;  // records whose elapsed time is far below their gap: read together with the byte before
  for (size_t i = 1; i < elapsed.size() && i < kBytes; ++i) {
    const int64_t gap = gaps_us[i % 4];
    errors.push_back(std::llabs(elapsed[i] - gap));
    if (elapsed[i] < gap / 2) ++merged;
  }
  std::sort(errors.begin(), errors.end());
  std::printf("gaps of 1, 2, 3 and 5 ms: %zu bytes sent, %zu records, %d read together with the byte before\n",
              static_cast<size_t>(kBytes), elapsed.size(), merged);
  if (!errors.empty()) {
    std::printf("gap error: median %lld us, 99th percentile %lld us, largest %lld us\n",
                static_cast<long long>(errors[errors.size() / 2]),
                static_cast<long long>(errors[errors.size() * 99 / 100]), static_cast<long long>(errors.back()));
  }
}

}  // namespace

void capture_load_settings(Settings& to) {
  settings_defaults(to);
  to.priority_level = 3;       // the port threads at the normal level
  to.base_priority_level = 1;  // the normal class
}

void capture_load_count_message(const char*, const char*, bool, bool) {
  messages_shown.fetch_add(1, std::memory_order_relaxed);
}

void capture_load_run(double seconds, int64_t (*paint_count)()) {
  // Hexadecimal rows of 16 bytes, then one time line per byte, the heaviest rendering.
  for (const int32_t time_lines : {0, 1}) {
    settings.byte_time_mode = time_lines;
    std::printf("%s; both ports at once, %g s a rate; counts are both ports together\n",
                time_lines ? "time lines" : "hexadecimal rows", seconds);
    std::printf("%12s %12s %12s %12s %10s %8s %9s %9s", "bytes/s/port", "offered", "lines took", "captured",
                "refused", "lost", "ns CPU/B", "of a core");
    if (paint_count) std::printf(" %9s", "paints/s");
    std::printf("\n");
    for (double rate : {100e3, 300e3, 600e3, 1.2e6, 2.4e6, 5e6, 10e6, 20e6, 40e6}) {
      bench_rate(rate, seconds, paint_count);
    }
    bench_gaps();
  }
  std::printf("warnings of a store or screen starting over: %lld\n", static_cast<long long>(messages_shown.load()));
  std::fflush(stdout);
}
