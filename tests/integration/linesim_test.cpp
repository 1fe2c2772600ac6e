// linesim, the tool that makes virtual lines, run as a program against its own pty pairs: what it plays
// arrives at the device ends in order and not before its time, what it cannot deliver is counted, what the
// device ends send is captured, and its links go away when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

constexpr int kDeadlineMs = 20000;  // generous: only a broken tool takes this long

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One running linesim with its standard output.
struct Linesim {
  pid_t pid = -1;
  int out = -1;
  std::string buffered;              // read from its output, not yet taken as lines
  std::vector<std::string> devices;  // the device end of each line, from its "line N DEVICE" lines
};

void linesim_start(Linesim* s, const std::vector<std::string>& args) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  std::vector<char*> argv;
  std::string program = LINESIM_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  s->pid = fork();
  ASSERT_GE(s->pid, 0);
  if (s->pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  s->out = pipe_fds[0];
}

// The next line of its output; false at its end or after the deadline.
bool linesim_line(Linesim* s, std::string* line) {
  const int64_t deadline = now_ns() + int64_t{kDeadlineMs} * 1000000;
  for (;;) {
    const size_t eol = s->buffered.find('\n');
    if (eol != std::string::npos) {
      *line = s->buffered.substr(0, eol);
      s->buffered.erase(0, eol + 1);
      return true;
    }
    pollfd p{s->out, POLLIN, 0};
    const int64_t left_ms = (deadline - now_ns()) / 1000000;
    if (left_ms <= 0 || poll(&p, 1, static_cast<int>(left_ms)) <= 0) return false;
    char chunk[512];
    const ssize_t n = read(s->out, chunk, sizeof chunk);
    if (n <= 0) return false;
    s->buffered.append(chunk, static_cast<size_t>(n));
  }
}

// Reads the "line N DEVICE [LINK]" lines up to "ready".
void linesim_wait_ready(Linesim* s) {
  std::string line;
  while (linesim_line(s, &line) && line != "ready") {
    char device[256];
    int n = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "line %d %255s", &n, device), 2) << line;
    s->devices.push_back(device);
  }
  ASSERT_EQ(line, "ready");
}

void linesim_wait_line(Linesim* s, const std::string& wanted) {
  std::string line;
  while (linesim_line(s, &line) && line != wanted) {
  }
  ASSERT_EQ(line, wanted);
}

