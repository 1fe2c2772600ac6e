// The queue of requests to the window: workers post and wait on threads of their own, the test's thread is
// the window thread that takes and answers them. Every wait of the test is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include "platform/word_wait.h"
#include "services/ui_requests.h"
#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;

UiRequest request_of(UiRequestKind kind, const char* text, bool waited) {
  UiRequest request{};
  request.kind = kind;
  request.waited = waited;
  std::snprintf(request.text, sizeof request.text, "%s", text);
  return request;
}

// The next request the window thread takes, waiting up to 10 s for one to be posted.
bool take_within(UiRequest* request, uint64_t* id) {
  return wait_until([&] { return ui_request_take(request, id); }, 10s);
}

struct Asked {
  bool answered;
  std::string path;
};

class UiRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_requests_start(); }
  // The release ends every worker still waiting before the workers are joined (a failed check leaves some).
  void TearDown() override { ui_requests_release(); }

  // A worker asking for a file, with room for `size` characters of its name.
  std::future<Asked>& ask_for_file(size_t size) {
    return workers_.emplace_back(std::async(std::launch::async, [size] {
      char path[64] = "unchanged";
      const bool answered = ui_request_post(request_of(UiRequestChooseFile, "", true), path, size);
      return Asked{answered, path};
    }));
  }

  std::deque<std::future<Asked>> workers_;
  std::future<bool> box_;
};

TEST_F(UiRequestsTest, TakenOldestFirstAndAWorkerGetsItsAnswer) {
  EXPECT_TRUE(ui_on_window_thread());
  EXPECT_TRUE(ui_request_post(request_of(UiRequestBox, "first", false)));
  EXPECT_TRUE(ui_request_post(request_of(UiRequestTitle, "second", false)));
  std::future<Asked>& worker = ask_for_file(sizeof(Asked::path));
  UiRequest taken{};
  uint64_t ids[3] = {};
  for (const char* text : {"first", "second"}) {
    ASSERT_TRUE(take_within(&taken, &ids[0]));
    EXPECT_STREQ(taken.text, text);
  }
  ASSERT_TRUE(take_within(&taken, &ids[1]));
  EXPECT_EQ(taken.kind, UiRequestChooseFile);
  EXPECT_TRUE(taken.waited);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout);  // waits for its answer
  ui_request_answer(ids[1], "C:\\dane\\SERIAL.001");
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  const Asked got = worker.get();
  EXPECT_TRUE(got.answered);
  EXPECT_EQ(got.path, "C:\\dane\\SERIAL.001");
  EXPECT_FALSE(ui_request_take(&taken, &ids[2]));
}

// A dialog cancelled, or a name longer than the worker's room, answers nothing; a cancelled answer given
// again, after its slot has gone to a new request, leaves that request alone.
TEST_F(UiRequestsTest, NoFileAndANameThatDoesNotFitAnswerNothingAndAnAnswerCountsOnce) {
  const struct {
    const char* answer;
    size_t room;
  } cases[] = {{nullptr, 64}, {"", 64}, {"0123456789", 10}};
  for (const auto& c : cases) {
    std::future<Asked>& worker = ask_for_file(c.room);
    UiRequest taken{};
    uint64_t id = 0;
    ASSERT_TRUE(take_within(&taken, &id));
    ui_request_answer(id, c.answer);
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
    const Asked got = worker.get();
    EXPECT_FALSE(got.answered);
    EXPECT_EQ(got.path, "");

    std::future<Asked>& next = ask_for_file(64);
    uint64_t next_id = 0;
    ASSERT_TRUE(take_within(&taken, &next_id));
    ui_request_answer(id, "stale");
    EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
    ui_request_answer(next_id, "fresh");
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(next.get().path, "fresh");
  }
}

