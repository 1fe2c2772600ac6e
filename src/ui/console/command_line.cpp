/*
 * Turns the program's arguments into one run and its exit status. The whole command line is parsed
 * and checked first, and file name endings are checked before a listing is read, so a wrong
 * command line reads and writes no file. The listing commands then share a path: the listing is
 * read, a gap threshold is settled where messages are needed, the records are cut into messages,
 * and the command prints or exports them. Results go to standard output and complaints to standard
 * error, so piped output stays parseable. The listing commands end with 0 when done, 1 when the
 * work failed and 2 for wrong usage.
 */
#include "ui/console/command_line.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "ui/console/headless.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  kasamon                              the monitor's window (settings in setup.dat of this folder)\n"
    "  kasamon --headless [--jsonl]         capture without a window: the screen's lines on standard output,\n"
    "                                       or with --jsonl a JSON object a line for each record\n"
    "  kasamon --export LISTING FILE        the listing as FILE.pcapng (Wireshark) or FILE.csv\n"
    "  kasamon --times LISTING [PLOT.svg]   response times between the two ports, per command too, and\n"
    "                                       their histograms\n"
    "  kasamon --messages LISTING [--jsonl] each side's messages: family, command, check value; a summary\n"
    "                                       (with --jsonl a JSON object a line for each message)\n"
    "  kasamon --help                       this text\n"
    "Options of --export, --times and --messages:\n"
    "  --idle-ms N   a gap over N ms between two bytes of one side ends a message that no protocol frames\n"
    "                (default: 3.5 characters at the line speed of the listing's first line)\n"
    "  --protocol P  the protocol the messages are read as: auto (every one, the default), thermal, posnet,\n"
    "                xml, zvt or lrc (control bytes are read in every one)\n";

// For a command line that cannot be run: the reason, then the usage text. `argument` is appended
// directly to `what`, so a `what` that takes one ends in ": "; null leaves it out. Callers return
// the 2 as the exit status, which tells wrong usage from the 1 of failure().
int usage_error(const char* what, const char* argument) {
  if (what != nullptr) std::fprintf(stderr, "kasamon: %s%s\n", what, argument != nullptr ? argument : "");
  std::fputs(kUsage, stderr);
  return 2;
}

int failure(const std::string& reason) {
  std::fprintf(stderr, "kasamon: %s\n", reason.c_str());
  return 1;
}

// Only the letters of `text` are lowered, so `suffix` has to be given in lower case: "OUT.CSV"
// ends with ".csv", but no text would match ".CSV". Just A to Z are folded, whatever the locale.
bool ends_with(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[text.size() - n + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
  }
  return true;
}

// What the arguments said, before it is known whether they fit together. The pointers are those of
// argv, not copies, so the options must not outlive it.
struct Options {
  const char* command = nullptr;  // "--headless", "--export", "--times", "--messages", "--help"
  bool jsonl = false;
  int32_t protocol = MessageAuto;
  // Kept apart from `protocol`, because "--protocol auto" stores the default value and could not
  // otherwise be told from the option being absent.
  bool protocol_given = false;
  std::vector<const char*> files;
  double idle_ms = -1;            // -1: the listing's default
};

// The idle threshold in microseconds: the one given, else the listing's default.
bool idle_threshold(const Options& options, const AnalysisListing& listing, const char* path, int64_t* idle_us) {
  // 0 is a threshold the operator may give, so only a negative value means none was given. The
  // product is rounded: 2.5 ms becomes 2500 microseconds.
  if (options.idle_ms >= 0) {
    *idle_us = std::llround(options.idle_ms * 1000.0);
    return true;
  }
  *idle_us = analysis_default_idle_us(listing.first_line);
  // A negative default means that the first line gave no line speed. `*idle_us` then keeps that
  // negative value, and the caller must stop on false rather than use it.
  if (*idle_us >= 0) return true;
  failure(std::string(path) + ": its first line gives no line speed (\"baud=... data=... parity=... stop=...\"); "
          "give the idle threshold with --idle-ms");
  return false;
}

