// The capture journal on real files: stores that fill while two sources append become listings in LOGS/ and,
// with the close's listing, hold every record in order; a journal left behind (whole, torn at any byte,
// damaged in a block, not a journal at all) becomes a listing up to its damage at the next start, the rest
// kept aside.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "platform/posix/priority_nice.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "support/listing_bytes.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class JournalTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
    screen_init();
  }
  void TearDown() override {
    journal_stop();
    listing_spill_level(kThreadPriorityNormal);  // the ports' level at start
    TempFolderTest::TearDown();
  }
  static std::string pattern(int seed, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
  }
  static std::vector<std::string> journal_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".jrn") names.push_back(name);
    }
    return names;
  }
};

TEST_F(JournalTest, StoresThatFillBecomeListingsAndTogetherHoldEveryRecordInOrder) {
  journal_start();
  // Two and a half stores at about two million records a second: two start-overs, and half a store left
  // for the close.
  constexpr int kPerSource = 1250000;
  constexpr int kStep = 50000;
  for (int from = 0; from < kPerSource; from += kStep) {
    auto feed = [from](int32_t kind, int seed) {
      for (int i = from; i < from + kStep; ++i) capture_append((i * 7 + seed) & 0xFF, kind, 0x30);
    };
    std::thread kasa(feed, KasaByte, 1);
    std::thread komp(feed, KompByte, 2);
    kasa.join();
    komp.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(capture_view().count, 2 * kPerSource - 2 * kCaptureCapacity);
  journal_stop();
  EXPECT_TRUE(journal_whole());
  EXPECT_EQ(journal_files().size(), 1u) << "the full stores' journals went with their listings";
  ASSERT_TRUE(listing_write());
  logs_rotate(kListingsKept);
  journal_discard();
  EXPECT_TRUE(journal_files().empty());

  std::string kasa_bytes, komp_bytes;
  for (const char* name : {"LOGS/FALDOVA.001", "LOGS/FALDOVA.000", "FALDOVA.log"}) {
    SCOPED_TRACE(name);
    const std::string listing = read_file_bytes(name);
    EXPECT_EQ(listing.rfind("baud=9600 data=8 parity=N stop=1\r\n", 0), 0u);
    const ListingBytes bytes = listing_bytes(listing);
    if (name[0] == 'L') {
      EXPECT_EQ(bytes.kasa.size() + bytes.komp.size(), static_cast<size_t>(kCaptureCapacity)) << "a whole store";
    }
    kasa_bytes += bytes.kasa;
    komp_bytes += bytes.komp;
  }
  EXPECT_FALSE(fs::exists("LOGS/FALDOVA.002"));
  EXPECT_TRUE(kasa_bytes == pattern(1, kPerSource)) << "Kasa: " << kasa_bytes.size() << " bytes listed";
  EXPECT_TRUE(komp_bytes == pattern(2, kPerSource)) << "Komputer: " << komp_bytes.size() << " bytes listed";
  // Both start-overs warn; the second comes while the first box is open.
  const auto messages = recorded_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "uwaga");
  EXPECT_EQ(ui_warnings_unshown(), 1u);
}

// A journal of three blocks, as the writer makes them, and the records in it.
struct Written {
  std::string bytes;
  std::vector<size_t> block_ends;  // the file's length after each block
  std::vector<CaptureRecord> records;
};

Written three_blocks() {
  Written w;
  w.bytes.assign(kJournalMagic, sizeof kJournalMagic);
  const ListingLine line = {true, 19200, 7, 'E', 2};
  for (int block = 0; block < 3; ++block) {
    std::vector<CaptureRecord> records;
    for (int i = 0; i < 300; ++i) {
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

TEST_F(JournalTest, BlocksDecodeToTheRecordsEncodedAtAboutFourBytesEach) {
  const Written w = three_blocks();
  std::vector<CaptureRecord> out(w.records.size());
  const JournalRead read = journal_decode(reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size(),
                                          out.data(), static_cast<int32_t>(out.size()));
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
}

// A journal left behind, recovered at the next start: the records of its whole blocks before the first torn
// or damaged one become a listing, and a journal with anything after them is kept aside.
TEST_F(JournalTest, LeftJournalBecomesAListingUpToItsDamageAndTheRestIsKeptAside) {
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
    const size_t cut = sizeof kJournalMagic + random() % (w.bytes.size() - sizeof kJournalMagic);
    size_t whole = 0;
    for (size_t end : w.block_ends) whole += end <= cut ? 300 : 0;
    const bool at_block_end = cut == sizeof kJournalMagic || std::count(w.block_ends.begin(), w.block_ends.end(), cut);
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
    journal_recover();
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

TEST_F(JournalTest, JournalThatIsNoJournalIsKeptAsItIsAndNothingIsListed) {
  write_file_bytes("FALDOVA-000000.jrn", "not a journal at all");
  write_file_bytes("FALDOVA-000.bad", "kept by an earlier start");
  journal_recover();
  EXPECT_FALSE(fs::exists("FALDOVA.log"));
  EXPECT_EQ(read_file_bytes("FALDOVA-000.bad"), "kept by an earlier start") << "never written over";
  EXPECT_EQ(read_file_bytes("FALDOVA-001.bad"), "not a journal at all");
  EXPECT_TRUE(journal_files().empty());
}

// The nice value of every thread of this process, by thread id.
std::map<pid_t, int> thread_nices() {
  std::map<pid_t, int> nices;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* task = tasks != nullptr ? readdir(tasks) : nullptr) {
    const auto tid = static_cast<pid_t>(std::atoi(task->d_name));
    if (tid > 0) nices[tid] = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  }
  if (tasks != nullptr) closedir(tasks);
  return nices;
}

// The lister takes the lowest level for each store it lists, or the port threads' where theirs is lower.
TEST_F(JournalTest, ListerTakesTheLowestLevelOrThePortThreadsLowerOneForEachStore) {
  const std::map<pid_t, int> before = thread_nices();
  journal_start();
  const struct {
    int32_t ports;
    int32_t taken;
    const char* listing;  // where the store's listing is once written
  } stores[] = {{kThreadPriorityHighest, kThreadPriorityLowest, "FALDOVA.log"},
                {kThreadPriorityIdle, kThreadPriorityIdle, "LOGS/FALDOVA.000"}};
  for (const auto& store : stores) {
    listing_spill_level(store.ports);
    for (int i = 0; i < kCaptureCapacity; ++i) capture_append(i & 0xFF, KasaByte, 0x30);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(store.listing) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(store.listing));
    bool found = false;
    for (const auto& [tid, nice] : thread_nices()) {
      if (before.count(tid) != 0) continue;
      const int offset = getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) -
                         getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
      found = found || priority_level_for_offset(offset) == store.taken;
    }
    EXPECT_TRUE(found) << "ports at " << store.ports;
  }
}

}  // namespace
