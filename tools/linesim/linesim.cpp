// linesim: virtual serial lines for the monitor, and traffic played on them.
//
// Each line is a pty pair. The monitor opens the device end (the pty's slave, reached through a link name of
// the operator's choosing); linesim holds the far end (the master), writes on it what the register or the
// computer would send, and reads what the monitor sends. One thread paces everything against absolute
// deadlines on the monotonic clock, so late wake-ups never add up to drift.
//
// A line delivers only while its device end is open, and only as much as the pty takes: a byte offered while
// nobody has the device open, or after the pty's 12 to 15 KB in flight have filled (the write gets EAGAIN), is
// refused and counted, as a real line would have lost it. Nothing is retried.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

const char kUsage[] =
    "usage: linesim LINES [TRAFFIC] [OPTIONS]\n"
    "\n"
    "Makes virtual serial lines (pty pairs) and plays traffic on their far ends. Prints \"line N DEVICE [LINK]\"\n"
    "for each line and then \"ready\" once the lines exist, \"played\" once the traffic is played (then for\n"
    "each line \"written line=N bytes=B\", what the line took), and at the end one line per line:\n"
    "  result line=N offered=B written=B refused=B received=B\n"
    "offered = written + refused: a byte is refused when the device end is not open or the pty holds no more\n"
    "(about 12-15 KB in flight), as a real line would have lost it.\n"
    "\n"
    "Lines (one of):\n"
    "  --link PATH           one line per --link, in order; PATH becomes a symbolic link to the device end\n"
    "                        (an existing link there is replaced; any other file is left alone and refused)\n"
    "  --folder DIR --count N\n"
    "                        N lines with links DIR/COM1 .. DIR/COMN (DIR is made if missing)\n"
    "  --count N             N lines without links (open the printed device paths)\n"
    "\n"
    "Traffic (at most one):\n"
    "  --rate BYTES_PER_S    a byte pattern on every line at this rate, in writes of 1 ms of bytes (4 KB at\n"
    "                        most, so that a pty's 12-15 KB hold several),\n"
    "                        with --duration SECONDS or --bytes N per line (else until stopped)\n"
    "    --pattern HEX       the bytes repeated (default 00 01 .. FF)\n"
    "  --script FILE         a timed script, one event a line:  DELAY_US LINE HEX...\n"
    "                        DELAY_US: microseconds after the previous event (the first: after the start);\n"
    "                        LINE: 1..number of lines; HEX: bytes as hex pairs, spaced or not (\"41 42\" or\n"
    "                        \"4142\"). Blank lines and lines starting with '#' are skipped.\n"
    "  --listing FILE        the time listing of a saved monitor listing played as live traffic: the Kasa\n"
    "                        group's bytes on line 1, the Komputer group's on line 2, each after its recorded\n"
    "                        gap; keyboard bytes and modem changes are not sent but keep their gaps\n"
    "    --max-gap MS        shorten any longer recorded gap to MS milliseconds\n"
    "  --loop                play the script or listing again and again\n"
    "\n"
    "Options:\n"
    "  --wait-open           start the traffic once every device end is open\n"
    "  --hold                keep the lines after the traffic (or with no traffic) until SIGINT or SIGTERM;\n"
    "                        without it linesim ends once the traffic is played and every device end is closed\n"
    "  --capture-out N=FILE  save the bytes the monitor sends on line N to FILE, as they arrive\n"
    "  --print-received      print \"received N HEX...\" for the bytes the monitor sends\n"
    "  --report FILE         also write the result lines to FILE\n"
    "  --help                this text\n"
    "\n"
    "SIGINT or SIGTERM ends linesim at once: links are removed and the result lines printed.\n"
    "Exit status: 0 done, 1 a line could not be made or driven, 2 bad arguments or input.\n";

struct Line {
  int master = -1;
  std::string device;  // the pty slave's path
  std::string link;    // the link made to it; empty for none
  int capture = -1;    // where the bytes the monitor sends are saved; -1 for nowhere
  bool device_open = false;
  uint64_t offered = 0;
  uint64_t written = 0;
  uint64_t refused = 0;
  uint64_t received = 0;
};

