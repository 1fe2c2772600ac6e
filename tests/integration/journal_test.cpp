// The capture journal's threads on real files: stores that fill while two sources append become listings in
// LOGS/ and, with the close's listing, hold every record in order; the lister's level. (The journal's file
// and its recovery: journal_file_test.)
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "platform/posix/priority_nice.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "support/journal_files.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"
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
    journal_close();
    journal_port_level(kThreadPriorityNormal);  // the ports' level at start
    TempFolderTest::TearDown();
  }
  // FALDOVA.log and the listings in LOGS/.
  static uint32_t listings_made() {
    uint32_t made = fs::exists("FALDOVA.log") ? 1 : 0;
    if (fs::is_directory("LOGS")) {
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator("LOGS")) ++made;
    }
    return made;
  }
  static std::string pattern(int seed, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
  }
};

TEST_F(JournalTest, StoresThatFillBecomeListingsAndTogetherHoldEveryRecordInOrder) {
  journal_start();
  // Two and a half stores, two sources at a time in steps of a tenth of a store: two start-overs, and half a
  // store left for the close.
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
    // A store that filled is in no listing until the writer has taken it all: the next one fills only after.
    ASSERT_TRUE(wait_until([] { return listings_made() == capture_view().generation; }))
        << listings_made() << " listings after " << capture_view().generation << " start-overs";
  }
  EXPECT_EQ(capture_view().count, 2 * kPerSource - 2 * kCaptureCapacity);
  EXPECT_TRUE(journal_whole());
  const ChainClosed closed = journal_close();
  EXPECT_EQ(closed.as, ChainClosedAs::Listed);
  EXPECT_TRUE(journal_files().empty()) << "every journal went with its listing";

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

// A writer that cannot keep up loses the stores that fill while the one before is still held: the operator
// is told how many records are in no listing. Here the journal's threads run in the idle class, on one
// processor with a thread that appends two stores and a little more: they run only once it is done, so the
// first full store is held, and the second fills while it is and is discarded. (Nothing here outranks the
// other tests' threads.)
TEST_F(JournalTest, StoresDiscardedBeforeTheWriterTookThemAreReportedWithTheirCount) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  const std::map<pid_t, int> before = thread_nices();
  journal_start();  // its threads share this thread's processor
  const sched_param none{};
  for (const auto& [tid, nice] : thread_nices()) {
    if (before.count(tid) != 0) continue;
    ASSERT_EQ(sched_setscheduler(tid, SCHED_IDLE, &none), 0);
  }
  constexpr int32_t kRead = 4000;  // reads of a fast line, each appended in one step
  constexpr long long kAppended = 2LL * kCaptureCapacity + kRead;
  uint8_t read[kRead];
  for (int32_t i = 0; i < kRead; ++i) read[i] = static_cast<uint8_t>(i);
  for (long long n = 0; n < kAppended; n += kRead) capture_append_read(read, kRead, KasaByte, 0x30);
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  ASSERT_EQ(journal_close().as, ChainClosedAs::Listed);

  long long listed = 0;
  for (const auto& entry : fs::directory_iterator("LOGS")) listed += listing_bytes(read_file_bytes(entry.path())).kasa.size();
  listed += static_cast<long long>(listing_bytes(read_file_bytes("FALDOVA.log")).kasa.size());
  ASSERT_LT(listed, kAppended) << "the writer kept up";
  for (int i = 0; i < 8; ++i) ui_warning_dismissed();  // the boxes come one at a time
  long long reported = 0;
  for (const RecordedMessage& m : recorded_messages()) {
    long long count = 0;
    if (std::sscanf(m.text.c_str(), "Dziennik nie nadazyl za przechwytywaniem !!!!\nUtracono %lld zapisow", &count) != 1) {
      continue;
    }
    EXPECT_EQ(m.caption, "Uwaga");
    reported += count;
  }
  EXPECT_EQ(reported, kAppended - listed);
}

// The writer takes the port threads' level as a capture thread, never below the normal level; the lister the
// lowest level for each store it lists, or the port threads' where theirs is lower.
TEST_F(JournalTest, WriterTakesThePortThreadsLevelAndTheListerTheLowestOrTheirsWhereLower) {
  const std::map<pid_t, int> before = thread_nices();
  journal_start();
  const struct {
    int32_t ports;
    int32_t writer, lister;
    const char* listing;  // where the store's listing is once written
  } stores[] = {{kThreadPriorityHighest, kThreadPriorityHighest, kThreadPriorityLowest, "FALDOVA.log"},
                {kThreadPriorityIdle, kThreadPriorityNormal, kThreadPriorityIdle, "LOGS/FALDOVA.000"}};
  for (const auto& store : stores) {
    journal_port_level(store.ports);
    for (int i = 0; i < kCaptureCapacity; ++i) capture_append(i & 0xFF, KasaByte, 0x30);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(store.listing) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(store.listing));
    // The journal's two threads, each at its own level: one is the writer, the other the lister.
    std::multiset<int32_t> levels;
    for (const auto& [tid, nice] : thread_nices()) {
      if (before.count(tid) != 0) continue;
      const int offset = getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) -
                         getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
      levels.insert(priority_level_for_offset(offset));
    }
    EXPECT_EQ(levels, (std::multiset<int32_t>{store.writer, store.lister})) << "ports at " << store.ports;
  }
}

}  // namespace