// Waits for it to end; returns its exit status and the rest of its output.
int linesim_finish(Linesim* s, std::string* rest) {
  std::string line;
  while (linesim_line(s, &line)) *rest += line + "\n";
  close(s->out);
  int status = 0;
  waitpid(s->pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The counts of the "result line=N ..." line for line n.
struct LineResult {
  unsigned long long offered = 0, written = 0, refused = 0, received = 0;
  bool found = false;
};

LineResult result_of(const std::string& output, int n) {
  LineResult r;
  const std::string key = "result line=" + std::to_string(n) + " ";
  const size_t at = output.find(key);
  if (at == std::string::npos) return r;
  r.found = std::sscanf(output.c_str() + at + key.size(), "offered=%llu written=%llu refused=%llu received=%llu",
                        &r.offered, &r.written, &r.refused, &r.received) == 4;
  return r;
}

int open_device(const std::string& path) { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

struct Arrival {
  int line;  // 0-based
  uint8_t byte;
  int64_t at_ns;
};

// Reads from the open device ends until at least `total` bytes have come, each with the time it was read.
std::vector<Arrival> read_arrivals(const std::vector<int>& fds, size_t total) {
  std::vector<Arrival> arrivals;
  const int64_t deadline = now_ns() + int64_t{kDeadlineMs} * 1000000;
  while (arrivals.size() < total && now_ns() < deadline) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    const int64_t at = now_ns();
    for (size_t i = 0; i < fds.size(); ++i) {
      uint8_t chunk[256];
      const ssize_t n = (polls[i].revents & POLLIN) ? read(fds[i], chunk, sizeof chunk) : 0;
      for (ssize_t k = 0; k < n; ++k) arrivals.push_back({static_cast<int>(i), chunk[k], at});
    }
  }
  return arrivals;
}

std::string bytes_of_line(const std::vector<Arrival>& arrivals, int line) {
  std::string bytes;
  for (const Arrival& a : arrivals) {
    if (a.line == line) bytes.push_back(static_cast<char>(a.byte));
  }
  return bytes;
}

class LinesimTest : public TempFolderTest {};

// Two lines opened before the traffic starts (--wait-open): every byte arrives on its line, in order, and
// none before its offset in the script after the moment both device ends were open.
TEST_F(LinesimTest, ScriptBytesArriveInOrderAndNotBeforeTheirTime) {
  write_file_bytes("traffic.txt",
                   "# DELAY_US LINE BYTES\n"
                   "0 1 41\n"
                   "20000 2 42 43\n"
                   "\n"
                   "40000 1 44\n"
                   "80000 2 454647\n"
                   "160000 1 48\n");
  const int64_t offsets_ns[] = {0, 20000000, 20000000, 60000000, 140000000, 140000000, 140000000, 300000000};
  Linesim sim;
  linesim_start(&sim, {"--count", "2", "--script", "traffic.txt", "--wait-open"});
  linesim_wait_ready(&sim);
  ASSERT_EQ(sim.devices.size(), 2u);
  const int first = open_device(sim.devices[0]);
  const int64_t opened_ns = now_ns();  // the traffic starts after both are open, so after this
  const int second = open_device(sim.devices[1]);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  const std::vector<Arrival> arrivals = read_arrivals({first, second}, 8);
  ASSERT_EQ(arrivals.size(), 8u);
  EXPECT_EQ(bytes_of_line(arrivals, 0), "ADH");
  EXPECT_EQ(bytes_of_line(arrivals, 1), "BCEFG");
  const std::string script_order = "ABCDEFGH";
  for (size_t i = 0; i < arrivals.size(); ++i) {
    const size_t k = script_order.find(static_cast<char>(arrivals[i].byte));
    EXPECT_GE(arrivals[i].at_ns - opened_ns, offsets_ns[k]) << "byte " << script_order[k] << " came early";
  }
  linesim_wait_line(&sim, "played");
  close(first);
  close(second);
  std::string rest;
  EXPECT_EQ(linesim_finish(&sim, &rest), 0);
  const LineResult one = result_of(rest, 1);
  const LineResult two = result_of(rest, 2);
  ASSERT_TRUE(one.found && two.found) << rest;
  EXPECT_EQ(one.offered, 3u);
  EXPECT_EQ(one.written, 3u);
  EXPECT_EQ(two.offered, 5u);
  EXPECT_EQ(two.written, 5u);
  EXPECT_EQ(one.refused + two.refused, 0u);
}

// A saved listing played back: the Kasa groups' bytes on line 1, the Komputer groups' on line 2, in their
// order; keyboard bytes and modem changes are not sent, but their gaps still pass.
TEST_F(LinesimTest, ListingPlaysBackEachSide) {
  write_file_bytes("FALDOVA.log",
                   "baud=9600 data=8 parity=N stop=1\r\n"
                   "################# LISTING WARTOSCIOWY ##################################\r\n"
                   "Kasa:\r\n"
                   "41 0D                                            A.  \r\n"
                   "\r\n"
                   "################# LISTING CZASOWY ##################################\r\n"
                   "Kasa:\r\n"
                   "41  A      1.50 s    CTS  DSR  --  ----   1\r\n"
                   "0D  .      0.83 ms   CTS  DSR  --  ----   2\r\n"
                   "          20.00 ms   CTS  ---  --  ----\r\n"
                   "Komputer:\r\n"
                   "4F  O     30.00 ms   CTS  DSR  --  ----   1\r\n"
                   "4B  K      1.04 ms   CTS  DSR  --  ----   2\r\n"
                   "Klawiatura:\r\n"
                   "31  1     40.00 ms   CTS  DSR  --  ----   1\r\n"
                   "Kasa:\r\n"
                   "20         5.00 ms   CTS  DSR  --  ----   1\r\n");
  Linesim sim;
  // The first gap, 1.5 s, is cut to 100 ms; the others stay.
  linesim_start(&sim, {"--count", "2", "--listing", "FALDOVA.log", "--max-gap", "100", "--wait-open"});
  linesim_wait_ready(&sim);
  ASSERT_EQ(sim.devices.size(), 2u);
  const int kasa = open_device(sim.devices[0]);
  const int64_t opened_ns = now_ns();
  const int komp = open_device(sim.devices[1]);
  ASSERT_GE(kasa, 0);
  ASSERT_GE(komp, 0);

  const std::vector<Arrival> arrivals = read_arrivals({kasa, komp}, 5);
  ASSERT_EQ(arrivals.size(), 5u);
  EXPECT_EQ(bytes_of_line(arrivals, 0), "A\r ");
  EXPECT_EQ(bytes_of_line(arrivals, 1), "OK");
  // The last Kasa byte comes after every gap of the listing: 100 + 0.83 + 20 + 30 + 1.04 + 40 + 5 ms.
  EXPECT_GE(arrivals.back().at_ns - opened_ns, 196870000);
  linesim_wait_line(&sim, "played");
  close(kasa);
  close(komp);
  std::string rest;
  EXPECT_EQ(linesim_finish(&sim, &rest), 0);
  EXPECT_EQ(result_of(rest, 1).written, 3u) << rest;
  EXPECT_EQ(result_of(rest, 2).written, 2u) << rest;
}

// Bad scripts and listings are refused with the file and line named, before any line is made.
TEST_F(LinesimTest, BadInputIsRefusedWithItsLine) {
  const std::string title = "################# LISTING CZASOWY ##################################\r\n";
  struct Case {
    const char* option;
    std::string text;
    const char* where;
  } cases[] = {
      {"--script", "0 1 41\n10 3 42\n", "input:2:"},  // only two lines are made
      {"--script", "10 1 4\n", "input:1:"},           // half a byte
      {"--script", "-5 1 41\n", "input:1:"},
      {"--script", "abc\n", "input:1:"},
      {"--listing", "baud=9600 data=8 parity=N stop=1\r\n", "input:1:"},                     // no time listing
      {"--listing", title + "41  A      1.00 ms   CTS  DSR  --  ----   1\r\n", "input:2:"},  // no header
      {"--listing", title + "Kasa:\r\nXY  A      1.00 ms   CTS  DSR  --  ----   1\r\n", "input:3:"},
      {"--listing", title + "Kasa:\r\n41  A      1.00 h    CTS  DSR  --  ----   1\r\n", "input:3:"},
      {"--listing", title + "Kasa:\r\n41  A\r\n", "input:3:"},
  };
  for (const Case& c : cases) {
    write_file_bytes("input", c.text);
    const std::string command = std::string(LINESIM_PATH) + " --count 2 " + c.option + " input 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, p) != nullptr) output += chunk;
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.text;
    EXPECT_NE(output.find(c.where), std::string::npos) << c.text << "\n" << output;
    EXPECT_EQ(output.find("ready"), std::string::npos) << output;
  }
}

// A device end that is open but never read: the pty takes its 12 to 15 KB and the rest is refused, counted,
// and not retried; what was taken is the start of the pattern. With no device end open everything is refused.
TEST_F(LinesimTest, RefusedBytesAreCounted) {
  Linesim sim;
  linesim_start(&sim, {"--count", "1", "--rate", "10000000", "--bytes", "200000", "--wait-open"});
  linesim_wait_ready(&sim);
  ASSERT_EQ(sim.devices.size(), 1u);
  const int device = open_device(sim.devices[0]);
  ASSERT_GE(device, 0);
  linesim_wait_line(&sim, "played");
  std::string taken;
  const std::vector<Arrival> arrivals = read_arrivals({device}, 4096);
  for (const Arrival& a : arrivals) taken.push_back(static_cast<char>(a.byte));
  close(device);
  std::string rest;
  EXPECT_EQ(linesim_finish(&sim, &rest), 0);
  const LineResult r = result_of(rest, 1);
  ASSERT_TRUE(r.found) << rest;
  EXPECT_EQ(r.offered, 200000u);
  EXPECT_EQ(r.written + r.refused, r.offered);
  EXPECT_GT(r.refused, 100000u);
  EXPECT_GE(r.written, taken.size());
  ASSERT_GE(taken.size(), 4096u);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<uint8_t>(taken[i]), i & 0xFF) << "byte " << i;

  Linesim unopened;
  linesim_start(&unopened, {"--count", "1", "--rate", "100000", "--bytes", "5000"});
  linesim_wait_ready(&unopened);
  std::string unopened_rest;
  EXPECT_EQ(linesim_finish(&unopened, &unopened_rest), 0);
  const LineResult u = result_of(unopened_rest, 1);
  EXPECT_EQ(u.offered, 5000u) << unopened_rest;
  EXPECT_EQ(u.refused, 5000u) << unopened_rest;
}

// Numbered lines in a folder of linesim's own: the links lead to the device ends, what a device end sends is
// saved and counted, and SIGTERM removes the links and the folder and still reports.
TEST_F(LinesimTest, FolderLinesCaptureWhatIsSentAndAreRemovedOnSigterm) {
  Linesim sim;
  linesim_start(
      &sim, {"--folder", "lines", "--count", "2", "--hold", "--capture-out", "2=sent.bin", "--report", "report.txt"});
  linesim_wait_ready(&sim);
  ASSERT_EQ(sim.devices.size(), 2u);
  char target[256] = {};
  ASSERT_GT(readlink("lines/COM2", target, sizeof target - 1), 0);
  EXPECT_EQ(sim.devices[1], target);
  const int device = open_device("lines/COM2");
  ASSERT_GE(device, 0);
  ASSERT_EQ(write(device, "\x55\x00\xAA", 3), 3);
  const int64_t deadline = now_ns() + int64_t{kDeadlineMs} * 1000000;
  while (read_file_bytes("sent.bin").size() < 3 && now_ns() < deadline) usleep(1000);
  EXPECT_EQ(read_file_bytes("sent.bin"), std::string("\x55\x00\xAA", 3));

  kill(sim.pid, SIGTERM);
  std::string rest;
  EXPECT_EQ(linesim_finish(&sim, &rest), 0);
  close(device);
  EXPECT_EQ(result_of(rest, 2).received, 3u) << rest;
  EXPECT_EQ(result_of(rest, 1).received, 0u) << rest;
  EXPECT_EQ(read_file_bytes("report.txt"), rest.substr(rest.find("result line=1")));
  struct stat st;
  EXPECT_NE(lstat("lines", &st), 0) << "the folder is left behind";
}

// A stale link is replaced; a path that is not a link is left alone, and the lines already made are undone.
TEST_F(LinesimTest, LinksReplaceOnlyLinks) {
  ASSERT_EQ(symlink("/nonexistent/stale", "kasa"), 0);
  write_file_bytes("komp", "keep me");
  Linesim refused;
  linesim_start(&refused, {"--link", "kasa", "--link", "komp", "--hold"});
  std::string rest;
  EXPECT_EQ(linesim_finish(&refused, &rest), 1);
  EXPECT_EQ(rest.find("ready"), std::string::npos) << rest;
  EXPECT_EQ(read_file_bytes("komp"), "keep me");
  struct stat st;
  EXPECT_NE(lstat("kasa", &st), 0) << "the first line's link is left behind";

  ASSERT_EQ(symlink("/nonexistent/stale", "kasa"), 0);
  Linesim sim;
  linesim_start(&sim, {"--link", "kasa", "--hold"});
  linesim_wait_ready(&sim);
  char target[256] = {};
  ASSERT_GT(readlink("kasa", target, sizeof target - 1), 0);
  EXPECT_EQ(sim.devices[0], target);
  kill(sim.pid, SIGINT);
  std::string sim_rest;
  EXPECT_EQ(linesim_finish(&sim, &sim_rest), 0);
  EXPECT_NE(lstat("kasa", &st), 0);
}

}  // namespace