// Unreadable lines and differing value listings are warnings: the result is still true and the
// work goes on with what was read. False comes only from analysis_read failing, and has been
// reported by then, so callers just return their status.
bool read_listing(const char* path, AnalysisListing& listing) {
  std::string reason;
  if (!analysis_read(path, listing, reason)) {
    failure(reason);
    return false;
  }
  // Each line passed over by its number, the first few; the count says the rest.
  constexpr size_t kLinesNamed = 10;
  const std::vector<int64_t>& unreadable = listing.unreadable_lines;
  // With 25 unreadable lines the first ten are named here, and the message below gives the total
  // of 25.
  for (size_t i = 0; i < unreadable.size() && i < kLinesNamed; ++i) {
    std::fprintf(stderr, "kasamon: %s: line %lld of the time listing cannot be read; passed over (its record and "
                 "its gap are missing from the times after it)\n", path, static_cast<long long>(unreadable[i]));
  }
  if (!unreadable.empty()) {
    std::fprintf(stderr, "kasamon: %s: unreadable lines of the time listing passed over: %zu\n", path,
                 unreadable.size());
  }
  // The index counts from 0 and is negative when the two listings agree; the message counts from
  // 1, so index 0 is shown as record 1.
  if (listing.value_listing_differs_at >= 0) {
    std::fprintf(stderr, "kasamon: %s: the value listing gives other bytes than the time listing from record %lld "
                 "on; the time listing is used\n", path, static_cast<long long>(listing.value_listing_differs_at + 1));
  }
  return true;
}

// The time of the listing's first record in microseconds since 1970: a listing is written when its last
// record has been captured, so its file's time less the capture's length; 0 when the file has no time.
int64_t listing_start_us(const char* path, const AnalysisListing& listing) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return 0;
  // The file clock's epoch is not 1970 on every platform, so its time is converted to the system
  // clock before it is counted.
  const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const int64_t end_us = std::chrono::duration_cast<std::chrono::microseconds>(since_1970).count();
  const int64_t length_us = listing.records.empty() ? 0 : listing.records.back().t_us;
  // A file written at 1,700,000,000,000,000 whose last record is at 5,000,000 starts at
  // 1,699,999,995,000,000. A file time no later than the capture's length gives 0 instead of a
  // time before 1970.
  return end_us > length_us ? end_us - length_us : 0;
}

// Needs exactly two files, which command_line_run has checked. Both tests of the target's name
// come before the listing is read and before anything is written.
int run_export(const Options& options) {
  const char* path = options.files[0];
  const std::string file = options.files[1];
  const bool pcapng = ends_with(file, ".pcapng");
  if (!pcapng && !ends_with(file, ".csv")) {
    return usage_error("the export's format is named by its file's extension, .pcapng or .csv: ", file.c_str());
  }
  // The export never writes over its own listing (the same name, or another name of the same file).
  std::error_code error;
  // This form reports trouble in `error` and returns false, as when the target does not exist yet,
  // which is the usual case; so `error` needs no look. A missing listing is left for read_listing
  // to report.
  if (std::filesystem::equivalent(path, file, error)) {
    return failure(file + ": is the listing itself; the export is written to another file");
  }
  AnalysisListing listing;
  if (!read_listing(path, listing)) return 1;
  std::string reason;
  if (pcapng) {
    // Only this format is made from messages. The CSV is made from the records, so a listing whose
    // first line gives no line speed can be exported to it without --idle-ms.
    int64_t idle_us;
    if (!idle_threshold(options, listing, path, &idle_us)) return 1;
    const std::vector<AnalysisMessage> messages = analysis_messages(listing, options.protocol, idle_us);
    if (!analysis_export_pcapng(file.c_str(), listing, messages, listing_start_us(path, listing), reason)) {
      return failure(reason);
    }
  } else if (!analysis_export_csv(file.c_str(), listing, listing_start_us(path, listing), reason)) {
    return failure(reason);
  }
  return 0;
}

// The listing of the first file and its messages as the options ask; false when it cannot be read or gives
// no idle threshold (standard error says why).
bool read_messages(const Options& options, AnalysisListing& listing, int64_t* idle_us,
                   std::vector<AnalysisMessage>& messages) {
  const char* path = options.files[0];
  // The order matters: the default threshold comes from the first line, which read_listing has to
  // have filled in.
  if (!read_listing(path, listing) || !idle_threshold(options, listing, path, idle_us)) return false;
  messages = analysis_messages(listing, options.protocol, *idle_us);
  return true;
}