// One step of a script or listing: at `at_ns` after the start of a pass, `bytes` on line `line` (0-based;
// -1 for a step that only takes time).
struct Event {
  int64_t at_ns;
  int line;
  std::string bytes;
};

struct Options {
  std::vector<std::string> links;
  std::string folder;
  int count = 0;
  double rate = 0;
  double duration_s = -1;
  int64_t total_bytes = -1;
  std::string pattern;
  std::string script;
  std::string listing;
  int64_t max_gap_ns = -1;
  bool loop = false;
  bool wait_open = false;
  bool hold = false;
  bool print_received = false;
  std::vector<std::pair<int, std::string>> captures;
  std::string report;
};

// How long before a script's or listing's event the wait ends and the clock is watched instead.
constexpr int64_t kSpinNs = 150000;

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "linesim: %s\n(linesim --help tells the arguments)\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void input_error(const std::string& file, size_t line_number, const std::string& message) {
  std::fprintf(stderr, "linesim: %s:%zu: %s\n", file.c_str(), line_number, message.c_str());
  std::exit(2);
}

// [SECTION] arguments

double number_argument(const char* option, const char* text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(value >= low && value <= high)) {
    usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                ", not \"" + text + "\"");
  }
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the bytes of hex pairs, spaces allowed between pairs, to `out`; false on anything else.
bool parse_hex(const char* text, std::string* out) {
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ' || *p == '\t') {
      ++p;
      continue;
    }
    const int high = hex_digit(p[0]);
    const int low = high < 0 ? -1 : hex_digit(p[1]);
    if (low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    p += 2;
  }
  return true;
}

Options parse_arguments(int argc, char** argv) {
  Options o;
  bool traffic_given = false;
  auto traffic = [&](const char* option) {
    if (traffic_given) usage_error(std::string("give one traffic at most (") + option + " comes after another)");
    traffic_given = true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    const bool flag = arg == "--loop" || arg == "--wait-open" || arg == "--hold" || arg == "--print-received";
    if (flag) {
      if (arg == "--loop") o.loop = true;
      if (arg == "--wait-open") o.wait_open = true;
      if (arg == "--hold") o.hold = true;
      if (arg == "--print-received") o.print_received = true;
      continue;
    }
    if (i + 1 >= argc) usage_error(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg);
    const char* value = argv[++i];
    if (arg == "--link") {
      o.links.push_back(value);
    } else if (arg == "--folder") {
      o.folder = value;
    } else if (arg == "--count") {
      o.count = static_cast<int>(number_argument("--count", value, 1, 64));
    } else if (arg == "--rate") {
      traffic("--rate");
      o.rate = number_argument("--rate", value, 1, 1e9);
    } else if (arg == "--duration") {
      o.duration_s = number_argument("--duration", value, 0, 1e6);
    } else if (arg == "--bytes") {
      o.total_bytes = static_cast<int64_t>(number_argument("--bytes", value, 0, 1e15));
    } else if (arg == "--pattern") {
      o.pattern.clear();
      if (!parse_hex(value, &o.pattern) || o.pattern.empty()) usage_error("--pattern takes hex pairs");
    } else if (arg == "--script") {
      traffic("--script");
      o.script = value;
    } else if (arg == "--listing") {
      traffic("--listing");
      o.listing = value;
    } else if (arg == "--max-gap") {
      o.max_gap_ns = static_cast<int64_t>(number_argument("--max-gap", value, 0, 1e9) * 1e6);
    } else if (arg == "--capture-out") {
      const char* eq = std::strchr(value, '=');
      if (eq == nullptr || eq[1] == '\0') usage_error("--capture-out takes LINE=FILE");
      const double n = number_argument("--capture-out", std::string(value, eq).c_str(), 1, 64);
      o.captures.emplace_back(static_cast<int>(n) - 1, eq + 1);
    } else if (arg == "--report") {
      o.report = value;
    } else {
      usage_error("unknown argument " + arg);
    }
  }
  if (!o.links.empty() && (!o.folder.empty() || o.count != 0))
    usage_error("--link goes with neither --folder nor --count");
  if (!o.folder.empty() && o.count == 0) usage_error("--folder needs --count");
  if (o.links.empty() && o.count == 0) usage_error("no lines: give --link, --folder with --count, or --count");
  const int lines = o.links.empty() ? o.count : static_cast<int>(o.links.size());
  for (const auto& c : o.captures) {
    if (c.first >= lines)
      usage_error("--capture-out names line " + std::to_string(c.first + 1) + ", which is not made");
  }
  if (o.rate == 0 && (o.duration_s >= 0 || o.total_bytes >= 0 || !o.pattern.empty())) {
    usage_error("--duration, --bytes and --pattern go with --rate");
  }
  if (o.duration_s >= 0 && o.total_bytes >= 0) usage_error("give --duration or --bytes, not both");
  if (o.loop && o.script.empty() && o.listing.empty()) usage_error("--loop goes with --script or --listing");
  if (o.max_gap_ns >= 0 && o.listing.empty()) usage_error("--max-gap goes with --listing");
  if (!o.listing.empty() && lines < 2) usage_error("a listing plays on two lines: Kasa on line 1, Komputer on 2");
  if (!traffic_given && !o.hold) usage_error("nothing to play: give --rate, --script, --listing or --hold");
  return o;
}

