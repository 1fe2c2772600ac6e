// The store's spill with its writer thread: stores that fill while two sources append become listings in
// LOGS/, and with the close's listing they hold every record, in order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/listing.h"
#include "platform/posix/priority_nice.h"
#include "platform/priority.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"  // wait_until
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace {

class SpillTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
  }
  void TearDown() override {
    listing_spill_stop();
    listing_spill_level(kThreadPriorityNormal);  // the ports' level at start
    TempFolderTest::TearDown();
  }
  static std::string pattern(int seed, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
  }
};

TEST_F(SpillTest, StoresThatFillBecomeListingsAndTogetherHoldEveryRecordInOrder) {
  listing_spill_start();
  // Two and a half stores: two start-overs, and half a store left for the close.
  constexpr int kPerSource = 1250000;
  auto feed = [](int32_t kind, int seed, int from, int to) {
    for (int i = from; i < to; ++i) capture_append((i * 7 + seed) & 0xFF, kind, 0x30);
  };
  auto feed_both = [&](int from, int to) {
    std::thread kasa(feed, KasaByte, 1, from, to);
    std::thread komp(feed, KompByte, 2, from, to);
    kasa.join();
    komp.join();
  };
  // The first store fills; once its listing is being written (its writer has made spare arrays ready before
  // its first block), the rest is appended while it is written.
  feed_both(0, kCaptureCapacity / 2);
  EXPECT_EQ(capture_view().count, 0);
  ASSERT_TRUE(wait_until([] {
    std::error_code absent;
    return std::filesystem::file_size("FALDOVA.tmp", absent) != 0 && !absent;
  })) << "the first store's listing is being written";
  feed_both(kCaptureCapacity / 2, kPerSource);
  EXPECT_EQ(capture_view().count, 2 * kPerSource - 2 * kCaptureCapacity);
  listing_spill_stop();
  listing_write();
  logs_rotate(kListingsKept);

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
  EXPECT_FALSE(std::filesystem::exists("LOGS/FALDOVA.002"));
  EXPECT_TRUE(kasa_bytes == pattern(1, kPerSource)) << "Kasa: " << kasa_bytes.size() << " bytes listed";
  EXPECT_TRUE(komp_bytes == pattern(2, kPerSource)) << "Komputer: " << komp_bytes.size() << " bytes listed";
  // Both start-overs warn; the second comes while the first box is open.
  const auto messages = recorded_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "uwaga");
  EXPECT_EQ(ui_warnings_unshown(), 1u);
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

// The writer takes the lowest level for each store it writes, or the port threads' where theirs is lower.
TEST_F(SpillTest, WriterTakesTheLowestLevelOrThePortThreadsLowerOneForEachStore) {
  const std::map<pid_t, int> before = thread_nices();
  listing_spill_start();
  pid_t writer = 0;
  for (const auto& [tid, nice] : thread_nices()) {
    if (before.count(tid) == 0) writer = tid;
  }
  ASSERT_NE(writer, 0);
  const struct {
    int32_t ports;
    int32_t taken;
    const char* listing;  // where the store's listing is once written
  } stores[] = {{kThreadPriorityHighest, kThreadPriorityLowest, "FALDOVA.log"},
                {kThreadPriorityIdle, kThreadPriorityIdle, "LOGS/FALDOVA.000"}};
  for (const auto& store : stores) {
    listing_spill_level(store.ports);
    for (int i = 0; i < kCaptureCapacity; ++i) capture_append(i & 0xFF, KasaByte, 0x30);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(store.listing); })) << store.listing;
    const int offset = getpriority(PRIO_PROCESS, static_cast<id_t>(writer)) -
                       getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    EXPECT_EQ(priority_level_for_offset(offset), store.taken) << "ports at " << store.ports;
  }
}

}  // namespace
