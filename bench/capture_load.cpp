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

// Returns false at the end of the output and leaves `line` as it was. A line of more than 511
// characters comes back in pieces over several calls. The newline is stripped so that callers can
// compare whole lines with ==.
bool linesim_read_line(LinesimRun* run, std::string* line) {
  char text[512];
  if (std::fgets(text, sizeof text, run->out) == nullptr) return false;
  *line = text;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

}  // namespace

// Only differences between two calls mean anything; setting the system's clock does not disturb
// them.
double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// popen hands the command to a shell, which splits `arguments` at spaces. It can succeed even when
// linesim cannot be run; the output then ends before "ready" and the result is false.
bool linesim_begin(LinesimRun* run, const std::string& arguments) {
  const std::string command = std::string(LINESIM_PATH) + " " + arguments;
  run->out = popen(command.c_str(), "r");
  if (run->out == nullptr) return false;
  std::string line;
  // When the output ends early, `line` still holds the last line read, which was not "ready", so
  // the test after the loop needs no flag.
  while (linesim_read_line(run, &line) && line != "ready") {
    char device[256];
    int n = 0;
    // The width of 255 leaves room for the terminating zero in `device`. Devices are kept in the
    // order printed; the line number is parsed but not used.
    if (std::sscanf(line.c_str(), "line %d %255s", &n, device) == 2) run->devices.push_back(device);
  }
  return line == "ready";
}

// Lines read on the way are dropped, so a result line passed here would be missing from the sums
// of linesim_end.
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
    // All five fields must parse before anything is added, so a line cut short adds nothing;
    // `received` is read only for that check.
    if (std::sscanf(line.c_str(), "result line=%d offered=%llu written=%llu refused=%llu received=%llu", &n, &offered,
                    &written, &refused, &received) == 5) {
      run->offered += offered;
      run->written += written;
      run->refused += refused;
    }
  }
  pclose(run->out);
}

std::string linesim_rate_arguments(double rate, double seconds) {
  char arguments[200];
  // A rate of 1.2e6 for 2 seconds gives "--count 2 --rate 1200000 --duration 2 --wait-open"; %.0f
  // keeps the rate free of an exponent.
  std::snprintf(arguments, sizeof arguments, "--count 2 --rate %.0f --duration %g --wait-open", rate, seconds);
  return arguments;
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
  std::lock_guard<SequenceLock> sequence(channel_sequence_lock);
  channel_close(Port1);
  channel_close(Port2);
}


// RUSAGE_SELF sums all threads of this process, the port readers among them, but not linesim,
// which is a child process.
double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Every change restarts the wait: if the count last moves at 1.00 s, this returns at about 1.20 s.
// Callers that time a run subtract kSettleSeconds for that tail. There is no upper limit, so a
// count that keeps moving keeps the caller here.
void wait_settles(uint64_t (*count)()) {
  uint64_t last = count();
  double still_since = seconds_now();
  while (seconds_now() - still_since < kSettleSeconds) {
    usleep(10000);
    const uint64_t now = count();
    if (now != last) {
      last = now;
      still_since = seconds_now();
    }
  }
}

void rate_figures_finish(RateFigures* f, const LinesimRun& run) {
  f->offered = run.offered;
  f->written = run.written;
  f->refused = run.refused;
  // Needs `captured` set and linesim_end done. With 1000 written and 990 captured, 10 are lost;
  // with more captured than written the result is 0, where the unsigned subtraction would wrap.
  f->lost = run.written > f->captured ? run.written - f->captured : 0;
}

namespace {

uint64_t captured_count() { return capture_received_byte_count(); }

}  // namespace