// [SECTION] scripts and listings

std::vector<std::string> read_text_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage_error("cannot read " + path + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > begin && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(begin, stop - begin));
    begin = end + 1;
  }
  return lines;
}

std::vector<Event> load_script(const std::string& path, int line_count) {
  std::vector<Event> events;
  int64_t at_ns = 0;
  const std::vector<std::string> lines = read_text_lines(path);
  for (size_t n = 0; n < lines.size(); ++n) {
    const char* p = lines[n].c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') continue;
    char* end = nullptr;
    const long long delay_us = std::strtoll(p, &end, 10);
    if (end == p || delay_us < 0 || delay_us > LLONG_MAX / 4000)
      input_error(path, n + 1, "DELAY_US is not a count of microseconds");
    p = end;
    const long line = std::strtol(p, &end, 10);
    if (end == p || line < 1 || line > line_count) {
      input_error(path, n + 1, "LINE is not a line number from 1 to " + std::to_string(line_count));
    }
    Event e{at_ns += delay_us * 1000, static_cast<int>(line) - 1, {}};
    if (!parse_hex(end, &e.bytes) || e.bytes.empty()) input_error(path, n + 1, "the bytes are not hex pairs");
    events.push_back(std::move(e));
  }
  return events;
}

// The time listing: the title line, then groups of a header ("Kasa:", "Komputer:", "Klawiatura:", maybe with
// a count) and time lines. A time line holds the byte's two hex digits at 0 (five spaces for a modem change),
// the elapsed time from position 5 and its unit, "ms" or "s", after it.
std::vector<Event> load_listing(const std::string& path, int64_t max_gap_ns) {
  static const char kTitle[] = "################# LISTING CZASOWY ";
  const std::vector<std::string> lines = read_text_lines(path);
  size_t n = 0;
  while (n < lines.size() && lines[n].rfind(kTitle, 0) != 0) ++n;
  if (n == lines.size()) input_error(path, lines.size(), "no time listing (its title line is missing)");
  std::vector<Event> events;
  int64_t at_ns = 0;
  int side = -2;  // line of the current group; -1 for keyboard bytes; -2 before the first header
  for (++n; n < lines.size(); ++n) {
    const std::string& text = lines[n];
    if (text.empty()) continue;
    if (text.rfind("Kasa:", 0) == 0) {
      side = 0;
      continue;
    }
    if (text.rfind("Komputer:", 0) == 0) {
      side = 1;
      continue;
    }
    if (text.rfind("Klawiatura:", 0) == 0) {
      side = -1;
      continue;
    }
    if (side == -2) input_error(path, n + 1, "a time line before any group header");
    if (text.size() < 18) input_error(path, n + 1, "not a time line");
    const bool modem = text.compare(0, 5, "     ") == 0;
    const int high = hex_digit(text[0]);
    const int low = hex_digit(text[1]);
    if (!modem && (high < 0 || low < 0)) input_error(path, n + 1, "a time line must start with the byte in hex");
    char* end = nullptr;
    const double value = std::strtod(text.c_str() + 5, &end);
    double scale = 0;
    if (std::strncmp(end, " ms", 3) == 0) scale = 1e6;
    if (std::strncmp(end, " s ", 3) == 0) scale = 1e9;
    if (end == text.c_str() + 5 || scale == 0 || !std::isfinite(value)) {
      input_error(path, n + 1, "no elapsed time in ms or s");
    }
    int64_t gap_ns = value <= 0 ? 0 : value * scale >= 1e17 ? INT64_C(100000000000000000) : std::llround(value * scale);
    if (max_gap_ns >= 0 && gap_ns > max_gap_ns) gap_ns = max_gap_ns;
    Event e{at_ns += gap_ns, modem ? -1 : side, {}};
    if (e.line >= 0) e.bytes.push_back(static_cast<char>(high * 16 + low));
    events.push_back(std::move(e));
  }
  return events;
}

