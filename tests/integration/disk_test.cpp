// The listing, its rotation and setup.dat on a disk that fills up, a folder that turns read-only and a folder
// in use: each failure is reported or harmless, and no earlier listing or settings file is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/small_disk.h"
#include "support/store_listing.h"
#include "ui/app.h"

namespace fs = std::filesystem;

namespace {

// [SECTION] listings

class ListingDiskTest : public SmallDiskTest {
 protected:
  void SetUp() override {
    SmallDiskTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
    // The system's folder for temporary files, where a listing goes that its folder refused: one of the
    // test's own, beside the small disk.
    elsewhere_ = folder_ / "elsewhere";
    fs::create_directory(elsewhere_);
    setenv("TMPDIR", elsewhere_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    SmallDiskTest::TearDown();
  }
  fs::path elsewhere_;
  // Earlier listings: FALDOVA.log and LOGS/FALDOVA.000..002.
  static std::vector<std::pair<fs::path, std::string>> earlier_listings() {
    fs::create_directory("LOGS");
    std::vector<std::pair<fs::path, std::string>> listings = {{"FALDOVA.log", "run 4"},
                                                              {"LOGS/FALDOVA.000", "run 3"},
                                                              {"LOGS/FALDOVA.001", "run 2"},
                                                              {"LOGS/FALDOVA.002", "run 1"}};
    for (const auto& [path, bytes] : listings) write_file_bytes(path, bytes);
    return listings;
  }
};

// A close on a full disk: the listing cut short is never rotated in and leaves nothing behind; without a
// journal to keep the capture, the listing goes to the temporary folder, and the box says where. The earlier
// listings stay as they were. A long listing runs out of room while its blocks are written, a short one at
// its last block.
TEST_F(ListingDiskTest, CloseOnAFullDiskRotatesNothingInAndTellsWhereTheListingWent) {
  mount_small_disk(256);
  const auto earlier = earlier_listings();
  for (int records : {200000, 1}) {
    SCOPED_TRACE(records);
    fs::remove("filler");
    if (records == 1) fill_disk();
    recording_ui_install();
    capture_init();
    for (int i = 0; i < records; ++i) capture_append(0x41 + i % 26, KompByte);
    const ChainClosed closed = journal_close();
    ASSERT_EQ(closed.as, ChainClosedAs::Elsewhere);
    EXPECT_EQ(fs::path(closed.elsewhere).parent_path(), elsewhere_);
    const ListingBytes listed = listing_bytes(read_file_bytes(closed.elsewhere));
    EXPECT_EQ(listed.komp.size(), static_cast<size_t>(records));
    fs::remove(closed.elsewhere);
    for (const auto& [path, bytes] : earlier) EXPECT_EQ(read_file_bytes(path), bytes) << path;
    for (const auto& entry : fs::directory_iterator(".")) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path() << " left behind";
    }
  }
}

// A disk that takes blocks past the system's cache refuses a whole block that does not fit: that block is then
// written through the cache, which keeps what fits of it.
TEST_F(ListingDiskTest, ListingCutShortByAFullDiskKeepsWhatFitsOfItsLastBlock) {
  mount_small_ext4_disk(2048);
  const uintmax_t room = fs::space(".").available;
  ASSERT_LT(room, 1024u * 1024) << "less room than one of the listing's blocks";
  for (int i = 0; i < 200000; ++i) capture_append(0x41 + i % 26, KompByte);
  EXPECT_EQ(store_listing_write(), ListingWritten::CutShort);
  EXPECT_GT(read_file_bytes("FALDOVA.tmp").size(), room / 2);
}

// A listing in LOGS that can be neither moved nor deleted (a file in use) stays, and no newer listing passes
// it: those below it stay too, and the new listing waits after FALDOVA.log. Those above it move up.
TEST_F(ListingDiskTest, ListingInUseInTheMiddleOfTheChainStaysAndNoNewerOnePassesIt) {
  mount_small_disk(1024);
  fs::create_directory("LOGS");
  for (int k = 0; k < 15; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "LOGS/FALDOVA.%03d", k);
    if (k != 10) write_file_bytes(name, "run " + std::to_string(k));
  }
  make_busy("LOGS/FALDOVA.010");
  write_file_bytes("FALDOVA.log", "latest");
  store_listing_write();
  store_listing_rotate_in();
  EXPECT_TRUE(fs::is_directory("LOGS/FALDOVA.010"));
  EXPECT_FALSE(fs::exists("LOGS/FALDOVA.011"));
  EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.012"), "run 11");
  EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.015"), "run 14");
  EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.009"), "run 9");
  EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.000"), "run 0");
  EXPECT_EQ(read_file_bytes("FALDOVA.log"), "latest");
  EXPECT_EQ(read_file_bytes("FALDOVA-000.log").rfind("baud=9600", 0), 0u);
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
}

// LOGS on a disk of its own: nothing can be moved into it, so each new listing waits after FALDOVA.log.
TEST_F(ListingDiskTest, ListingsThatCannotMoveIntoLogsAreKeptUnderNamesOfTheirOwn) {
  mount_small_disk(1024);
  write_file_bytes("FALDOVA.log", "latest");
  make_busy("LOGS");
  for (uint32_t run = 1; run <= 2; ++run) {
    settings.baud = run;
    store_listing_write();
    store_listing_rotate_in();
  }
  EXPECT_EQ(read_file_bytes("FALDOVA.log"), "latest");
  EXPECT_EQ(read_file_bytes("FALDOVA-000.log").rfind("baud=1 ", 0), 0u);
  EXPECT_EQ(read_file_bytes("FALDOVA-001.log").rfind("baud=2 ", 0), 0u);
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
  EXPECT_TRUE(recorded_messages().empty());
}

