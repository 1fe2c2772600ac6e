// kasamon's capture path, with the real main window live (capture_window.h), beside the peer reader
// (peer_load.h) on identical linesim lines and load in one run: each row of the figures is measured for one
// reader and then the other, in turn, and the whole set is repeated. Rows: the CPU on quiet lines (a byte a
// second, for at least 6 s); the CPU on two lines at 9600 baud (960 bytes a second each, one byte at a time,
// for at least 10 s) with the page following them, and the X server's CPU meanwhile; the CPU at 2 x 1.2 MB/s
// with nothing lost; the highest rate a port with nothing refused or lost; the error of single bytes' stamps
// 1 to 5 ms apart (median and 99th percentile); the peak resident size over the 2 x 1.2 MB/s run and over the
// whole run (the highest rates fill the store, held for the journal's writer in the second array, and the
// lister's room).
// Each figure is printed for both, with kasamon's over the peer's as the ratio; then the medians over the
// repeats. Hexadecimal rows. The window is shown on a real X server, an Xvfb of its own on the first free
// display, unless QT_QPA_PLATFORM names a platform (offscreen: the page drawn into memory only). Figures only.
//
// Usage: bench_side_by_side [seconds per rate, default 2] [repeats, default 3] [--no-journal]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture_load.h"
#include "capture_window.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "peer_load.h"
#include "presentation/screen.h"
#include "services/spin_lock.h"

