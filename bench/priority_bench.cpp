// The capture under a machine that is busy on every core: kasamon with its main window live (offscreen) on
// two linesim lines at 2 x 1.2 MB/s, its threads kept to a set of processors with one CPU-bound process (a
// hog at nice 0) on each of them, for slider settings from the weakest (the defaults: the idle class, the
// idle level) to the normal class at the normal level. linesim runs on the other processors, as a line's
// bytes arrive whatever the monitor's load. Each row prints the nice values in force (the main thread's,
// which is the class, and the readers') and what the lines refused because the readers did not read in
// time; the rows are run in turn, and the whole set repeated, so that the load of the rest of the machine
// spreads over all of them alike. Then, for each row, the smallest, median and largest share refused. Last,
// with the sliders at their defaults and the hogs on the same processors, the error of single bytes' stamps
// against their gaps of 1 to 5 ms, kasamon's and the peer reader's (jpnevulator at nice 0) in turn, and the
// medians of their 99th percentiles over the repeats. Figures only.
//
// Usage: bench_priority [seconds a row, default 3] [repeats, default 3] [processors, default 4] [--gaps]
// (--gaps: the gaps alone)
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture_load.h"
#include "capture_window.h"
#include "config/settings.h"
#include "peer_load.h"
#include "platform/priority.h"
#include "serial/channel.h"

namespace {

constexpr double kRate = 1.2e6;

struct Row {
  const char* name;
  int32_t class_position;  // of the "Base priority" slider
  int32_t level_position;  // of the "Priorytet" slider
  bool hogs;
};
constexpr Row kRows[] = {
    {"defaults, no hogs", 0, 0, false},  {"idle class, idle level", 0, 0, true},
    {"idle class, lowest level", 0, 1, true}, {"idle class, normal level", 0, 3, true},
    {"normal class, idle level", 1, 0, true}, {"normal class, lowest level", 1, 1, true},
    {"normal class, normal level", 1, 3, true}};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

cpu_set_t loaded;  // the processors of kasamon's threads and the hogs
cpu_set_t others;  // the rest, for linesim

void keep_to(const cpu_set_t& set) { sched_setaffinity(0, sizeof set, &set); }
void keep_to_loaded() { keep_to(loaded); }

// One hog on each processor of `loaded`, at nice 0 whatever this thread's nice value.
std::vector<pid_t> hogs_start() {
  std::vector<pid_t> hogs;
  const pid_t parent = getpid();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &loaded)) continue;
    const pid_t pid = fork();
    if (pid == 0) {
      // A hog ends with the thread that started it, also when the benchmark is killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      setpriority(PRIO_PROCESS, 0, 0);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) hogs.push_back(pid);
  }
  return hogs;
}

void hogs_stop(const std::vector<pid_t>& hogs) {
  for (const pid_t pid : hogs) kill(pid, SIGKILL);
  for (const pid_t pid : hogs) waitpid(pid, nullptr, 0);
}

