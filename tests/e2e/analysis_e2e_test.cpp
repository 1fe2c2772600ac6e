// The built program's options on a listing of a made exchange, written by the listing's own writer: the
// response times against figures worked out by hand, the histograms as XML, the pcapng as tshark reads it,
// the CSV read back, and the usage and its errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/listing.h"
#include "support/store_listing.h"
#include "support/capture_records.h"
#include "support/program_run.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace {

struct Ran {
  int status;
  std::string out, err;
};

// Runs the program (or a tool found on the PATH, through the shell) with its output in files.
Ran run(const std::vector<std::string>& args) {
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = program_start(args, out, err);
  close(out);
  close(err);
  const int status = pid > 0 ? program_wait_exit(pid, std::chrono::seconds(120)) : -1;
  return {status, read_file_bytes("stdout.txt"), read_file_bytes("stderr.txt")};
}
Ran shell(const std::string& command) { return run({"/bin/sh", "-c", command}); }

// `us` since 1970 in ISO 8601, UTC, to the microsecond, as the C library writes it.
std::string utc_text(int64_t us) {
  const std::time_t seconds = us / 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1000000));
  return text;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

// The exchange, 9600 8N1 (a message ends at a gap over 3.65 ms): each record with its time since the one
// before, all in whole hundredths of a millisecond so that the listing holds them exactly.
struct Made {
  int32_t kind;
  char value;
  int64_t elapsed_us;
};
const std::vector<Made> kExchange = {
    {KompByte, 'A', 1500000}, {KompByte, 'B', 1000}, {KompModem, 0, 300},  {KompByte, 'C', 700},
    {KasaByte, 'x', 10000},   // Komputer -> Kasa 10 ms
    {KasaByte, 'y', 3640},    // under the threshold: the same message
    {KompByte, 'D', 5000},    // Kasa -> Komputer 5 ms
    {KompByte, 'E', 50000},   // a new message of the same side
    {KlawByte, 'k', 2000},    // typed: no port's message
    {KasaByte, 'z', 18000},   // Komputer -> Kasa 70 ms from D, 20 ms from E
    {KompByte, 'F', 15000},   // Kasa -> Komputer 15 ms
    {KasaByte, 'w', 30000},   // Komputer -> Kasa 30 ms
    {KasaByte, 'v', 3660},    // over the threshold: a new message
    {KompByte, 'G', 2000},    // Kasa -> Komputer 5.66 ms from w, 2 ms from v
    {KasaByte, 'u', 40000},   // Komputer -> Kasa 40 ms
};

class AnalysisProgram : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
    std::vector<CaptureRecord> records;
    for (const Made& m : kExchange) {
      const uint8_t status = kind_is_modem(m.kind) ? kModemCts : kModemCts | kModemDsr;
      records.push_back({m.kind, static_cast<uint8_t>(m.value), status, m.elapsed_us});
    }
    capture_store_set(records);
    store_listing_write();
    std::filesystem::rename("FALDOVA.tmp", "exchange.log");
  }
};