namespace {

constexpr double kCpuRate = 1.2e6;
// Quiet lines are measured for at least this long, so that the run at kCpuRate starts from what a quiet line
// holds (the journal's lister done with the stores the highest rates of the repeat before filled).
constexpr double kQuietSecondsMin = 6;
// Two lines at 9600 baud: 960 bytes a second on each, which linesim writes one byte at a time; measured for
// at least this long.
constexpr double kSerialRate = 960;
constexpr double kSerialSecondsMin = 10;
// The rates tried a port for the highest with nothing lost, rising; a reader is tried until its first loss.
constexpr double kRates[] = {1.2e6, 2.4e6, 3.6e6, 4.8e6, 7.2e6, 10e6};

struct Figures {
  double idle_share = 0;    // of a core on quiet lines
  double serial_share = 0;  // of a core at kSerialRate
  double x_share = 0;       // the X server's, of a core, over the same run
  bool serial_lossless = false;
  bool serial_followed = false;  // the page showed the newest line at the end, and moved to it
  double serial_paints = 0;      // the page's paints a second
  double cpu_share = 0;     // of a core at kCpuRate
  bool cpu_lossless = false;
  double top_rate = 0;      // highest rate a port with nothing lost; 0 for none
  double gap_median = 0, gap_p99 = 0;
  int gap_over_300 = 0;
  size_t gap_count = 0;
  double peak_rss_mb = 0;
  double cpu_rss_mb = 0;    // peak resident size over the run at kCpuRate
};

long own_peak_rss_kb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak resident size since the last own_peak_reset (VmHWM), and its reset to the present size.
long own_recent_peak_rss_kb() {
  long kb = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) std::sscanf(line, "VmHWM: %ld kB", &kb);
    std::fclose(status);
  }
  return kb;
}
void own_peak_reset() {
  if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

pid_t x_server_pid = -1;  // the Xvfb this run started; -1 for none

// Starts Xvfb on the first free display and points Qt's xcb platform at it; false when it did not start.
bool x_server_start() {
  int numbers[2];
  if (pipe(numbers) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    // The X server ends with the benchmark, also when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(numbers[0]);
    const std::string fd = std::to_string(numbers[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(numbers[1]);
  // Xvfb writes the display's number, with a newline, once it takes clients; nothing if it ends first.
  std::string number;
  char c = 0;
  while (pid > 0 && read(numbers[0], &c, 1) == 1 && c != '\n') number += c;
  close(numbers[0]);
  if (pid <= 0) return false;
  if (number.empty()) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  x_server_pid = pid;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

void x_server_stop() {
  if (x_server_pid <= 0) return;
  kill(x_server_pid, SIGTERM);
  waitpid(x_server_pid, nullptr, 0);
}

// The X server's user and system time so far, from its /proc entry.
double x_server_cpu_seconds() {
  if (x_server_pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(x_server_pid) + "/stat";
  FILE* stat = std::fopen(path.c_str(), "r");
  if (stat == nullptr) return 0;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[n] = '\0';
  // The fields after the command's parenthesis: state is the 3rd field, utime the 14th, stime the 15th.
  const char* after = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (after == nullptr ||
      std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The view's lines under the screen lock: whether painting follows, its top line and the newest line.
struct View {
  int32_t follow, top, current;
};
View view_now() {
  std::lock_guard<SpinLock> hold(screen_lock);
  return {screen.follow, screen.top_line, screen.current_line};
}

void print_row(const char* name, double ours, double theirs, const char* unit) {
  std::printf("  %-40s %12.2f %12.2f %8.2f  %s\n", name, ours, theirs, ratio(ours, theirs), unit);
}

void print_table(const Figures& k, const Figures& p) {
  std::printf("  %-40s %12s %12s %8s\n", "", "kasamon", "jpnevulator", "ratio");
  print_row("CPU on quiet lines, % of a core", 100 * k.idle_share, 100 * p.idle_share, "");
  char page[96];
  std::snprintf(page, sizeof page, "%s; the page %s, %.0f paints/s",
                k.serial_lossless && p.serial_lossless ? "nothing lost" : "LOSSES at this rate",
                k.serial_followed ? "followed" : "DID NOT FOLLOW", k.serial_paints);
  print_row("CPU at 2 x 9600 baud, % of a core", 100 * k.serial_share, 100 * p.serial_share, page);
  if (x_server_pid > 0) std::printf("  %-40s %12.2f\n", "  the X server meanwhile, % of a core", 100 * k.x_share);
  print_row("CPU at 2 x 1.2 MB/s, % of a core", 100 * k.cpu_share, 100 * p.cpu_share,
            k.cpu_lossless && p.cpu_lossless ? "nothing lost" : "LOSSES at this rate");
  print_row("highest lossless rate a port, MB/s", k.top_rate / 1e6, p.top_rate / 1e6, "");
  print_row("gap error median, us", k.gap_median, p.gap_median, "");
  print_row("gap error 99th percentile, us", k.gap_p99, p.gap_p99, "");
  print_row("gap errors over 300 us", k.gap_over_300, p.gap_over_300, "");
  char need[64];
  std::snprintf(need, sizeof need, "a full store and screen: %.1f MB",
                static_cast<double>(sizeof(CaptureRecord) * kCaptureCapacity + sizeof(ScreenLine) * kScreenLines) /
                    (1024 * 1024));
  print_row("peak resident size at 2 x 1.2 MB/s, MB", k.cpu_rss_mb, p.cpu_rss_mb, need);
  print_row("peak resident size of the run, MB", k.peak_rss_mb, p.peak_rss_mb, "");
  std::fflush(stdout);
}

void print_rate(const char* name, const RateFigures& f) {
  std::printf("  %-11s", name);
  rate_print(f, false);
}

// One repeat: every row for kasamon, then the same row for the peer.
void repeat_once(double seconds, int64_t (*paint_count)(), Figures* k, Figures* p) {
  long peer_rss_kb = 0, rss_kb = 0;
  std::printf("  %-11s", "");
  rate_print_header(false);
  // Quiet lines: a byte a second on each.
  const double quiet_seconds = std::max(seconds, kQuietSecondsMin);
  const RateFigures k_idle = capture_load_rate(1, quiet_seconds, paint_count);
  print_rate("kasamon", k_idle);
  k->idle_share = k_idle.core_share();
  const RateFigures p_idle = peer_rate(1, quiet_seconds, &rss_kb);
  print_rate("jpnevulator", p_idle);
  p->idle_share = p_idle.core_share();
  peer_rss_kb = rss_kb;
  // Two lines at 9600 baud: every byte changes the source, so every byte opens a line, and a following page
  // moves at every frame. It followed when, a few frames after the traffic, it still follows and its top line
  // has moved on to within a page of the newest line (no window here shows 200 rows), which lies far below
  // the page it started with.
  const double serial_seconds = std::max(seconds, kSerialSecondsMin);
  const View view_before = view_now();
  const double x_before = x_server_cpu_seconds();
  const RateFigures k_serial = capture_load_rate(kSerialRate, serial_seconds, paint_count);
  const double x_after = x_server_cpu_seconds();
  usleep(100000);
  const View view_after = view_now();
  print_rate("kasamon", k_serial);
  k->serial_share = k_serial.core_share();
  k->serial_lossless = k_serial.lossless();
  k->x_share = k_serial.wall_seconds > 0 ? (x_after - x_before) / k_serial.wall_seconds : 0;
  k->serial_paints = k_serial.paints_per_second;
  k->serial_followed = view_after.follow != 0 && view_after.top > view_before.top &&
                       view_after.top <= view_after.current && view_after.current - view_after.top < 200;
  const RateFigures p_serial = peer_rate(kSerialRate, serial_seconds, &rss_kb);
  print_rate("jpnevulator", p_serial);
  p->serial_share = p_serial.core_share();
  p->serial_lossless = p_serial.lossless();
  peer_rss_kb = std::max(peer_rss_kb, rss_kb);
  bool k_going = true, p_going = true;
  for (double rate : kRates) {
    if (k_going) {
      if (rate == kCpuRate) own_peak_reset();
      const RateFigures f = capture_load_rate(rate, seconds, paint_count);
      print_rate("kasamon", f);
      k_going = f.lossless();
      if (k_going) k->top_rate = rate;
      if (rate == kCpuRate) {
        k->cpu_share = f.core_share();
        k->cpu_lossless = f.lossless();
        k->cpu_rss_mb = static_cast<double>(own_recent_peak_rss_kb()) / 1024;
      }
    }
    if (p_going) {
      const RateFigures f = peer_rate(rate, seconds, &rss_kb);
      print_rate("jpnevulator", f);
      peer_rss_kb = std::max(peer_rss_kb, rss_kb);
      p_going = f.lossless();
      if (p_going) p->top_rate = rate;
      if (rate == kCpuRate) {
        p->cpu_share = f.core_share();
        p->cpu_lossless = f.lossless();
        p->cpu_rss_mb = static_cast<double>(rss_kb) / 1024;
      }
    }
    if (!k_going && !p_going) break;
  }
  for (int who = 0; who < 2; ++who) {
    const GapFigures g = who == 0 ? capture_load_gaps() : peer_gaps(&rss_kb);
    if (who == 1) peer_rss_kb = std::max(peer_rss_kb, rss_kb);
    std::printf("  %s: ", who == 0 ? "kasamon" : "jpnevulator");
    gaps_print(g);
    Figures* to = who == 0 ? k : p;
    to->gap_median = static_cast<double>(g.median_us);
    to->gap_p99 = static_cast<double>(g.p99_us);
    to->gap_over_300 = g.over_300us;
    to->gap_count = g.stamped;
  }
  k->peak_rss_mb = static_cast<double>(own_peak_rss_kb()) / 1024;
  p->peak_rss_mb = static_cast<double>(peer_rss_kb) / 1024;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Figures medians(const std::vector<Figures>& all) {
  auto of = [&all](auto field) {
    std::vector<double> v;
    for (const Figures& f : all) v.push_back(static_cast<double>(f.*field));
    return median(v);
  };
  Figures m;
  m.idle_share = of(&Figures::idle_share);
  m.serial_share = of(&Figures::serial_share);
  m.x_share = of(&Figures::x_share);
  m.serial_lossless = std::all_of(all.begin(), all.end(), [](const Figures& f) { return f.serial_lossless; });
  m.serial_followed = std::all_of(all.begin(), all.end(), [](const Figures& f) { return f.serial_followed; });
  m.serial_paints = of(&Figures::serial_paints);
  m.cpu_share = of(&Figures::cpu_share);
  m.cpu_lossless = std::all_of(all.begin(), all.end(), [](const Figures& f) { return f.cpu_lossless; });
  m.top_rate = of(&Figures::top_rate);
  m.gap_median = of(&Figures::gap_median);
  m.gap_p99 = of(&Figures::gap_p99);
  m.gap_over_300 = static_cast<int>(of(&Figures::gap_over_300));
  m.peak_rss_mb = of(&Figures::peak_rss_mb);
  m.cpu_rss_mb = of(&Figures::cpu_rss_mb);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const bool no_journal = argc > 3 && std::strcmp(argv[3], "--no-journal") == 0;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform == nullptr || platform[0] == '\0') && !x_server_start()) {
    std::printf("Xvfb did not start: the window is drawn offscreen\n");
  }
  const int status = capture_window_run(argc, argv, [seconds, repeats, no_journal](int64_t (*paint_count)()) {
    // The rates fill the store every second or so; the journal takes every record to the disk, and its
    // lister writes each full store as a listing, on threads of kasamon's own. Without it the figures are
    // the capture path's and the window's alone.
    if (no_journal) journal_close();
    std::printf("kasamon (the main window %s, hexadecimal rows%s) beside %s\n",
                x_server_pid > 0 ? ("shown on Xvfb display " + std::string(std::getenv("DISPLAY"))).c_str()
                                 : "live offscreen",
                no_journal ? ", the journal stopped" : "", peer_command());
    std::printf("both ports at once, %g s a rate; counts are both ports together\n", seconds);
    std::vector<Figures> ours, theirs;
    for (int r = 1; r <= repeats; ++r) {
      std::printf("repeat %d of %d\n", r, repeats);
      Figures k, p;
      repeat_once(seconds, paint_count, &k, &p);
      print_table(k, p);
      ours.push_back(k);
      theirs.push_back(p);
    }
    std::printf("medians over %d repeats\n", repeats);
    print_table(medians(ours), medians(theirs));
  });
  x_server_stop();
  return status;
}