// [SECTION] lines

void remove_links(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (l.link.empty()) continue;
    // Only a link that still points to this line's device is ours to remove.
    char target[PATH_MAX];
    const ssize_t n = readlink(l.link.c_str(), target, sizeof target - 1);
    if (n >= 0 && l.device == std::string(target, static_cast<size_t>(n))) unlink(l.link.c_str());
  }
}

// Makes a pty pair in raw mode; the master is non-blocking. The slave is closed again, so that the monitor's
// open is the only one and the master tells when the device end is open.
bool line_make(Line* l) {
  l->master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128];
  if (l->master < 0 || grantpt(l->master) != 0 || unlockpt(l->master) != 0 ||
      ptsname_r(l->master, name, sizeof name) != 0) {
    std::fprintf(stderr, "linesim: cannot make a pty: %s\n", std::strerror(errno));
    return false;
  }
  l->device = name;
  fcntl(l->master, F_SETFL, fcntl(l->master, F_GETFL) | O_NONBLOCK);
  fcntl(l->master, F_SETFD, FD_CLOEXEC);
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    std::fprintf(stderr, "linesim: cannot set up %s: %s\n", name, std::strerror(errno));
    if (slave >= 0) close(slave);
    return false;
  }
  cfmakeraw(&t);  // no echo and no line editing before the monitor sets its own mode
  tcsetattr(slave, TCSANOW, &t);
  close(slave);
  return true;
}

