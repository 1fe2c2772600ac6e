// The capture journal's file: blocks decode to the records encoded, and a journal left behind (whole, torn at
// any byte, damaged in a block, not a journal at all) becomes a listing up to its damage at the next start,
// the rest kept aside. Also a Windows program, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "presentation/screen.h"
#include "support/journal_files.h"
#include "support/listing_bytes.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class JournalFileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
    screen_init();
  }
};

// A journal of three blocks, as the writer makes them, and the records in it.
struct Written {
  std::string bytes;
  std::vector<size_t> block_ends;  // the file's length after each block
  std::vector<CaptureRecord> records;
};

Written three_blocks() {
  Written w;
  uint8_t header[kJournalHeader];
  journal_header_encode(0, header);
  w.bytes.assign(reinterpret_cast<const char*>(header), sizeof header);
  const ListingLine line = {true, 19200, 7, 'E', 2};
  for (int block = 0; block < 3; ++block) {
    std::vector<CaptureRecord> records;
    if (block == 1) {
      // Reads: each read's bytes after its first have no delta and its status. Reads of every length around
      // the runs' shortest and longest, one whose status changes part way, a read of typed bytes.
      const struct {
        int32_t kind, length;
      } reads[] = {{KasaByte, 1}, {KompByte, 2}, {KasaByte, 3}, {KompByte, 4}, {KlawByte, 6}, {KasaByte, 284}};
      for (const auto& read : reads) {
        for (int i = 0; i < read.length; ++i) {
          const int n = static_cast<int>(records.size());
          const uint8_t status = read.kind == KlawByte ? 0 : n > 150 ? 0x30 : 0x20;
          records.push_back({read.kind, static_cast<uint8_t>(n * 7), status, i == 0 ? 700 + n : 0});
        }
      }
    }
    for (int i = static_cast<int>(records.size()); i < 300; ++i) {
      const int n = block * 300 + i;
      // Every kind, statuses that change and stay, deltas of every width.
      const int32_t kind = n % 11 == 0 ? KasaModem : n % 5 == 0 ? KlawByte : n % 3 == 0 ? KompByte : KasaByte;
      const uint8_t status = kind == KlawByte ? 0 : static_cast<uint8_t>((n / 7 % 4) << 4);
      const int64_t delta = n % 13 == 0 ? 3 : n % 17 == 0 ? int64_t{5} << (n % 50) : n % 19 == 0 ? -7 : 1041 + n;
      records.push_back({kind, static_cast<uint8_t>(kind_is_modem(kind) ? 0 : n & 0xFF), status, delta});
    }
    std::vector<uint8_t> out(journal_block_bound(static_cast<int32_t>(records.size())));
    const size_t size = journal_block_encode(records.data(), static_cast<int32_t>(records.size()), line, out.data());
    w.bytes.append(reinterpret_cast<const char*>(out.data()), size);
    w.block_ends.push_back(w.bytes.size());
    w.records.insert(w.records.end(), records.begin(), records.end());
  }
  return w;
}