// The close releases workers whose request is shown and those whose request is not taken yet; the one not
// taken is never shown, the shown one is still the window's to answer, and a later worker does not wait.
TEST_F(UiRequestsTest, ReleaseEndsEveryWaitAndLaterWaitsReturnAtOnce) {
  std::future<Asked>& shown = ask_for_file(64);
  UiRequest taken{};
  uint64_t id = 0;
  ASSERT_TRUE(take_within(&taken, &id));
  box_ = std::async(std::launch::async, [] { return ui_request_post(request_of(UiRequestBox, "Wyslano", true)); });
  ASSERT_TRUE(wait_until([] { return ui_request_waiting(); }, 10s)) << "the box is queued, not taken";
  ui_requests_release();
  ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(shown.get().answered);
  ASSERT_EQ(box_.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(box_.get());
  EXPECT_FALSE(ui_request_take(&taken, &id) && taken.waited);
  ui_request_answer(id, "late");  // the dialog closed after the release
  std::future<Asked>& later = ask_for_file(64);
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(later.get().answered);
  // A warning is still queued for the window.
  EXPECT_TRUE(ui_request_post(request_of(UiRequestBox, "uwaga", false)));
  ASSERT_TRUE(ui_request_take(&taken, &id));
  EXPECT_STREQ(taken.text, "uwaga");
}

// A full queue refuses: a warning is dropped rather than waited for.
TEST_F(UiRequestsTest, AFullQueueRefuses) {
  int posted = 0;
  while (posted < 100 && ui_request_post(request_of(UiRequestBox, "uwaga", false))) ++posted;
  EXPECT_GT(posted, 0);
  EXPECT_LT(posted, 100);
  UiRequest taken{};
  uint64_t id = 0;
  ASSERT_TRUE(ui_request_take(&taken, &id));
  ui_request_answer(id, nullptr);
  EXPECT_TRUE(ui_request_post(request_of(UiRequestBox, "uwaga", false)));
}

// Repaints and scroll-bar settings asked for from other threads: the latest setting is shown, each once.
TEST(UiRequestsRecorded, RepaintAndTheLatestScrollBarSettingAreTakenOnce) {
  int32_t position = -1;
  int32_t range_max = -1;
  while (ui_take_repaint() || ui_take_scroll_bar(&position, &range_max)) {
  }
  std::thread([] {
    ui_request_repaint();
    ui_request_scroll_bar(3, 40);
    ui_request_scroll_bar(99999, 100000);
  }).join();
  EXPECT_TRUE(ui_repaint_asked());
  EXPECT_TRUE(ui_take_repaint());
  EXPECT_FALSE(ui_take_repaint());
  ASSERT_TRUE(ui_scroll_bar_asked());
  ASSERT_TRUE(ui_take_scroll_bar(&position, &range_max));
  EXPECT_EQ(position, 99999);
  EXPECT_EQ(range_max, 100000);
  EXPECT_FALSE(ui_take_scroll_bar(&position, &range_max));
}
}  // namespace

// [SECTION] the window's sleep

std::atomic<int32_t> wake_calls{0};
void count_wake() { wake_calls.fetch_add(1); }
bool no_work() { return false; }
bool work_waits() { return true; }

TEST(WindowSleepTest, OneWakeForEachSleepAndNoneWhileAwake) {
  ui_requests_start(count_wake);
  wake_calls = 0;
  ui_request_repaint();
  EXPECT_EQ(wake_calls, 0) << "woken while awake";
  EXPECT_FALSE(ui_window_sleep(work_waits)) << "slept with work waiting";
  ui_request_repaint();
  EXPECT_EQ(wake_calls, 0);
  EXPECT_FALSE(ui_window_take_wake());

  EXPECT_TRUE(ui_window_sleep(no_work));
  ui_request_scroll_bar(3, 100);
  ui_request_repaint();
  ui_request_title("tytul");
  EXPECT_EQ(wake_calls, 1) << "one wake ends one sleep";
  EXPECT_TRUE(ui_window_take_wake());
  EXPECT_FALSE(ui_window_take_wake());
  ui_requests_release();

  ui_requests_start();  // a front-end without a wake-up never sleeps
  EXPECT_FALSE(ui_window_sleep(no_work));
}

// A window thread that sleeps whenever it finds nothing, and a thread asking for one repaint at a time and
// waiting for it to be taken: a wake-up lost between the window's last look and its sleep would leave a repaint
// untaken.
std::atomic<int32_t> woken{0};
void wake_flag() {
  woken.store(1);
  word_wake_all(woken);
}
bool repaint_waits() { return ui_repaint_asked(); }

TEST(WindowSleepTest, NoWakeIsLostBetweenTheLastLookAndTheSleep) {
  ui_requests_start(wake_flag);
  std::atomic<bool> done{false};
  std::atomic<int32_t> taken{0};
  std::thread window([&] {
    while (!done.load()) {
      if (ui_take_repaint()) {
        taken.fetch_add(1);
        word_wake_all(taken);
        continue;
      }
      if (!ui_window_sleep(repaint_waits)) continue;
      // Asleep: only a wake-up that ends this sleep (or the test's end) brings the window back; one left from
      // a sleep the window gave up is passed over, as the front-ends do.
      while (!done.load()) {
        while (woken.exchange(0) == 0 && !done.load()) word_wait_for(woken, 0, 100);
        if (ui_window_take_wake()) break;
      }
    }
  });
  constexpr int32_t kAsks = 20000;
  int32_t lost_at = -1;
  for (int32_t i = 0; i < kAsks && lost_at < 0; ++i) {
    ui_request_repaint();
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (int32_t seen; (seen = taken.load()) <= i && lost_at < 0;) {
      if (std::chrono::steady_clock::now() > until) lost_at = i;
      else word_wait_for(taken, seen, 100);
    }
  }
  done.store(true);
  wake_flag();
  window.join();
  EXPECT_EQ(lost_at, -1) << "the repaint asked for at this step was never taken";
  ui_requests_release();
}