RateFigures capture_load_rate(double rate, double seconds, int64_t (*paint_count)(), void (*before_open)()) {
  RateFigures f;
  f.rate = rate;
  LinesimRun run;
  // Counted before the channels open: linesim starts the traffic once both are open, and the readers may
  // take its first bytes before the open returns here.
  const uint32_t captured_before = capture_received_byte_count();
  const bool started = linesim_begin(&run, linesim_rate_arguments(rate, seconds));
  if (started && before_open != nullptr) before_open();
  // A run that fails here returns with `ran` false, which rate_print turns into a message in place
  // of figures.
  if (!started || !channels_open(run)) {
    if (run.out != nullptr) pclose(run.out);
    return f;
  }
  f.ran = true;
  const int64_t paints_before = paint_count ? paint_count() : 0;
  // The baselines are read after the opens and the end values before the close, so neither opening
  // nor closing the channels is charged to the rate.
  const double cpu_before = cpu_seconds();
  const double wall_before = seconds_now();
  linesim_wait(&run, "played");
  wait_settles(captured_count);
  f.cpu_seconds = cpu_seconds() - cpu_before;
  f.wall_seconds = seconds_now() - wall_before - kSettleSeconds;
  f.captured = capture_received_byte_count() - captured_before;
  const int64_t paints = paint_count ? paint_count() - paints_before : 0;
  f.paints_per_second = f.wall_seconds > 0 ? static_cast<double>(paints) / f.wall_seconds : 0;
  // The channels must close first: linesim ends only when both device ends are closed, and
  // linesim_end reads until it does.
  channels_close();
  linesim_end(&run);
  rate_figures_finish(&f, run);
  return f;
}

namespace {

// Byte i is sent after kGapsUs[i % 4], and gap_figures looks its gap up in the same way, so the
// two must change together. The 1200 bytes make 300 rounds of 11 ms, about 3.3 s of traffic.
constexpr int kGapsUs[] = {1000, 2000, 3000, 5000};
constexpr int kGapBytes = 1200;

}  // namespace

std::string gap_script_write() {
  char script[] = "/tmp/kasamon-bench-gaps-XXXXXX";
  const int fd = mkstemp(script);
  if (fd < 0) return "";
  std::string text;
  // The script starts "1000 1 10", "2000 1 11", "3000 1 12"; the last number runs from 10 to 89
  // and then repeats.
  for (int i = 0; i < kGapBytes; ++i) text += std::to_string(kGapsUs[i % 4]) + " 1 " + std::to_string(10 + i % 80) + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // A script written only in part is removed here, as the empty result leaves the caller no name
  // to delete. After a success the caller removes the file.
  if (!written) unlink(script);
  return written ? script : "";
}

GapFigures gap_figures(const std::vector<int64_t>& elapsed_us) {
  GapFigures g;
  g.ran = true;
  g.sent = kGapBytes;
  g.stamped = elapsed_us.size();
  std::vector<int64_t> errors;
  for (size_t i = 1; i < elapsed_us.size() && i < kGapBytes; ++i) {
    const int64_t gap = kGapsUs[i % 4];
    // Byte 5 has a gap of 2000 us; stamped at 2350 us it has an error of 350 and counts in
    // over_300us. Stamped at 0 it would count as merged too, being under 1000.
    errors.push_back(std::llabs(elapsed_us[i] - gap));
    if (elapsed_us[i] < gap / 2) ++g.merged;
    if (errors.back() > 300) ++g.over_300us;
  }
  std::sort(errors.begin(), errors.end());
  if (!errors.empty()) {
    // With 1199 errors, the sorted entries taken are 599 for the median, 1187 for the 99th
    // percentile and 1198 for the largest.
    g.median_us = errors[errors.size() / 2];
    g.p99_us = errors[errors.size() * 99 / 100];
    g.largest_us = errors.back();
  }
  return g;
}