TEST_F(JournalFileTest, BlocksDecodeToTheRecordsEncodedAtAboutThreeBytesEachAndReadsAtAboutOne) {
  const Written w = three_blocks();
  std::vector<CaptureRecord> out(w.records.size());
  std::vector<uint8_t> room;
  const JournalRead read = journal_decode(reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size(),
                                          out.data(), static_cast<int32_t>(out.size()), room);
  EXPECT_TRUE(read.readable);
  EXPECT_FALSE(read.damaged);
  ASSERT_EQ(read.records, static_cast<int32_t>(w.records.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].kind, w.records[i].kind);
    EXPECT_EQ(out[i].value, w.records[i].value);
    EXPECT_EQ(out[i].modem_status, w.records[i].modem_status);
    EXPECT_EQ(out[i].elapsed_us, w.records[i].elapsed_us);
  }
  EXPECT_EQ(read.line.baud, 19200u);
  EXPECT_EQ(read.line.parity, 'E');
  // Byte traffic of two 9600-baud lines: the source with the delta's high bits, its low byte, and the byte.
  std::vector<CaptureRecord> line_bytes;
  for (int i = 0; i < 10000; ++i) line_bytes.push_back({i % 2 == 0 ? KasaByte : KompByte, 0x41, 0x30, 520});
  std::vector<uint8_t> block(journal_block_bound(10000));
  EXPECT_LE(journal_block_encode(line_bytes.data(), 10000, {true, 9600, 8, 'N', 1}, block.data()), 10000u * 3 + 100);
  // A fast line's reads of 2,500 bytes: about a byte a record.
  for (int i = 0; i < 10000; ++i) line_bytes[i] = {KasaByte, static_cast<uint8_t>(i), 0x30, i % 2500 == 0 ? 90 : 0};
  EXPECT_LE(journal_block_encode(line_bytes.data(), 10000, {true, 9600, 8, 'N', 1}, block.data()), 10000u * 102 / 100);
}

// A journal left behind, recovered at the next start: the records of its whole blocks before the first torn
// or damaged one become a listing, and a journal with anything after them is kept aside.
TEST_F(JournalFileTest, LeftJournalBecomesAListingUpToItsDamageAndTheRestIsKeptAside) {
  const Written w = three_blocks();
  std::mt19937 random(23);
  struct Case {
    std::string name;
    std::string bytes;
    size_t whole_records;  // recovered
    bool kept;
  };
  std::vector<Case> cases = {{"whole", w.bytes, 900, false}};
  for (int i = 0; i < 4; ++i) {
    const size_t cut = kJournalHeader + random() % (w.bytes.size() - kJournalHeader);
    size_t whole = 0;
    for (size_t end : w.block_ends) whole += end <= cut ? 300 : 0;
    const bool at_block_end = cut == kJournalHeader || std::count(w.block_ends.begin(), w.block_ends.end(), cut);
    cases.push_back({"torn at " + std::to_string(cut), w.bytes.substr(0, cut), whole, !at_block_end});
  }
  std::string damaged = w.bytes;
  damaged[w.block_ends[0] + 40] ^= 0x04;  // a byte of the second block's payload
  cases.push_back({"damaged second block", damaged, 300, true});
  std::string header = w.bytes;
  header[w.block_ends[1] + 4] ^= 0x01;  // the third block's length
  cases.push_back({"damaged third header", header, 600, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("LOGS");
    for (const char* name : {"FALDOVA.log", "FALDOVA-000.bad"}) fs::remove(name);
    write_file_bytes("FALDOVA-000007.jrn", c.bytes);
    journal_start();
    journal_close();
    EXPECT_TRUE(journal_files().empty());
    const ListingBytes got = listing_bytes(read_file_bytes("FALDOVA.log"));
    std::string kasa;
    int modem = 0;
    for (size_t i = 0; i < c.whole_records; ++i) {
      if (w.records[i].kind == KasaByte) kasa.push_back(static_cast<char>(w.records[i].value));
      modem += kind_is_modem(w.records[i].kind) ? 1 : 0;
    }
    EXPECT_TRUE(got.kasa == kasa) << got.kasa.size() << " Kasa bytes of " << kasa.size();
    EXPECT_EQ(got.modem_lines, modem);
    EXPECT_EQ(got.odd_lines, 0);
    if (c.whole_records > 0) {
      EXPECT_EQ(read_file_bytes("FALDOVA.log").rfind("baud=19200 data=7 parity=E stop=2\r\n", 0), 0u)
          << "the line parameters the journal recorded";
    } else {
      EXPECT_FALSE(fs::exists("FALDOVA.log")) << "nothing to list";
    }
    EXPECT_EQ(fs::exists("FALDOVA-000.bad"), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_file_bytes("FALDOVA-000.bad"), c.bytes) << "kept as it was";
    }
    EXPECT_EQ(capture_view().count, 0);
  }
}