int run_times(const Options& options) {
  if (options.files.size() == 2 && !ends_with(options.files[1], ".svg")) {
    return usage_error("the histograms are an SVG picture, a file named .svg: ", options.files[1]);
  }
  AnalysisListing listing;
  int64_t idle_us;
  std::vector<AnalysisMessage> messages;
  if (!read_messages(options, listing, &idle_us, messages)) return 1;
  const std::vector<AnalysisRun> runs = analysis_runs(messages);
  const std::vector<AnalysisResponse> responses = analysis_responses(listing, runs);
  // The number printed as messages is that of the runs made from them, the same runs that the
  // responses are taken from.
  std::printf("Messages end at a gap over %.2f ms; %zu records, %zu messages", static_cast<double>(idle_us) / 1000.0,
              listing.records.size(), runs.size());
  if (!listing.unreadable_lines.empty()) {
    std::printf("; unreadable lines passed over: %zu", listing.unreadable_lines.size());
  }
  std::printf("\n");
  analysis_print_times(stdout, listing, responses);
  analysis_print_command_times(stdout, messages, responses);
  std::string reason;
  // The times are already printed by now, so a picture that cannot be written costs the exit
  // status but not the text.
  if (options.files.size() == 2 && !analysis_write_histograms(options.files[1], responses, reason)) {
    return failure(reason);
  }
  // Output is buffered, so a full disk may show only at this flush; the status then says that the
  // output is incomplete.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_messages(const Options& options) {
  AnalysisListing listing;
  int64_t idle_us;
  std::vector<AnalysisMessage> messages;
  if (!read_messages(options, listing, &idle_us, messages)) return 1;
  std::string text;
  for (const AnalysisMessage& m : messages) {
    if (options.jsonl) {
      analysis_put_message_json(text, listing, m);
    } else {
      analysis_put_message_line(text, listing, m);
    }
    // Text is gathered and written in blocks of about 64 KiB instead of once a message. The test
    // follows a whole message, so a block may run over the limit but does not split one.
    if (text.size() >= 65536) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Printed after the last block, so that it follows the messages. It is plain text, and is left
  // out with --jsonl so that each line stays a JSON object.
  if (!options.jsonl) analysis_print_message_summary(stdout, listing, messages);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Returns kCommandLineWindow when there are no arguments, for the caller to open the window, and
// otherwise the exit status of a run that has finished. Options may stand before or after the
// command and its files, which is why their fit is checked after the loop.
int command_line_run(int argc, char** argv) {
  if (argc <= 1) return kCommandLineWindow;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--headless") == 0 || std::strcmp(a, "--export") == 0 || std::strcmp(a, "--times") == 0 ||
        std::strcmp(a, "--messages") == 0 || std::strcmp(a, "--help") == 0) {
      // The same command given twice is refused too.
      if (options.command != nullptr) return usage_error("one command at a time: ", a);
      options.command = a;
    } else if (std::strcmp(a, "--jsonl") == 0) {
      options.jsonl = true;
    } else if (std::strcmp(a, "--protocol") == 0) {
      if (i + 1 >= argc || !message_protocol_parse(argv[i + 1], &options.protocol)) {
        return usage_error("--protocol takes auto, thermal, posnet, xml, zvt or lrc", nullptr);
      }
      options.protocol_given = true;
      // Steps over the value, which would otherwise be taken for a file on the next round.
      ++i;
    } else if (std::strcmp(a, "--idle-ms") == 0) {
      char* end = nullptr;
      const double ms = i + 1 < argc ? std::strtod(argv[i + 1], &end) : -1;
      // The missing value is tested first, as `end` is still null then. The next two tests refuse
      // text that is no number and text after one, such as "5ms". The range is written as a
      // negation so that "nan", for which both comparisons are false, is refused as well. The
      // upper limit of 1e9 ms is 1e12 microseconds, well within an int64_t.
      if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || !(ms >= 0 && ms <= 1e9)) {
        return usage_error("--idle-ms takes a number of milliseconds", nullptr);
      }
      options.idle_ms = ms;
      ++i;
    } else if (a[0] == '-' && a[1] != '\0') {
      return usage_error("unknown option: ", a);
    } else {
      // A lone "-" and an empty argument end up here as file names too.
      options.files.push_back(a);
    }
  }
  if (options.command == nullptr) return usage_error("no command given", nullptr);
  const bool headless = std::strcmp(options.command, "--headless") == 0;
  const bool messages = std::strcmp(options.command, "--messages") == 0;
  if (options.jsonl && !headless && !messages) return usage_error("--jsonl goes with --headless and --messages", nullptr);
  // Options that would have no effect are refused rather than passed over.
  if ((options.idle_ms >= 0 || options.protocol_given) && (headless || std::strcmp(options.command, "--help") == 0)) {
    return usage_error("--idle-ms and --protocol go with --export, --times and --messages", nullptr);
  }
  if (headless) {
    if (!options.files.empty()) return usage_error("--headless takes no file", nullptr);
    return headless_run(options.jsonl);
  }
  if (std::strcmp(options.command, "--help") == 0) {
    if (!options.files.empty()) return usage_error("--help takes no file", nullptr);
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(options.command, "--export") == 0) {
    // run_export takes files[0] and files[1] without looking at the size, so this count has to be
    // checked here.
    if (options.files.size() != 2) return usage_error("--export takes a listing and the file to write", nullptr);
    return run_export(options);
  }
  if (messages) {
    if (options.files.size() != 1) return usage_error("--messages takes a listing", nullptr);
    return run_messages(options);
  }
  // The other commands have returned above, so what is left is --times.
  if (options.files.empty() || options.files.size() > 2) {
    return usage_error("--times takes a listing and, for the histograms, an .svg file", nullptr);
  }
  return run_times(options);
}