GapFigures capture_load_gaps(void (*before_open)()) {
  const std::string script = gap_script_write();
  if (script.empty()) return {};
  CaptureView before;
  {
    // The view is taken under the same lock as the reset, and the lock is let go before the
    // channels open.
    std::lock_guard<SequenceLock> sequence(channel_sequence_lock);
    screen_reset(true);
    before = capture_view();  // a store that kept its records (no journal takes them): the gaps follow them
  }
  LinesimRun run;
  bool started = linesim_begin(&run, "--count 2 --wait-open --script " + script);
  if (started && before_open != nullptr) before_open();
  started = started && channels_open(run);
  if (started) {
    linesim_wait(&run, "played");
    wait_settles(captured_count);
    channels_close();
    linesim_end(&run);
  } else if (run.out != nullptr) {
    pclose(run.out);
  }
  // Removed only now, on success and failure alike, because linesim was given the path and pclose
  // has waited for its exit.
  unlink(script.c_str());
  if (!started) return {};

  // The records of the Port1 bytes in order.
  std::vector<int64_t> elapsed;
  const CaptureView view = capture_view();
  // An unchanged generation means that the gaps' records follow the `before.count` already there;
  // a new one means that the store started over, so reading begins at 0.
  for (int32_t i = view.generation == before.generation ? before.count : 0; i < view.count; ++i) {
    CaptureRecord r;
    if (capture_get(i, view.generation, &r) && r.kind == KasaByte) elapsed.push_back(r.elapsed_us);
  }
  return gap_figures(elapsed);
}

void rate_print_header(bool with_paints) {
  std::printf("%12s %12s %12s %12s %10s %8s %9s %9s", "bytes/s/port", "offered", "lines took", "captured", "refused",
              "lost", "ns CPU/B", "of a core");
  if (with_paints) std::printf(" %9s", "paints/s");
  std::printf("\n");
}

void rate_print(const RateFigures& f, bool with_paints) {
  if (!f.ran) {
    std::printf("%12.0f  linesim or the reader did not start\n", f.rate);
    return;
  }
  // For 4,800,000 bytes captured with 0.5 s of CPU in 2 s, this prints 104.2 ns a byte and 25.0%.
  // Several busy threads can take the share above 100%.
  std::printf("%12.0f %12llu %12llu %12llu %10llu %8llu %9.1f %8.1f%%", f.rate, f.offered, f.written, f.captured,
              f.refused, f.lost, f.captured ? f.cpu_seconds * 1e9 / static_cast<double>(f.captured) : 0.0,
              100.0 * f.core_share());
  if (with_paints) std::printf(" %9.0f", f.paints_per_second);
  std::printf("\n");
  // Flushed so that each rate shows as soon as it is done, even when the output goes to a pipe or
  // a file.
  std::fflush(stdout);
}

void gaps_print(const GapFigures& g) {
  if (!g.ran) {
    std::printf("gaps: linesim or the reader did not start\n");
    return;
  }
  std::printf("gaps of 1, 2, 3 and 5 ms: %zu bytes sent, %zu stamped, %d read together with the byte before\n", g.sent,
              g.stamped, g.merged);
  std::printf("gap error: median %lld us, 99th percentile %lld us, largest %lld us; %d over 300 us\n",
              static_cast<long long>(g.median_us), static_cast<long long>(g.p99_us),
              static_cast<long long>(g.largest_us), g.over_300us);
  std::fflush(stdout);
}

void capture_load_settings(Settings& to) {
  settings_defaults(to);
  to.priority_level = 3;       // the port threads at the normal level
  to.base_priority_level = 1;  // the normal class
}

void capture_load_count_message(const char*, const char*, bool, bool) {
  // Relaxed order is enough, since the count stands alone and no other data is published through
  // it.
  messages_shown.fetch_add(1, std::memory_order_relaxed);
}

void capture_load_run(double seconds, int64_t (*paint_count)()) {
  // Hexadecimal rows of 16 bytes, then one time line per byte, the heaviest rendering.
  for (const int32_t time_lines : {0, 1}) {
    settings.byte_time_mode = time_lines;
    std::printf("%s; both ports at once, %g s a rate; counts are both ports together\n",
                time_lines ? "time lines" : "hexadecimal rows", seconds);
    rate_print_header(paint_count != nullptr);
    for (double rate : {100e3, 300e3, 600e3, 1.2e6, 2.4e6, 5e6, 10e6, 20e6, 40e6}) {
      rate_print(capture_load_rate(rate, seconds, paint_count), paint_count != nullptr);
    }
    gaps_print(capture_load_gaps());
  }
  // The counter is not reset between passes, so this is the total for both.
  std::printf("warnings of a store or screen starting over: %lld\n", static_cast<long long>(messages_shown.load()));
  std::fflush(stdout);
}