TEST_F(JournalFileTest, JournalThatIsNoJournalIsKeptAsItIsAndNothingIsListed) {
  write_file_bytes("FALDOVA-000000.jrn", "not a journal at all");
  write_file_bytes("FALDOVA-000.bad", "kept by an earlier start");
  journal_start();
  journal_close();
  EXPECT_FALSE(fs::exists("FALDOVA.log"));
  EXPECT_EQ(read_file_bytes("FALDOVA-000.bad"), "kept by an earlier start") << "never written over";
  EXPECT_EQ(read_file_bytes("FALDOVA-001.bad"), "not a journal at all");
  EXPECT_TRUE(journal_files().empty());
}

// A store left in each state a kill can leave it in: the next start settles it by the names alone, listing
// every record exactly once, leaving no torn or empty file in the chain and no file of the store behind.
TEST_F(JournalFileTest, StoreLeftInAnyStateOfItsListingIsListedOnceAtTheNextStart) {
  const Written w = three_blocks();
  std::vector<uint8_t> room;
  std::vector<CaptureRecord> records(w.records.size());
  ASSERT_EQ(journal_decode(reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size(), records.data(),
                           static_cast<int32_t>(records.size()), room).records, 900);
  ASSERT_EQ(listing_write_file(records.data(), 900, {true, 19200, 7, 'E', 2}, "whole.txt", false),
            ListingWritten::Whole);
  const std::string whole = read_file_bytes("whole.txt");
  fs::remove("whole.txt");
  const struct {
    const char* name;
    bool journal;
    bool listing;
    std::string made;  // what the listing in the making holds
  } cases[] = {
      {"its journal alone", true, false, ""},
      {"its journal and an empty listing", true, true, ""},
      {"its journal and a torn listing", true, true, whole.substr(0, whole.size() / 2)},
      {"its journal and its whole listing", true, true, whole},
      {"its whole listing alone", false, true, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    write_file_bytes("FALDOVA.log", "earlier");
    if (c.journal) write_file_bytes("FALDOVA-000007.jrn", w.bytes);
    if (c.listing) write_file_bytes("FALDOVA-000007.tmp", c.made);
    journal_start();
    EXPECT_EQ(journal_close().as, ChainClosedAs::Listed);
    EXPECT_EQ(read_file_bytes("FALDOVA.log"), whole) << "listed once, whole";
    EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.000"), "earlier");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      files += name != "kasamon.lock" ? 1 : 0;
    }
    EXPECT_EQ(files, 2u) << "FALDOVA.log and LOGS, nothing else";
    size_t in_logs = 0;
    for (const auto& entry : fs::directory_iterator("LOGS")) in_logs += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(in_logs, 1u);
    EXPECT_TRUE(recorded_messages().empty()) << "the run's own journal made and put on the disk, folder and all";
  }
}

// A listing made from a journal carries the capture's own time: its file time is its last record's wall
// clock, from the time the journal begins at and the records' gaps.
TEST_F(JournalFileTest, ListingFromAJournalIsDatedByItsLastRecord) {
  const int64_t begins = 1767225600LL * 1000000 + 999000;  // 2026-01-01 00:00:00.999 UTC: the gaps pass a second
  std::string bytes(kJournalHeader, '\0');
  journal_header_encode(begins, reinterpret_cast<uint8_t*>(bytes.data()));
  const CaptureRecord records[] = {{KasaByte, 0x41, 0, 1000}, {KompByte, 0x42, 0, 2000}, {KasaByte, 0x43, 0, 3000}};
  std::vector<uint8_t> block(journal_block_bound(3));
  const size_t size = journal_block_encode(records, 3, {true, 9600, 8, 'N', 1}, block.data());
  bytes.append(reinterpret_cast<const char*>(block.data()), size);
  write_file_bytes("FALDOVA-000000.jrn", bytes);
  journal_start();
  journal_close();
  // To the second: the file times of Windows under Wine keep no more.
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time("FALDOVA.log"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
            (begins + 6000) / 1000000);
}

}  // namespace