TEST_F(AnalysisProgram, ResponseTimesAsWorkedOutByHand) {
  const Ran r = run({KASAMON_PROGRAM, "--times", "exchange.log", "plot.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split(r.out, '\n');
  ASSERT_GE(lines.size(), 11u) << r.out;
  // Komputer -> Kasa: 10, 20, 30, 40, 70 ms; the 95th percentile at rank 3.8: 40 + 0.8 x 30.
  EXPECT_EQ(lines[1], "Komputer -> Kasa: n=5 median=30.00 ms p95=64.00 ms max=70.00 ms");
  // Kasa -> Komputer: 2, 5, 5.66, 15 ms; the median halfway between 5 and 5.66, the 95th percentile at rank
  // 2.85: 5.66 + 0.85 x 9.34.
  EXPECT_EQ(lines[2], "Kasa -> Komputer: n=4 median=5.33 ms p95=13.60 ms max=15.00 ms");
  EXPECT_EQ(lines[3], "Slowest responses:");
  // The slowest: from D (record 7) to z (record 10); the time listing's lines as the file numbers them.
  ASSERT_EQ(lines.size(), 13u) << r.out;
  EXPECT_EQ(lines[4], "     70.00 ms  Komputer -> Kasa  record 7 (line 34) to record 10 (line 39)");
  EXPECT_EQ(lines[5], "     40.00 ms  Komputer -> Kasa  record 14 (line 46) to record 15 (line 48)");
  EXPECT_EQ(lines[10], "      5.66 ms  Kasa -> Komputer  record 12 (line 43) to record 14 (line 46)");
  EXPECT_EQ(lines[12], "      2.00 ms  Kasa -> Komputer  record 13 (line 44) to record 14 (line 46)");

  // The histograms: an XML document with a panel for each direction and its axes labelled.
  const Ran xml = shell(
      "python3 -c 'import xml.etree.ElementTree as E; t = E.parse(\"plot.svg\").getroot(); "
      "n = \"{http://www.w3.org/2000/svg}\"; texts = [x.text for x in t.iter(n + \"text\")]; "
      "print(t.tag == n + \"svg\", texts.count(\"response time (ms)\"), texts.count(\"responses\"), "
      "[x for x in texts if \"->\" in x])'");
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_EQ(xml.out, "True 2 2 ['Komputer -> Kasa: 5 responses', 'Kasa -> Komputer: 4 responses']\n");
}

TEST_F(AnalysisProgram, IdleThresholdGivenOnTheCommandLine) {
  // At 60 ms, D and E are one message, and so are w and v: one response each.
  const Ran r = run({KASAMON_PROGRAM, "--idle-ms", "60", "--times", "exchange.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Komputer -> Kasa: n=4 median=25.00 ms p95=38.50 ms max=40.00 ms"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Kasa -> Komputer: n=3 median=5.00 ms p95=14.00 ms max=15.00 ms"), std::string::npos)
      << r.out;
}

TEST_F(AnalysisProgram, PcapngReadsBackInTsharkPerPortWithItsTimes) {
  const Ran r = run({KASAMON_PROGRAM, "--export", "exchange.log", "exchange.pcapng"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Ran t = shell(
      "tshark -r exchange.pcapng -T fields -E separator=, -e frame.interface_name -e frame.time_epoch -e data.data "
      "-e frame.comment 2>/dev/null");
  ASSERT_EQ(t.status, 0) << t.err;
  // A frame a message, as the threshold cuts them; the time of its first byte.
  struct Frame {
    const char* port;
    const char* bytes;
    int64_t t_us;  // since the listing's first record
  };
  const Frame want[] = {{"Komputer", "ABC", 0},          {"Kasa", "xy", 12000},       {"Komputer", "D", 20640},
                        {"Komputer", "E", 70640},        {"Klawiatura", "k", 72640},  {"Kasa", "z", 90640},
                        {"Komputer", "F", 105640},       {"Kasa", "w", 135640},       {"Kasa", "v", 139300},
                        {"Komputer", "G", 141300},       {"Kasa", "u", 181300}};
  const std::vector<std::string> frames = split(t.out, '\n');
  ASSERT_EQ(frames.size(), std::size(want)) << t.out;
  double first = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i]);
    const std::vector<std::string> f = split(frames[i], ',');
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], want[i].port);
    std::string hex;
    for (const char* c = want[i].bytes; *c != '\0'; ++c) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*c));
      hex += pair;
    }
    EXPECT_EQ(f[2], hex);
    const double epoch = std::strtod(f[1].c_str(), nullptr);
    if (i == 0) first = epoch;
    EXPECT_NEAR((epoch - first) * 1e6, static_cast<double>(want[i].t_us), 1000.0);
    EXPECT_EQ(f[3].rfind("none checksum none; listing line ", 0), 0u);
  }
  // The last byte was captured when the listing was written: the file's time.
  const auto written = std::filesystem::last_write_time("exchange.log");
  const double written_s =
      std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
  EXPECT_NEAR(first + 0.181300, written_s, 0.001);
}