// The nice values of the main thread (the class) and of the readers, as "main/readers": a thread started
// here takes the sliders' level as a capture thread, as a reader does, and reads its own nice value.
std::string nice_values() {
  const int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  int reader_nice = 0;
  std::thread([&reader_nice] {
    priority_set_capture_level(thread_priority_for());
    reader_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  return std::to_string(main_nice) + "/" + std::to_string(reader_nice);
}

// The peer runs where the hogs are, at the nice value a program started from a shell has.
void peer_beside_the_hogs() {
  keep_to_loaded();
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
}

// kasamon at the sliders' defaults and the peer, in turn, on the gaps with a hog on each of their processors.
void run_gaps(int repeats) {
  std::printf("single bytes 1 to 5 ms apart, the sliders at their defaults, a hog on each of the %d processors\n",
              CPU_COUNT(&loaded));
  settings.base_priority_level = 0;
  settings.priority_level = 0;
  std::vector<double> ours, theirs;
  for (int r = 1; r <= repeats; ++r) {
    for (int who = 0; who < 2; ++who) {
      keep_to(others);
      const std::vector<pid_t> hogs = hogs_start();
      long rss_kb = 0;
      const GapFigures g = who == 0 ? capture_load_gaps(keep_to_loaded) : peer_gaps(&rss_kb, peer_beside_the_hogs);
      hogs_stop(hogs);
      std::printf("  %-11s", who == 0 ? "kasamon" : "jpnevulator");
      gaps_print(g);
      (who == 0 ? ours : theirs).push_back(static_cast<double>(g.p99_us));
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  const double k = ours[ours.size() / 2], p = theirs[theirs.size() / 2];
  std::printf("gap error 99th percentile, median of %d repeats: kasamon %.0f us, jpnevulator %.0f us, ratio %.2f\n",
              repeats, k, p, p > 0 ? k / p : 0);
  std::fflush(stdout);
}

double refused_share(const RateFigures& f) {
  return f.offered > 0 ? static_cast<double>(f.refused + f.lost) / static_cast<double>(f.offered) : 0;
}

void run(double seconds, int repeats) {
  std::printf("kasamon (the main window live) at 2 x %.1f MB/s, %g s a row, on %d processors with a hog on each\n",
              kRate / 1e6, seconds, CPU_COUNT(&loaded));
  std::vector<std::vector<double>> shares(kRowCount);
  std::vector<std::string> nices(kRowCount);
  for (int r = 1; r <= repeats; ++r) {
    std::printf("repeat %d of %d\n", r, repeats);
    std::printf("  %-28s %-20s", "sliders", "nice: main/readers");
    rate_print_header(false);
    for (size_t i = 0; i < kRowCount; ++i) {
      const Row& row = kRows[i];
      settings.base_priority_level = row.class_position;
      settings.priority_level = row.level_position;
      keep_to(others);  // linesim starts from this thread
      const std::vector<pid_t> hogs = row.hogs ? hogs_start() : std::vector<pid_t>{};
      const RateFigures f = capture_load_rate(kRate, seconds, nullptr, [] {
        keep_to_loaded();
      });
      hogs_stop(hogs);
      nices[i] = nice_values();
      shares[i].push_back(refused_share(f));
      std::printf("  %-28s %-20s", row.name, nices[i].c_str());
      rate_print(f, false);
    }
  }
  std::printf("share of the offered bytes refused or lost, over %d repeats\n", repeats);
  std::printf("  %-28s %-20s %9s %9s %9s\n", "sliders", "nice: main/readers", "smallest", "median", "largest");
  for (size_t i = 0; i < kRowCount; ++i) {
    std::vector<double> v = shares[i];
    std::sort(v.begin(), v.end());
    std::printf("  %-28s %-20s %8.2f%% %8.2f%% %8.2f%%\n", kRows[i].name, nices[i].c_str(), 100 * v.front(),
                100 * v[v.size() / 2], 100 * v.back());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int wanted = argc > 3 ? std::atoi(argv[3]) : 4;
  const bool gaps_only = argc > 4 && std::strcmp(argv[4], "--gaps") == 0;
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  CPU_ZERO(&loaded);
  CPU_ZERO(&others);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (taken++ < wanted) {
      CPU_SET(cpu, &loaded);
    } else {
      CPU_SET(cpu, &others);
    }
  }
  if (CPU_COUNT(&loaded) < 1 || CPU_COUNT(&others) < 1) {
    std::printf("needs more processors than the %d asked for\n", wanted);
    return 1;
  }
  // Every thread of the program (the window's, the renderer's, the spill's) starts from this one's set.
  keep_to_loaded();
  return capture_window_run(argc, argv, [seconds, repeats, gaps_only](int64_t (*)()) {
    if (!gaps_only) run(seconds, repeats);
    run_gaps(repeats);
  });
}
