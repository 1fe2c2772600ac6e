/*
 * Fills the global capture store with known records, writes the listing from it and compares the
 * text line by line, then checks how finished listings move along a chain of files. Data goes from
 * capture_append into capture_store, from there with the global settings through
 * store_listing_write into FALDOVA.tmp, and store_listing_rotate_in then makes that file
 * FALDOVA.log and pushes earlier ones into LOGS. The store and the settings outlive a single
 * write, so a test with several cases empties the store or the folder between them. A write has to
 * come before its rotation. The last test drives the same chain through journal_start and
 * journal_close.
 */
#include "listing/journal.h"
#include "listing/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/text_forms.h"
#include "support/store_listing.h"
#include "support/held_file.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Both titles are spelled out in full because the tests compare whole lines, so a change of one
// '#' in the written listing fails them.
const std::string kValueTitle = "################# LISTING WARTOSCIOWY ##################################";
const std::string kTimeTitle = "################# LISTING CZASOWY ##################################";

// The kind comes first here, while capture_append takes the value first; append swaps them. For a
// modem kind the value is the modem status, so {KasaModem, 0x10} is a change to CTS alone.
struct Event {
  int32_t kind;
  int32_t value;
};

class ListingTest : public TempFolderTest {
 protected:
  // The temporary folder is set up first, as the tests name their files relative to the current
  // folder. The defaults give the first line "baud=9600 data=8 parity=N stop=1" that several tests
  // expect.
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
  }
  static void append(const std::vector<Event>& events) {
    for (const Event& e : events) capture_append(e.value, e.kind);
  }
  // The values run from 'A' to 'Z' and start again, so the 27th byte is 0x41 once more. Each call
  // starts at 'A', whatever was appended before.
  static void append_run(int32_t kind, int count) {
    for (int i = 0; i < count; ++i) capture_append(0x41 + i % 26, kind);
  }
  // The lines of a listing file; every line must end in CR LF and no other CR or LF may occur.
  static std::vector<std::string> lines_of(const fs::path& path) {
    const std::string bytes = read_file_bytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
      // The search is for the pair, so a stray CR or LF stays inside the line cut out and is
      // caught by the check below: "a\r\r\n" gives the line "a\r". An unfinished last line is
      // reported and left out of the result.
      const size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "last line without CR LF";
        break;
      }
      lines.push_back(bytes.substr(start, end - start));
      EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "bare CR or LF in line " << lines.size();
      start = end + 2;
    }
    return lines;
  }
  static std::vector<std::string> write_and_read() {
    fs::remove("FALDOVA.tmp");  // a listing is never written over an existing file
    store_listing_write();
    return lines_of("FALDOVA.tmp");
  }
  // The value listing (between its title and the empty line) and the time listing (after its title).
  static void split(const std::vector<std::string>& lines, std::vector<std::string>& values,
                    std::vector<std::string>& times) {
    size_t i = 2;
    while (i < lines.size() && !lines[i].empty()) values.push_back(lines[i++]);
    ASSERT_LT(i + 1, lines.size());
    ASSERT_EQ(lines[i + 1], kTimeTitle);
    times.assign(lines.begin() + static_cast<long>(i) + 2, lines.end());
  }
  // Picks out the group headers by their source word. A byte row starts with two hex digits and a
  // modem line with spaces, so neither can be taken for a header.
  static std::vector<std::string> headers(const std::vector<std::string>& group) {
    std::vector<std::string> out;
    for (const std::string& l : group)
      if (l.rfind("Kasa:", 0) == 0 || l.rfind("Komputer:", 0) == 0 || l.rfind("Klawiatura:", 0) == 0)
        out.push_back(l);
    return out;
  }
  // The last word of a time line: the run count for a byte, as "1", but "----" for a modem line,
  // which ends in the empty RING column.
  static std::string counted(const std::string& line) { return line.substr(line.rfind(' ') + 1); }
};

// [SECTION] format