bool link_make(Line* l, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "linesim: %s exists and is not a link; left alone\n", path.c_str());
      return false;
    }
    unlink(path.c_str());
  }
  if (symlink(l->device.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "linesim: cannot make the link %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  l->link = path;
  return true;
}

// Whether somebody holds the device end open: a master reports a hang-up while nobody does.
void line_check_open(Line* l) {
  pollfd p{l->master, POLLIN, 0};
  l->device_open = poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void line_offer(Line* l, const char* bytes, size_t n) {
  l->offered += n;
  line_check_open(l);
  ssize_t written = l->device_open ? write(l->master, bytes, n) : 0;
  if (written < 0) written = 0;  // EAGAIN: the pty is full; EIO: the device end has just closed
  l->written += static_cast<uint64_t>(written);
  l->refused += n - static_cast<size_t>(written);
}

void line_drain(Line* l, int number, bool print) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(l->master, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more now; EIO: the device end is closed
    l->received += static_cast<uint64_t>(n);
    if (l->capture >= 0 && write(l->capture, buffer, static_cast<size_t>(n)) != n) {
      std::fprintf(stderr, "linesim: line %d: the capture file is not written whole\n", number);
    }
    if (print) {
      std::printf("received %d", number);
      for (ssize_t i = 0; i < n; ++i) std::printf(" %02X", static_cast<unsigned char>(buffer[i]));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
}

// [SECTION] traffic

// What is due next and when: the pattern's next write, or the script's or listing's next event.
struct Traffic {
  const Options* options;
  std::vector<Event> events;
  size_t next_event = 0;
  int64_t pass_start_ns = 0;
  std::string pattern_buffer;  // the pattern repeated to cover one write from any phase
  int64_t pattern_chunk = 0;
  int64_t pattern_total = -1;  // bytes per line; -1 for no end
  int64_t pattern_sent = 0;
  int64_t start_ns = 0;
  bool playing = false;
  bool finished = false;
};

int64_t pattern_next_size(const Traffic& t) {
  if (t.pattern_total < 0) return t.pattern_chunk;
  return std::min(t.pattern_chunk, t.pattern_total - t.pattern_sent);
}

// The deadline of the next step; INT64_MAX when nothing is due.
int64_t traffic_due(const Traffic& t) {
  if (!t.playing || t.finished) return INT64_MAX;
  if (!t.events.empty()) return t.pass_start_ns + t.events[t.next_event].at_ns;
  // A pattern write is due when its last byte is.
  return t.start_ns +
         static_cast<int64_t>(static_cast<double>(t.pattern_sent + pattern_next_size(t)) * 1e9 / t.options->rate);
}

void traffic_start(Traffic* t, int64_t now_ns) {
  t->playing = true;
  t->start_ns = t->pass_start_ns = now_ns;
  t->finished = t->options->rate == 0 ? t->events.empty() : t->pattern_total == 0;
}

void traffic_step(Traffic* t, std::vector<Line>* lines) {
  if (t->events.empty()) {
    const int64_t n = pattern_next_size(*t);
    const size_t phase = static_cast<size_t>(t->pattern_sent % static_cast<int64_t>(t->options->pattern.size()));
    for (Line& l : *lines) line_offer(&l, t->pattern_buffer.data() + phase, static_cast<size_t>(n));
    t->pattern_sent += n;
    t->finished = t->pattern_total >= 0 && t->pattern_sent >= t->pattern_total;
    return;
  }
  const Event& e = t->events[t->next_event];
  if (e.line >= 0) line_offer(&(*lines)[static_cast<size_t>(e.line)], e.bytes.data(), e.bytes.size());
  if (++t->next_event < t->events.size()) return;
  t->next_event = 0;
  t->pass_start_ns += t->events.back().at_ns;
  t->finished = !t->options->loop;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_arguments(argc, argv);
  const int line_count = options.links.empty() ? options.count : static_cast<int>(options.links.size());

  Traffic traffic;
  traffic.options = &options;
  if (!options.script.empty()) traffic.events = load_script(options.script, line_count);
  if (!options.listing.empty()) traffic.events = load_listing(options.listing, options.max_gap_ns);
  if (options.loop && (traffic.events.empty() || traffic.events.back().at_ns == 0)) {
    usage_error("--loop needs a script or listing that takes some time");
  }
  if (options.rate > 0) {
    if (options.pattern.empty()) {
      for (int b = 0; b < 256; ++b) options.pattern.push_back(static_cast<char>(b));
    }
    // Writes of 1 ms of bytes, but never more than a third of what a pty holds, so that at high rates a
    // reader that keeps up is never refused for the size of one write.
    traffic.pattern_chunk = std::clamp<int64_t>(static_cast<int64_t>(options.rate / 1000), 1, 4096);
    if (options.total_bytes >= 0) traffic.pattern_total = options.total_bytes;
    if (options.duration_s >= 0) traffic.pattern_total = static_cast<int64_t>(options.rate * options.duration_s);
    while (traffic.pattern_buffer.size() < static_cast<size_t>(traffic.pattern_chunk) + options.pattern.size()) {
      traffic.pattern_buffer += options.pattern;
    }
  }

  // Signals are held back except while waiting, so that a stop is seen at the next wait and never lost.
  sigset_t stop_signals;
  sigset_t wait_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Wake-ups as close to the deadlines as the kernel allows (the default slack is 50 us).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  std::vector<Line> lines(static_cast<size_t>(line_count));
  bool folder_made = false;
  bool ok = true;
  if (!options.folder.empty()) {
    folder_made = mkdir(options.folder.c_str(), 0755) == 0;
    if (!folder_made && errno != EEXIST) {
      std::fprintf(stderr, "linesim: cannot make the folder %s: %s\n", options.folder.c_str(), std::strerror(errno));
      ok = false;
    }
  }
  for (int i = 0; ok && i < line_count; ++i) {
    Line& l = lines[static_cast<size_t>(i)];
    ok = line_make(&l);
    if (ok && !options.links.empty()) ok = link_make(&l, options.links[static_cast<size_t>(i)]);
    if (ok && !options.folder.empty()) ok = link_make(&l, options.folder + "/COM" + std::to_string(i + 1));
  }
  for (const auto& c : options.captures) {
    if (!ok) break;
    Line& l = lines[static_cast<size_t>(c.first)];
    if (l.capture >= 0) close(l.capture);
    l.capture = open(c.second.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (l.capture < 0) {
      std::fprintf(stderr, "linesim: cannot write %s: %s\n", c.second.c_str(), std::strerror(errno));
      ok = false;
    }
  }
  if (ok) {
    for (int i = 0; i < line_count; ++i) {
      const Line& l = lines[static_cast<size_t>(i)];
      std::printf("line %d %s%s%s\n", i + 1, l.device.c_str(), l.link.empty() ? "" : " ", l.link.c_str());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (!options.wait_open) traffic_start(&traffic, platform_clock_counter());
  }

  std::vector<pollfd> polls(lines.size());
  bool played_told = false;
  while (ok && stop_signal == 0) {
    bool all_open = true;
    bool all_closed = true;
    for (Line& l : lines) {
      if (!l.device_open) line_check_open(&l);
      all_open = all_open && l.device_open;
      all_closed = all_closed && !l.device_open;
    }
    if (!traffic.playing && all_open) traffic_start(&traffic, platform_clock_counter());
    if (traffic.finished && !options.hold && all_closed) break;

    // Wait for the next deadline or a byte from the monitor; a closed device end is looked at every 1 ms,
    // since its master reports a hang-up all the time and cannot be waited on. A script's or listing's
    // event is waited for up to kSpinNs before it, and the rest spun away, since a wake-up from the kernel
    // comes tens of microseconds late by a varying amount, which would blur the gaps.
    const int64_t due_ns = traffic_due(traffic);
    const int64_t early_ns = traffic.events.empty() ? 0 : kSpinNs;
    int64_t wait_ns = due_ns;
    if (wait_ns != INT64_MAX) wait_ns = std::max<int64_t>(0, due_ns - early_ns - platform_clock_counter());
    if (!all_open) wait_ns = std::min<int64_t>(wait_ns, 1000000);
    for (size_t i = 0; i < lines.size(); ++i) polls[i] = {lines[i].device_open ? lines[i].master : -1, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    if (ppoll(polls.data(), polls.size(), wait_ns == INT64_MAX ? nullptr : &timeout, &wait_mask) < 0 &&
        errno != EINTR) {
      std::fprintf(stderr, "linesim: waiting failed: %s\n", std::strerror(errno));
      ok = false;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (polls[i].revents & POLLIN) line_drain(&lines[i], static_cast<int>(i) + 1, options.print_received);
      if (polls[i].revents & (POLLHUP | POLLERR)) lines[i].device_open = false;
    }
    int64_t now_ns = platform_clock_counter();
    if (early_ns > 0 && due_ns - now_ns <= early_ns) {
      while (now_ns < due_ns) now_ns = platform_clock_counter();
    }
    while (traffic_due(traffic) <= now_ns) traffic_step(&traffic, &lines);
    if (traffic.finished && !played_told && (options.rate > 0 || !traffic.events.empty())) {
      std::printf("played\n");
      for (size_t i = 0; i < lines.size(); ++i) {
        std::printf("written line=%zu bytes=%llu\n", i + 1, static_cast<unsigned long long>(lines[i].written));
      }
      std::fflush(stdout);
      played_told = true;
    }
  }

  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].master >= 0 && lines[i].device_open)
      line_drain(&lines[i], static_cast<int>(i) + 1, options.print_received);
  }
  remove_links(lines);
  if (folder_made) rmdir(options.folder.c_str());  // only when it was made here and is empty again
  std::string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    char text[200];
    std::snprintf(text, sizeof text, "result line=%zu offered=%llu written=%llu refused=%llu received=%llu\n", i + 1,
                  static_cast<unsigned long long>(l.offered), static_cast<unsigned long long>(l.written),
                  static_cast<unsigned long long>(l.refused), static_cast<unsigned long long>(l.received));
    result += text;
    if (l.master >= 0) close(l.master);
    if (l.capture >= 0) close(l.capture);
  }
  if (ok) {
    std::fputs(result.c_str(), stdout);
    std::fflush(stdout);
    if (!options.report.empty()) {
      std::ofstream report(options.report, std::ios::binary | std::ios::trunc);
      report << result;
      if (!report.flush()) std::fprintf(stderr, "linesim: cannot write %s\n", options.report.c_str());
    }
  }
  return ok ? 0 : 1;
}