TEST_F(AnalysisProgram, CsvReadsBackToTheRecords) {
  const Ran r = run({KASAMON_PROGRAM, "--export", "exchange.log", "exchange.CSV"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = split(read_file_bytes("exchange.CSV"), '\n');
  ASSERT_EQ(rows.size(), kExchange.size() + 1);
  EXPECT_EQ(rows[0], "record,time_us,source,kind,value,cts,dsr,cd,ring,line,wall_time");
  // The wall-clock times count back from the listing's file time, the time of its last record.
  const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time("exchange.log"));
  const int64_t end_us =
      std::chrono::duration_cast<std::chrono::microseconds>(written.time_since_epoch()).count();
  int64_t length_us = 0;
  for (const Made& m : kExchange) length_us += m.elapsed_us;
  const std::map<int32_t, std::string> names = {
      {KasaByte, "Kasa"}, {KompByte, "Komputer"}, {KlawByte, "Klawiatura"}, {KompModem, "Komputer"}};
  int64_t t = 0;
  for (size_t i = 0; i < kExchange.size(); ++i) {
    SCOPED_TRACE(rows[i + 1]);
    const std::vector<std::string> f = split(rows[i + 1], ',');
    ASSERT_EQ(f.size(), 11u);
    const Made& m = kExchange[i];
    t += m.elapsed_us;
    EXPECT_EQ(std::stoul(f[0]), i + 1);
    EXPECT_EQ(std::stoll(f[1]), t);
    EXPECT_EQ(f[10], utc_text(end_us - length_us + t));
    EXPECT_EQ(f[2], names.at(m.kind));
    if (kind_is_modem(m.kind)) {
      EXPECT_EQ(f[3], "modem");
      EXPECT_EQ(f[4], "CTS --- -- ----");
      EXPECT_EQ(f[5] + f[6] + f[7] + f[8], "1000");
    } else {
      EXPECT_EQ(f[3], "byte");
      EXPECT_EQ(std::stoi(f[4], nullptr, 16), m.value);
      EXPECT_EQ(f[5] + f[6] + f[7] + f[8], "1100");
    }
  }
}

TEST_F(AnalysisProgram, UsageAndItsErrors) {
  write_file_bytes("noise.log", std::string("\x01\x02 not a listing\r\n41 42 \r\n", 24));
  std::filesystem::create_directory("folder.log");
  ASSERT_EQ(mkfifo("pipe.log", 0644), 0);  // nobody writes it: opening it to read would wait for ever
  std::filesystem::copy_file("exchange.log", "x.csv");
  const std::string listing = read_file_bytes("exchange.log");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* on_stdout;  // text that standard output holds ("" for nothing)
    const char* on_stderr;
    bool one_line;  // standard error is one line
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage:", "", false},
      {{"--bogus"}, 2, "", "unknown option: --bogus", false},
      {{"--times"}, 2, "", "Usage:", false},
      {{"--export", "exchange.log", "out.txt"}, 2, "", ".pcapng or .csv", false},
      {{"--idle-ms", "soon", "--times", "exchange.log"}, 2, "", "--idle-ms takes", false},
      {{"--messages", "exchange.log", "--protocol", "modbus"}, 2, "", "--protocol takes auto, thermal", false},
      {{"--messages"}, 2, "", "--messages takes a listing", false},
      {{"--headless", "--protocol", "zvt"}, 2, "", "--protocol go with", false},
      {{"--times", "exchange.log", "--jsonl"}, 2, "", "--jsonl goes with --headless and --messages", false},
      {{"--messages", "missing.log"}, 1, "", "missing.log: No such file or directory", true},
      {{"--times", "missing.log"}, 1, "", "missing.log: No such file or directory", true},
      {{"--times", "noise.log"}, 1, "", "noise.log: no time listing", true},
      {{"--times", "exchange.log", "plot.png"}, 2, "", "a file named .svg: plot.png", false},
      {{"--export", "folder.log", "out.csv"}, 1, "", "folder.log: not a regular file", true},
      {{"--export", "pipe.log", "out.csv"}, 1, "", "pipe.log: not a regular file", true},
      {{"--export", "x.csv", "x.csv"}, 1, "", "x.csv: is the listing itself", true},
      {{"--export", "x.csv", "./x.csv"}, 1, "", "x.csv: is the listing itself", true},
      {{"--export", "exchange.log", "no/such/folder/out.csv"}, 1, "", "out.csv: No such file", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {KASAMON_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Ran r = run(args);
    EXPECT_EQ(r.status, c.status);
    if (*c.on_stdout == '\0') {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(r.out.find(c.on_stdout), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << r.err;
    if (c.one_line) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // Nothing was written: no picture, no export, the listing refused as an output whole.
  EXPECT_FALSE(std::filesystem::exists("plot.png"));
  EXPECT_FALSE(std::filesystem::exists("out.csv"));
  EXPECT_EQ(read_file_bytes("x.csv"), listing);
}

}  // namespace

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The listing's text with its `line` (1 on) put through `change`.
std::string with_line(const std::string& text, int line, std::string (*change)(const std::string&)) {
  std::vector<std::string> lines = split(text, '\n');
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (static_cast<int>(i) + 1 == line ? change(lines[i]) : lines[i]) + "\r\n";
  }
  return out;
}

TEST_F(AnalysisProgram, DamagedListingsAreWarnedOrRefused) {
  const std::string clean = read_file_bytes("exchange.log");
  const Ran clean_times = run({KASAMON_PROGRAM, "--times", "exchange.log"});
  ASSERT_EQ(clean_times.status, 0) << clean_times.err;
  // Line 34 is the time line of record 7, D: without it, 14 records, and D's message gone.
  ASSERT_EQ(split(clean, '\n')[33].substr(0, 5), "44  D");
  std::string mostly_damaged;
  for (const std::string& line : split(clean, '\n')) {
    mostly_damaged += (line.find(" ms   ") != std::string::npos ? line.substr(0, 8) : line) + "\r\n";
  }
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> on_stderr;  // each held by standard error; none: it is empty
    const char* on_stdout;               // held by standard output; null: the clean listing's output
  };
  const std::string edited = with_line(clean, 34, [](const std::string&) { return std::string("44  D   oops"); });
  const std::string counted = with_line(clean, 34, [](const std::string& l) { return l + "123456789012345678901"; });
  const std::string huge_gap = with_line(clean, 34, [](const std::string& l) {
    return replace_all(l, "      5.00 ms", " 999999999999999.99 s ");
  });
  const std::string long_line = with_line(clean, 34, [](const std::string& l) { return l + std::string(257, ' '); });
  const std::string lost_34 = "line 34 of the time listing cannot be read";
  const Case cases[] = {
      {"CR CR LF line ends", replace_all(clean, "\r\n", "\r\r\n"), 0, {}, nullptr},
      {"a time line edited out of its form", edited, 0,
       {"damaged.log: " + lost_34 + "; passed over", "unreadable lines of the time listing passed over: 1"},
       "; 14 records, 10 messages; unreadable lines passed over: 1\n"},
      {"a run count of 22 digits", counted, 0, {lost_34}, "14 records"},
      {"a gap past 64 bits", huge_gap, 0, {lost_34}, "14 records"},
      {"a line of 300 characters", long_line, 0, {lost_34}, "14 records"},
      {"a last line cut short", clean.substr(0, clean.size() - 20), 0, {"line 48 of the time listing cannot be read"},
       "14 records"},
      {"a time listing mostly damaged", mostly_damaged, 1,
       {"damaged.log: ", "lines of its time listing cannot be read", "not a listing to trust"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes("damaged.log", c.text);
    const Ran r = run({KASAMON_PROGRAM, "--times", "damaged.log"});
    EXPECT_EQ(r.status, c.status);
    if (c.on_stderr.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& text : c.on_stderr) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    if (c.on_stdout == nullptr) {
      EXPECT_EQ(r.out, clean_times.out);
    } else {
      EXPECT_NE(r.out.find(c.on_stdout), std::string::npos) << r.out;
    }
    // The export reads it as --times does: a row a record read, none invented, none with a gap it lost.
    const Ran e = run({KASAMON_PROGRAM, "--export", "damaged.log", "damaged.csv"});
    EXPECT_EQ(e.status, c.status);
    if (c.status == 0) {
      const size_t rows = split(read_file_bytes("damaged.csv"), '\n').size();
      EXPECT_EQ(rows, c.on_stdout == nullptr ? kExchange.size() + 1 : kExchange.size());
    }
    std::filesystem::remove("damaged.csv");
  }
}

TEST_F(AnalysisProgram, HistogramKeepsItsBinsWithAnOutlier) {
  // A hundred requests of the computer: 99 answered in 10 to 19 ms, ten in each millisecond, and one after a
  // minute. The bins reach 19 ms; the minute is one bar of its own.
  capture_init();
  std::vector<CaptureRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back({KompByte, 'Q', kModemCts, 100000});
    records.push_back({KasaByte, 'A', kModemCts, i == 99 ? 60000000 : 10000 + (i % 10) * 1000});
  }
  capture_store_set(records);
  store_listing_write();
  std::filesystem::rename("FALDOVA.tmp", "outlier.log");
  const Ran r = run({KASAMON_PROGRAM, "--times", "outlier.log", "outlier.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first panel's bars: those with a height, by colour, and the outlier bar's label.
  const Ran bars = shell(
      "python3 -c 'import xml.etree.ElementTree as E; t = E.parse(\"outlier.svg\").getroot(); "
      "n = \"{http://www.w3.org/2000/svg}\"; "
      "r = [x.get(\"fill\") for x in t.iter(n + \"rect\") if x.get(\"fill\") != \"white\" "
      "and float(x.get(\"y\")) < 320 and float(x.get(\"height\")) > 0]; "
      "print(r.count(\"steelblue\"), r.count(\"indianred\"), "
      "[x.text for x in t.iter(n + \"text\") if \" over \" in x.text])'");
  ASSERT_EQ(bars.status, 0) << bars.err;
  EXPECT_EQ(bars.out, "10 1 ['1 over 19.5 ms (to 60000 ms)']\n");
}

TEST_F(AnalysisProgram, LongMessageGoesInFramesEveryReaderTakes) {
  // One message of 300,000 bytes of Kasa with no idle gap, then a byte of Komputer. The bytes (0x30 to 0x6F)
  // are none that opens a frame or is a control byte, which would begin messages of their own.
  capture_init();
  std::vector<CaptureRecord> records;
  std::string kasa;
  for (int i = 0; i < 300000; ++i) {
    kasa.push_back(static_cast<char>(0x30 + i % 64));
    records.push_back({KasaByte, static_cast<uint8_t>(0x30 + i % 64), kModemCts, 100});
  }
  records.push_back({KompByte, 'K', kModemCts, 100});
  capture_store_set(records);
  store_listing_write();
  std::filesystem::rename("FALDOVA.tmp", "long.log");
  const Ran r = run({KASAMON_PROGRAM, "--export", "long.log", "long.pcapng"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Ran t = shell("tshark -r long.pcapng -T fields -E separator=, -e frame.interface_name -e data.data "
                      "-e frame.comment");
  ASSERT_EQ(t.status, 0) << t.err;
  const std::vector<std::string> frames = split(t.out, '\n');
  ASSERT_EQ(frames.size(), 6u) << t.err;
  std::string hex;
  for (size_t i = 0; i < 5; ++i) {
    const std::vector<std::string> f = split(frames[i], ',');
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[0], "Kasa");
    hex += f[1];
    EXPECT_NE(f[2].find("(part " + std::to_string(i + 1) + " of 5 of a message of 300000 bytes)"), std::string::npos)
        << f[2];
  }
  std::string want;
  for (char c : kasa) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    want += pair;
  }
  EXPECT_TRUE(hex == want) << "the frames' bytes differ from the message's";
  EXPECT_EQ(frames[5].substr(0, 12), "Komputer,4b,");
}

}  // namespace