TEST_F(ListingTest, WorkedExampleLineByLine) {
  append({{KasaByte, 0x41}, {KasaByte, 0x42}, {KasaByte, 0x43}, {KasaByte, 0x44}, {KasaByte, 0x45},
          {KasaByte, 0x46}, {KasaByte, 0x0D}, {KompByte, 0x4F}, {KompByte, 0x4B}});
  // The times and the status are put into the stored records directly, so the expected text
  // doesn't depend on when the test runs. 1500000 us shows as "1.50 s", 833 us as "0.83 ms", and
  // status 0x30 as CTS and DSR.
  const int64_t elapsed[] = {1500000, 833, 1041, 1041, 1041, 1041, 1041, 2100, 1041};
  for (int i = 0; i < 9; ++i) {
    capture_store.records[i].elapsed_us = elapsed[i];
    capture_store.records[i].modem_status = 0x30;
  }
  const std::vector<std::string> expected = {
      "baud=9600 data=8 parity=N stop=1",
      kValueTitle,
      "Kasa:      7 bytes",
      "41 42 43 44 45 46 0D " + std::string(28, ' ') + "ABCDEF.  ",
      "Komputer:",
      "4F 4B " + std::string(43, ' ') + "OK  ",
      "",
      kTimeTitle,
      "Kasa:      7 bytes",
      "41  A      1.50 s    CTS  DSR  --  ----   1",
      "42  B      0.83 ms   CTS  DSR  --  ----   2",
      "43  C      1.04 ms   CTS  DSR  --  ----   3",
      "44  D      1.04 ms   CTS  DSR  --  ----   4",
      "45  E      1.04 ms   CTS  DSR  --  ----   5",
      "46  F      1.04 ms   CTS  DSR  --  ----   6",
      "0D  .      1.04 ms   CTS  DSR  --  ----   7",
      "Komputer:",
      "4F  O      2.10 ms   CTS  DSR  --  ----   1",
      "4B  K      1.04 ms   CTS  DSR  --  ----   2",
  };
  // These check the expected rows themselves. The characters start at column 49 (16 pairs of three
  // places and a space) and two spaces follow them, so a row of n bytes is 51 + n long: 58 for 7
  // bytes, 53 for 2.
  EXPECT_EQ(expected[3].size(), 58u);
  EXPECT_EQ(expected[5].size(), 53u);
  EXPECT_EQ(write_and_read(), expected);
  EXPECT_TRUE(recorded_messages().empty());
}

// With no records there are no group headers, yet the empty line and the time title are still
// written. The settings are changed after the store is set up and must show, so they are taken
// when the listing is written.
TEST_F(ListingTest, EmptyStoreGivesFourLinesWithTheSettingsOfTheMoment) {
  settings.baud = 115200;
  settings.data_bits = 7;
  settings.parity = 'E';
  settings.stop_bits = 2;
  const std::vector<std::string> expected = {"baud=115200 data=7 parity=E stop=2", kValueTitle, "", kTimeTitle};
  EXPECT_EQ(write_and_read(), expected);
}

TEST_F(ListingTest, RowsHoldUpToSixteenBytesAndHeadersCountFromSix) {
  struct Case {
    int bytes;
    std::string header;
    std::vector<size_t> row_lengths;
  };
  // By the 51 + n rule 5 bytes give 56, 16 give 67, and the 17th byte goes alone into a second row
  // of 52. The count appears in the header from 6 bytes on.
  const Case cases[] = {{5, "Klawiatura:", {56}},
                        {6, "Klawiatura:  6 bytes", {57}},
                        {16, "Klawiatura:  16 bytes", {67}},
                        {17, "Klawiatura:  17 bytes", {67, 52}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    capture_init();
    append_run(KlawByte, c.bytes);
    std::vector<std::string> values, times;
    split(write_and_read(), values, times);
    ASSERT_EQ(values.size(), 1 + c.row_lengths.size());
    EXPECT_EQ(values[0], c.header);
    for (size_t r = 0; r < c.row_lengths.size(); ++r) EXPECT_EQ(values[1 + r].size(), c.row_lengths[r]);
    // One header and one line per byte: the 16-byte limit of a row doesn't split the time listing.
    EXPECT_EQ(times.size(), 1u + c.bytes);
    EXPECT_EQ(times[0], c.header);
  }
}

TEST_F(ListingTest, FullRowShowsDigitsAndRawCharacters) {
  // The bytes stand on both sides of what is shown as '.': 00, 07 to 0A, 0D, 1A, 80 and FF become
  // dots, while their neighbours 01, 06, 1B, 7F, 81 and FE go into the file as they are.
  const uint8_t bytes[] = {0x00, 0x01, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0D,
                           0x1A, 0x1B, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x41};
  for (uint8_t b : bytes) capture_append(b, KompByte);
  std::vector<std::string> values, times;
  split(write_and_read(), values, times);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1], "00 01 06 07 08 09 0A 0D 1A 1B 7F 80 81 FE FF 41  "
                       ".\x01\x06......\x1b\x7f.\x81\xfe.A  ");
}