// The journal on a disk that fills: one box says so (nobody waits for it) and capture goes on in memory;
// the store that filled meanwhile is listed as far as its journal got, and the listings before it move on
// intact.
TEST_F(ListingDiskTest, JournalOnAFullDiskIsReportedOnceAndCaptureGoesOnInMemory) {
  mount_small_disk(256);
  const auto earlier = earlier_listings();
  journal_start();
  EXPECT_TRUE(journal_whole());
  for (int i = 0; i < kCaptureCapacity + 10; ++i) capture_append(0x41, KasaByte);
  // The full store's journal does not fit: the writer fails while it takes it, and capture goes on.
  ASSERT_TRUE(wait_until([] { return !journal_whole(); }));
  for (int i = 0; i < 600000; ++i) capture_append(0x42, KompByte);
  journal_close();
  EXPECT_EQ(capture_view().count, 600010) << "capture went on in memory";
  // The boxes nobody waits for come one at a time, each once the one before is dismissed.
  for (int i = 0; i < 8; ++i) ui_warning_dismissed();
  int journal_boxes = 0;
  for (const RecordedMessage& m : recorded_messages()) {
    if (m.text.rfind("Blad zapisu dziennika ", 0) == 0) {
      ++journal_boxes;
      EXPECT_EQ(m.caption, "Uwaga");
      EXPECT_FALSE(m.wait);
    }
  }
  EXPECT_EQ(journal_boxes, 1);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator("LOGS")) kept.push_back(read_file_bytes(entry.path()));
  kept.push_back(read_file_bytes("FALDOVA.log"));
  for (const auto& [path, bytes] : earlier) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), bytes), kept.end()) << path << " moved on intact";
  }
}

// Starts and closes with nothing captured make no listing and rotate nothing: 32 of them after a capture, on a
// disk with room and then on a full one, leave the capture's listing where it was and nothing beside it.
TEST_F(ListingDiskTest, EmptyStartsAndClosesNeverPushACaptureOut) {
  mount_small_disk(1024);
  journal_start();
  for (int i = 0; i < 100; ++i) capture_append(0x41, KasaByte);
  ASSERT_EQ(journal_close().as, ChainClosedAs::Listed);
  const std::string listing = read_file_bytes("FALDOVA.log");
  ASSERT_EQ(listing_bytes(listing).kasa, std::string(100, 'A'));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full disk" : "a disk with room");
    if (full) fill_disk();
    for (int start = 0; start < 32; ++start) {
      capture_init();
      journal_start();
      EXPECT_EQ(journal_close().as, ChainClosedAs::Listed);
    }
    EXPECT_EQ(read_file_bytes("FALDOVA.log"), listing);
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "FALDOVA.log" || name == "LOGS" || name == "filler") << name << " left";
    }
    EXPECT_TRUE(!fs::exists("LOGS") || fs::is_empty("LOGS"));
  }
}

// The whole close sequence in a folder that turned read-only during the run: it ends, the listing's failure is
// reported once with where the listing went instead, which holds the capture, and setup.dat and every
// earlier listing are as they were.
TEST_F(ListingDiskTest, CloseSequenceInAFolderTurnedReadOnly) {
  mount_small_disk(256);
  const auto earlier = earlier_listings();
  settings_save();
  const std::string setup = read_file_bytes("setup.dat");
  for (int i = 0; i < 1000; ++i) capture_append(0x41, KasaByte);
  make_read_only();
  app_state.closing.store(0);
  EXPECT_TRUE(window_on_close());
  ASSERT_EQ(recorded_messages().size(), 1u);
  const RecordedMessage box = recorded_messages()[0];
  const std::string said = "Blad otwarcia LOG-u !!!!\nLOG zapisany jako ";
  ASSERT_EQ(box.text.rfind(said, 0), 0u) << box.text;
  EXPECT_EQ(box.caption, "Koniec");
  const std::string where = box.text.substr(said.size());
  EXPECT_EQ(fs::path(where).parent_path(), elsewhere_);
  EXPECT_EQ(listing_bytes(read_file_bytes(where)).kasa, std::string(1000, 'A'));
  EXPECT_EQ(read_file_bytes("setup.dat"), setup);
  for (const auto& [path, bytes] : earlier) EXPECT_EQ(read_file_bytes(path), bytes) << path;
}

// [SECTION] setup.dat

// setup.dat is replaced whole or not at all: a full disk or a read-only folder leaves the old file as it was.
class SettingsDiskTest : public SmallDiskTest {};

TEST_F(SettingsDiskTest, SaveThatCannotBeWrittenWholeLeavesTheOldFile) {
  mount_small_disk(64);
  settings_defaults(settings);
  settings_save();
  const std::string before = read_file_bytes("setup.dat");
  ASSERT_EQ(before.size(), kSettingsFileSize);
  settings.baud = 19200;

  fill_disk();
  settings_save();
  EXPECT_EQ(read_file_bytes("setup.dat"), before);
  EXPECT_FALSE(std::filesystem::exists("setup.tmp"));

  std::filesystem::remove("filler");
  make_read_only();
  settings_save();
  EXPECT_EQ(read_file_bytes("setup.dat"), before);
}

}  // namespace