// [SECTION] groups and runs

TEST_F(ListingTest, ModemRecordSplitsValueGroupsButNotTheTimeGroup) {
  append({{KasaByte, 1}, {KasaByte, 2}, {KasaByte, 3}, {KasaModem, 0x10}, {KasaByte, 4}, {KasaByte, 5}});
  std::vector<std::string> values, times;
  split(write_and_read(), values, times);
  ASSERT_EQ(values.size(), 4u);
  // The whole run has 5 bytes, below the 6 from which a header counts, so both headers are bare.
  // The rows of 54 and 53 characters hold 3 and 2 bytes.
  EXPECT_EQ(values[0], "Kasa:");
  EXPECT_EQ(values[1].substr(0, 9), "01 02 03 ");
  EXPECT_EQ(values[1].size(), 54u);
  EXPECT_EQ(values[2], "Kasa:");
  EXPECT_EQ(values[3].size(), 53u);
  ASSERT_EQ(times.size(), 7u);
  EXPECT_EQ(times[0], "Kasa:");
  EXPECT_EQ(times[4], "           0.00 ms   CTS  ---  --  ----");
  // The modem line stands between the third and fourth byte without a count, and the byte after it
  // goes on with 4.
  const char* counts[] = {"1", "2", "3", "----", "4", "5"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(counted(times[1 + i]), counts[i]) << i;
}

TEST_F(ListingTest, UdpRecordsAreLeftOutAndSplitGroupsButNotTheRunCount) {
  append_run(KompByte, 6);
  append({{UdpByte, 0x55}});
  append_run(KompByte, 6);
  append({{UdpByte, 0x55}});
  std::vector<std::string> values, times;
  split(write_and_read(), values, times);
  // Each header counts 6, not 12, because a UDP record ends the run that a header counts. The
  // count on the time lines does go on across it, from 6 to 7.
  const std::vector<std::string> groups = {"Komputer:  6 bytes", "Komputer:  6 bytes"};
  EXPECT_EQ(headers(values), groups);
  EXPECT_EQ(headers(times), groups);
  ASSERT_EQ(times.size(), 14u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(counted(times[1 + i]), std::to_string(1 + i));
    EXPECT_EQ(counted(times[8 + i]), std::to_string(7 + i));
  }
  // 0x55 is 'U', and neither the bytes 'A' to 'F' nor the header words contain a capital U, so
  // finding one would mean that the UDP byte got in.
  for (const std::string& l : values) EXPECT_EQ(l.find('U'), std::string::npos) << l;
  for (const std::string& l : times) EXPECT_NE(l.substr(0, 2), "55") << l;
}

// A run split into many groups by modem records: every group's header counts the rest of the run, whichever
// port's modem lines split it.
TEST_F(ListingTest, SplitRunsCountTheirRestInEveryGroup) {
  struct Case {
    const char* name;
    int32_t splitter;
    std::vector<std::string> value_headers;
    std::vector<std::string> time_headers;
  };
  // Eight bytes with a modem record between each two make eight value groups whose rests are 8, 7,
  // 6, 5 and so on; from 5 down the header is bare. In the time listing the port's own modem lines
  // stay in its group, while the other port's lines open a group of their own each time.
  const Case cases[] = {
      {"own port's modem", KasaModem,
       {"Kasa:      8 bytes", "Kasa:      7 bytes", "Kasa:      6 bytes", "Kasa:", "Kasa:", "Kasa:", "Kasa:",
        "Kasa:"},
       {"Kasa:      8 bytes"}},
      {"other port's modem", KompModem,
       {"Kasa:      8 bytes", "Kasa:      7 bytes", "Kasa:      6 bytes", "Kasa:", "Kasa:", "Kasa:", "Kasa:",
        "Kasa:"},
       {"Kasa:      8 bytes", "Komputer:", "Kasa:      7 bytes", "Komputer:", "Kasa:      6 bytes", "Komputer:",
        "Kasa:", "Komputer:", "Kasa:", "Komputer:", "Kasa:", "Komputer:", "Kasa:", "Komputer:", "Kasa:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_init();
    for (int i = 0; i < 8; ++i) {
      if (i > 0) capture_append(0x30, c.splitter);
      capture_append(0x41 + i, KasaByte);
    }
    append({{KompByte, 0x4F}});  // ends the run
    std::vector<std::string> values, times;
    split(write_and_read(), values, times);
    std::vector<std::string> value_headers = c.value_headers;
    value_headers.push_back("Komputer:");
    std::vector<std::string> time_headers = c.time_headers;
    time_headers.push_back("Komputer:");
    EXPECT_EQ(headers(values), value_headers);
    EXPECT_EQ(headers(times), time_headers);
    // Record 1 is a modem record: counting from it passes over it and finds the 7 Kasa bytes left.
    // Asked for KompByte, the count meets a Kasa byte first and gives 0.
    EXPECT_EQ(listing_run_length(0, KasaByte), 8);
    EXPECT_EQ(listing_run_length(1, KasaByte), 7);
    EXPECT_EQ(listing_run_length(1, KompByte), 0);
  }
}

TEST_F(ListingTest, TimeListingCountsStartAfreshWhenTheFirstRecordIsSkipped) {
  // The screen and the listing share time_line_run. If the listing kept what it finds there, this
  // Kasa byte would be counted 58. The first record is a UDP one, so the fresh start can't depend
  // on that record being written.
  time_line_run = {KasaByte, 57};  // left by the screen
  append({{UdpByte, 0x55}, {KasaByte, 0x41}});
  const std::vector<std::string> lines = write_and_read();
  EXPECT_EQ(counted(lines.back()), "1");
}

// [SECTION] rotation

class RotationTest : public ListingTest {
 protected:
  // One window close whose listing is told apart by its header's baud.
  static void close_run(uint32_t run) {
    // The store is left as it is, even empty, since a listing without records still has its first
    // line. The baud serves only as a mark: run 7 writes "baud=7".
    settings.baud = run;
    store_listing_write();
    store_listing_rotate_in();
  }
  static std::string header_of(const fs::path& path) {
    const std::vector<std::string> lines = lines_of(path);
    return lines.empty() ? std::string() : lines[0];
  }
  static std::string header_for(uint32_t run) {
    return "baud=" + std::to_string(run) + " data=8 parity=N stop=1";
  }
  static fs::path logs(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "FALDOVA.%03d", number);
    return fs::path("LOGS") / name;
  }
  static size_t entries(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.exists() ? 1 : 0;
    return n;
  }
};

TEST_F(RotationTest, FirstAndSecondClose) {
  append_run(KasaByte, 20);
  store_listing_write();
  const std::string first = read_file_bytes("FALDOVA.tmp");
  store_listing_rotate_in();
  // The first close creates LOGS but has no earlier FALDOVA.log to put there. The second moves the
  // first listing to number 000 with its bytes unchanged.
  EXPECT_TRUE(fs::is_directory("LOGS"));
  EXPECT_EQ(entries("LOGS"), 0u);
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
  EXPECT_EQ(read_file_bytes("FALDOVA.log"), first);

  capture_clear();
  append_run(KompByte, 3);
  store_listing_write();
  const std::string second = read_file_bytes("FALDOVA.tmp");
  store_listing_rotate_in();
  EXPECT_EQ(read_file_bytes(logs(0)), first);
  EXPECT_EQ(read_file_bytes("FALDOVA.log"), second);
  EXPECT_EQ(entries("LOGS"), 1u);
}

// The close's files are named in the program's folder, taken at start, whatever folder a file dialog has
// made current since.
TEST_F(RotationTest, CloseFilesStayInTheProgramsFolderWhateverFolderIsCurrent) {
  write_file_bytes("FALDOVA.log", "latest");
  fs::create_directory("elsewhere");
  fs::current_path("elsewhere");
  append_run(KasaByte, 3);
  settings_save();
  store_listing_write();
  store_listing_rotate_in();
  // Back to the program's folder before the checks, because the names used in them are relative to
  // the current one.
  fs::current_path(folder_);
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
  EXPECT_EQ(read_file_bytes(logs(0)), "latest");
  const std::vector<std::string> listing = lines_of("FALDOVA.log");
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing[0], "baud=9600 data=8 parity=N stop=1");
  EXPECT_TRUE(fs::is_empty("elsewhere"));
}

TEST_F(RotationTest, KeepsThirtyOneEarlierListingsAndDeletesTheOldest) {
  // After 34 closes FALDOVA.log holds run 34 and LOGS/FALDOVA.000 to .030 hold runs 33 down to 3,
  // so runs 1 and 2 are gone.
  for (uint32_t run = 1; run <= 34; ++run) close_run(run);
  EXPECT_EQ(header_of("FALDOVA.log"), header_for(34));
  for (int k = 0; k <= 30; ++k) EXPECT_EQ(header_of(logs(k)), header_for(33 - k)) << k;
  EXPECT_EQ(entries("LOGS"), 31u);
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
}

// Listings before a gap in the chain close it up one step per close; strays in the gap move along.
TEST_F(RotationTest, GapsAndStraysMoveUpOneStep) {
  write_file_bytes("FALDOVA.log", "latest");
  fs::create_directory("LOGS");
  write_file_bytes(logs(0), "zero");
  write_file_bytes(logs(7), "seven");
  // Number 030 is the last place, so its listing is deleted even though lower numbers are free.
  write_file_bytes(logs(30), "oldest");
  close_run(1);
  EXPECT_EQ(header_of("FALDOVA.log"), header_for(1));
  EXPECT_EQ(read_file_bytes(logs(0)), "latest");
  EXPECT_EQ(read_file_bytes(logs(1)), "zero");
  EXPECT_EQ(read_file_bytes(logs(8)), "seven");
  EXPECT_FALSE(fs::exists(logs(30))) << "the oldest leaves";
  EXPECT_EQ(entries("LOGS"), 3u);
}

// The runs of the listings in their reading order: LOGS from the highest number down, FALDOVA.log, then the
// listings waiting to take their place in rising number. Every regular file in the folder must be among them.
std::vector<uint32_t> runs_in_order() {
  std::vector<fs::path> order;
  char name[32];
  // The search goes far past 030, so a listing moved too far up is still read and shows as an
  // error in the order. A name that is missing or is a folder is passed over.
  for (int k = 999; k >= 0; --k) {
    std::snprintf(name, sizeof name, "LOGS/FALDOVA.%03d", k);
    order.emplace_back(name);
  }
  order.emplace_back("FALDOVA.log");
  for (int k = 0; k <= 999; ++k) {
    std::snprintf(name, sizeof name, "FALDOVA-%03d.log", k);
    order.emplace_back(name);
  }
  std::vector<uint32_t> runs;
  size_t listed = 0;
  for (const fs::path& path : order) {
    if (!fs::is_regular_file(path)) continue;
    ++listed;
    const std::string bytes = read_file_bytes(path);
    uint32_t run = 0;
    EXPECT_EQ(std::sscanf(bytes.c_str(), "baud=%u ", &run), 1) << path;
    runs.push_back(run);
  }
  // Counts the files that begin with "baud=" anywhere below the folder, so a listing left under an
  // unexpected name is noticed, while the files used as obstructions don't count.
  size_t listings = 0;
  for (const auto& e : fs::recursive_directory_iterator("."))
    listings += e.is_regular_file() && read_file_bytes(e.path()).rfind("baud=", 0) == 0 ? 1 : 0;
  EXPECT_EQ(listings, listed) << "a listing outside the reading order";
  return runs;
}

// Every run from the oldest kept to `latest`, each once, in order: nothing lost but the oldest.
void expect_whole_run_in_order(uint32_t latest) {
  const std::vector<uint32_t> runs = runs_in_order();
  ASSERT_FALSE(runs.empty());
  std::vector<uint32_t> expected;
  // The expected runs start at the oldest one found, so a gap, a repeat or a swap fails, but how
  // many old runs were dropped isn't checked here; the caller limits that to 32 listings.
  for (uint32_t run = runs.front(); run <= latest; ++run) expected.push_back(run);
  EXPECT_EQ(runs, expected);
}

// A listing that cannot be moved stays where it is, and no newer listing passes it: a new listing that cannot
// take its place waits after FALDOVA.log. Once the obstruction goes, the waiting listings take their places.
TEST_F(RotationTest, ListingThatCannotMoveKeepsTheRunInOrder) {
  struct Case {
    const char* name;
    uint32_t earlier_runs;
    const char* stuck;  // made immutable; null: `obstruct` makes the obstruction
    void (*obstruct)();
    void (*clear)();
  };
  // The number of earlier closes puts the obstruction in the way. After 31, LOGS is filled up to
  // 029 and the next close needs 030. After 8, LOGS/FALDOVA.003 holds run 4, with older runs above
  // it and newer ones below.
  const Case cases[] = {
      {"the oldest slot is a folder", 31, nullptr, [] {
         fs::create_directories(logs(30));
         write_file_bytes(logs(30) / "kept", "x");
       }, [] { fs::remove_all(logs(30)); }},
      {"LOGS is a file", 1, nullptr, [] {
         fs::remove("LOGS");  // empty after one close
         write_file_bytes("LOGS", "not a folder");
       }, [] { fs::remove("LOGS"); }},
      // held last: where no file can be held, the test is skipped there
      {"FALDOVA.log cannot move", 5, "FALDOVA.log", nullptr, nullptr},
      {"LOGS/FALDOVA.003 cannot move", 8, "LOGS/FALDOVA.003", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so its runs can be numbered from 1 again.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    uint32_t run = 0;
    while (run < c.earlier_runs) close_run(++run);
    HeldFile held;
    if (c.stuck == nullptr) {
      c.obstruct();
    } else if (!held_file_hold(held, c.stuck)) {
      GTEST_SKIP() << "cannot hold a file here (the immutable attribute needs root and a file system such as "
                      "ext4): " << fs::current_path();
    }
    // Three closes while the obstruction stands, so that several listings have to wait and their
    // own order is tested too. FALDOVA.tmp must be gone after each, or the next write would find
    // it in its way.
    for (int i = 0; i < 3; ++i) {
      close_run(++run);
      EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
      expect_whole_run_in_order(run);
    }
    if (c.stuck == nullptr) c.clear();
    else held_file_release(held);
    // The run number goes on from the blocked closes, so these checks also cover the listings that
    // waited.
    for (int i = 0; i < 2; ++i) {
      close_run(++run);
      expect_whole_run_in_order(run);
    }
    EXPECT_EQ(header_of("FALDOVA.log"), header_for(run));
    EXPECT_FALSE(fs::exists("FALDOVA-000.log")) << "every waiting listing has taken its place";
    EXPECT_LE(runs_in_order().size(), 32u);
  }
}

// A FALDOVA.tmp an older version left (its listing cut short by a crash) is newer than FALDOVA.log and than
// any listing waiting: a start puts it in its place between them, before the run's own. Beside a journal it
// may be a torn copy of that journal's listing: it is kept aside, never rotated in.
TEST_F(RotationTest, ListingLeftByAnOlderVersionIsPlacedAtStartUnlessAJournalIsBesideIt) {
  write_file_bytes("FALDOVA.log", "latest");
  write_file_bytes("FALDOVA-000.log", "waited");
  write_file_bytes("FALDOVA.tmp", "a listing cut short by a crash");
  journal_start();
  settings.baud = 1;
  // Something must be captured, as a close with nothing captured rotates nothing. The start places
  // the waiting listing and then the FALDOVA.tmp, and the close adds run 1: three steps, which
  // take "latest" to number 002.
  append_run(KasaByte, 3);
  EXPECT_EQ(journal_close().as, ChainClosedAs::Listed);
  EXPECT_EQ(read_file_bytes(logs(2)), "latest");
  EXPECT_EQ(read_file_bytes(logs(1)), "waited");
  EXPECT_EQ(read_file_bytes(logs(0)), "a listing cut short by a crash");
  EXPECT_EQ(header_of("FALDOVA.log"), header_for(1));
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
  EXPECT_FALSE(fs::exists("FALDOVA-000.log"));
  EXPECT_FALSE(fs::exists("FALDOVA-001.log"));

  write_file_bytes("FALDOVA.tmp", "torn beside its journal");
  write_file_bytes("FALDOVA-000004.jrn", "");
  // Empties the store of the three bytes from the first half, so this close has nothing to list.
  capture_init();
  journal_start();
  journal_close();
  EXPECT_EQ(read_file_bytes("FALDOVA-000.bad"), "torn beside its journal");
  EXPECT_EQ(header_of("FALDOVA.log"), header_for(1)) << "nothing captured: nothing rotated";
  // A rotation would have moved "latest" from 002 to 003.
  EXPECT_FALSE(fs::exists("LOGS/FALDOVA.003"));
}

}  // namespace
