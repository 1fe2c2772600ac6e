#include "capture/capture.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "support/recording_ui.h"

namespace {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ui_install();
    capture_init();
    // A frequency of 1000000000 makes one tick a nanosecond. The clock is set before the restart
    // below, which takes this reading as its zero.
    fake_clock_set(1000000000, 5000000000);
    clock_elapsed_us(true);
  }
  // Needs at least one record: right after a clear or a start-over the index would be -1.
  static CaptureRecord last() { return capture_store.records[capture_store.count - 1]; }
};

TEST_F(CaptureTest, FirstRecordCarriesTimeSinceClockStart) {
  fake_clock_advance(1234567);  // 1234.567 us
  capture_append('A', KlawByte);
  EXPECT_EQ(capture_store.count, 1);
  EXPECT_EQ(last().elapsed_us, 1234);
  // The 567 ns cut off above are not carried over: 567 + 999 would make 1 us, but the gap runs
  // from the last counter reading alone.
  fake_clock_advance(999);
  capture_append('B', KlawByte);
  EXPECT_EQ(last().elapsed_us, 0) << "truncates toward zero";
}

TEST_F(CaptureTest, GapsOfHoursAtANanosecondCounterAreExact) {
  // (now - last) x 1,000,000 passes 64 bits after about 2.5 hours of nanoseconds.
  const int64_t gaps_ns[] = {3LL * 3600 * 1000000000 + 123456789, 14LL * 3600 * 1000000000,
                             400LL * 24 * 3600 * 1000000000 + 999};
  // The smallest gap, 10800123456789 ns, times 1000000 is about 1.08e19, past the signed 64-bit
  // limit of about 9.22e18; the record must still say 10800123456 us.
  for (int64_t gap : gaps_ns) {
    fake_clock_advance(gap);
    capture_append(0, KlawByte);
    EXPECT_EQ(last().elapsed_us, gap / 1000) << gap;
  }
}

TEST_F(CaptureTest, NoCounterGivesZeroTimes) {
  // A frequency of 0 stands for a missing counter, so the elapsed time has to be 0 without a
  // division by it.
  fake_clock_set(0, 100);
  clock_elapsed_us(true);
  fake_clock_advance(1000000);
  capture_append(1, KlawByte);
  EXPECT_EQ(last().elapsed_us, 0);
}

TEST_F(CaptureTest, FieldsPerKind) {
  // The last three fields are the expectations: the record's value, its status, and by how much
  // the received count rises.
  struct Case {
    int32_t value, kind;
    uint32_t port_status;  // what the caller passes
    uint8_t byte;
    uint32_t status;
    uint32_t received_raise;
  } cases[] = {
      {0x141, KasaByte, 0x90, 0x41, 0x90, 1},  // low 8 bits, Port1's modem lines as its reader read them
      {0x42, KompByte, 0, 0x42, 0, 1},         // Port2 closed: status 0, still counted
      {0x43, KlawByte, 0x90, 0x43, 0, 0},      // no port: a status passed is not taken
      {0x44, UdpByte, 0x90, 0x44, 0, 0},
      {0x90, KasaModem, 0x20, 0, 0x90, 0},     // the status is the value
      {0x1FF, KompModem, 0, 0, 0xFF, 0},       // only the low 8 bits of a status
  };
  for (const Case& c : cases) {
    const uint32_t before = capture_received_byte_count();
    capture_append(c.value, c.kind, c.port_status);
    const CaptureRecord r = last();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.value, c.byte) << c.kind;
    EXPECT_EQ(r.modem_status, c.status) << c.kind;
    EXPECT_EQ(capture_received_byte_count() - before, c.received_raise) << c.kind;
  }
}

TEST_F(CaptureTest, ReceivedCountWrapsAndSurvivesClear) {
  ASSERT_TRUE(capture_hold_start());
  capture_store.received_byte_count = UINT32_MAX;
  const uint32_t start = capture_received_byte_count();
  capture_append(1, KasaByte);
  capture_append(2, KompByte);
  EXPECT_EQ(capture_received_byte_count(), 1u);
  EXPECT_EQ(static_cast<int32_t>(capture_received_byte_count() - start), 2) << "compared by difference";
  EXPECT_TRUE(capture_clear());
  EXPECT_EQ(capture_store.count, 0);
  EXPECT_EQ(capture_received_byte_count(), 1u);
  capture_hold_stop();
}

// A Reset never discards a record: without the journal to hand them to, the store keeps them.
TEST_F(CaptureTest, ResetWithoutTheJournalKeepsTheRecords) {
  capture_append(1, KasaByte);
  const CaptureView before = capture_view();
  EXPECT_FALSE(capture_clear());
  EXPECT_EQ(capture_view().count, before.count);
  EXPECT_EQ(capture_view().generation, before.generation);
}

TEST_F(CaptureTest, StartsOverAtTheMillionthRecordAndWarnsWithoutWaiting) {
  // One record short of full: all 999999 stay in the store and no warning has come yet.
  for (int i = 0; i < kCaptureCapacity - 1; ++i) capture_append(i, KlawByte);
  EXPECT_EQ(capture_store.count, 999999);
  EXPECT_TRUE(recorded_messages().empty());
  const uint32_t generation = capture_view().generation;

  // The append that fills the store also starts it over, so the count goes to 0 and not to 1, and
  // the new generation makes old positions stale.
  capture_append(0x77, KasaByte);
  EXPECT_EQ(capture_store.count, 0);
  EXPECT_EQ(capture_store.records[999999].value, 0x77) << "the last slot is written, then discarded";
  EXPECT_NE(capture_view().generation, generation);
  const auto messages = recorded_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Przekroczono maksymalna liczbe zapisanych bajtow: 1000000\a\r");
  EXPECT_EQ(messages[0].caption, "uwaga");
  EXPECT_TRUE(messages[0].owned);
  EXPECT_FALSE(messages[0].wait) << "an appender never waits for the window";

  capture_append(0x55, KompByte);
  EXPECT_EQ(capture_store.count, 1);
  EXPECT_EQ(capture_store.records[0].value, 0x55);
}

// A store starting over again and again (a flood of bytes) shows one box at a time: the start-overs while
// the box is open are counted, and the first after the operator has dismissed it shows a box again.
TEST_F(CaptureTest, StartOversWhileTheWarningIsOpenAreCountedNotStacked) {
  // Begins and ends with an empty store: exactly kCaptureCapacity appends fill it once, so each
  // call causes one start-over.
  const auto start_over = [] {
    for (int i = 0; i < kCaptureCapacity; ++i) capture_append(i, KlawByte);
  };
  start_over();
  start_over();
  start_over();
  // Of the three start-overs the first shows its box, and the other two only raise the unshown
  // count.
  EXPECT_EQ(recorded_messages().size(), 1u);
  EXPECT_EQ(ui_warnings_unshown(), 2u);
  // The recording table never reports a box as dismissed by itself, so the test does it in the
  // operator's place.
  ui_warning_dismissed();
  start_over();
  ASSERT_EQ(recorded_messages().size(), 2u);
  EXPECT_EQ(recorded_messages()[1].text, "Przekroczono maksymalna liczbe zapisanych bajtow: 1000000\a\r");
}

TEST_F(CaptureTest, ReadOfBytesIsOneStepWithOneClockReading) {
  fake_clock_advance(2500000);  // 2500 us
  const uint8_t bytes[] = {0x41, 0x42, 0x43};
  const uint32_t before = capture_received_byte_count();
  // The first byte carries the whole gap of 2500 us and the other two carry 0, so the times still
  // add up to the time that passed.
  capture_append_read(bytes, 3, KompByte, 0x90);
  ASSERT_EQ(capture_store.count, 3);
  EXPECT_EQ(capture_received_byte_count() - before, 3u);
  for (int i = 0; i < 3; ++i) {
    const CaptureRecord& r = capture_store.records[i];
    EXPECT_EQ(r.kind, KompByte);
    EXPECT_EQ(r.value, bytes[i]);
    EXPECT_EQ(r.modem_status, 0x90u);
    EXPECT_EQ(r.elapsed_us, i == 0 ? 2500 : 0) << "the bytes of one read arrived together";
  }
  fake_clock_advance(7000);
  capture_append_read(bytes, 1, KasaByte, 0);
  EXPECT_EQ(last().elapsed_us, 7) << "the next read's time runs from this one's clock reading";
  capture_append_read(bytes, 0, KasaByte, 0);
  EXPECT_EQ(capture_store.count, 4) << "an empty read appends nothing";
}

TEST_F(CaptureTest, ReadThatFillsTheStoreStartsOverWhereSingleAppendsWould) {
  // Leaves two free slots for a read of four bytes: 0x11 and 0x22 take slots 999998 and 999999,
  // the store starts over inside the read, and 0x33 and 0x44 become records 0 and 1.
  for (int i = 0; i < kCaptureCapacity - 2; ++i) capture_append(i, KlawByte);
  const uint32_t generation = capture_view().generation;
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
  capture_append_read(bytes, 4, KasaByte, 0);
  EXPECT_EQ(capture_store.records[999998].value, 0x11);
  EXPECT_EQ(capture_store.records[999999].value, 0x22) << "the filling record is written, then discarded";
  EXPECT_NE(capture_view().generation, generation);
  ASSERT_EQ(capture_store.count, 2);
  EXPECT_EQ(capture_store.records[0].value, 0x33);
  EXPECT_EQ(capture_store.records[1].value, 0x44);
  ASSERT_EQ(recorded_messages().size(), 1u);
  EXPECT_EQ(recorded_messages()[0].text, "Przekroczono maksymalna liczbe zapisanych bajtow: 1000000\a\r");
}

TEST_F(CaptureTest, GetRunCopiesWhatTheCountCovers) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  capture_append_read(bytes, 5, KasaByte, 0);
  const CaptureView view = capture_view();
  CaptureRecord out[8] = {};
  CaptureView seen{};
  EXPECT_EQ(capture_get_run(1, view.generation, out, 3, &seen), 3);
  EXPECT_EQ(out[0].value, 2);
  EXPECT_EQ(out[2].value, 4);
  EXPECT_EQ(seen.count, 5);
  EXPECT_EQ(capture_get_run(3, view.generation, out, 8), 2) << "no further than the count";
  EXPECT_EQ(out[1].value, 5);
  EXPECT_EQ(capture_get_run(5, view.generation, out, 8), 0);
  EXPECT_EQ(capture_get_run(0, view.generation, out, 0), 0);
  ASSERT_TRUE(capture_hold_start());
  capture_clear();
  capture_append_read(bytes, 5, KasaByte, 0);
  EXPECT_EQ(capture_get_run(0, view.generation, out, 8, &seen), 0) << "a stale generation";
  EXPECT_NE(seen.generation, view.generation);
  capture_hold_stop();
}

// While the journal holds full stores, a full store is kept whole until its writer has taken its last record
// and capture goes on in the second array; a store that fills while the one before is still held starts
// over in place. The writer's cursor tells it of both, and of a Reset.
TEST_F(CaptureTest, FullStoreIsHeldUntilTakenAndTheWriterIsToldOfWhatItMissed) {
  ASSERT_TRUE(capture_hold_start());
  for (int i = 0; i < kCaptureCapacity - 2; ++i) capture_append(i, i % 2 == 0 ? KasaByte : KlawByte);
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
  capture_append_read(bytes, 4, KompByte, 0);  // fills the store in the middle of the read
  ASSERT_EQ(capture_store.count, 2);
  CaptureRecord r;
  ASSERT_TRUE(capture_get(1, capture_view().generation, &r));
  EXPECT_EQ(r.value, 0x44) << "the store goes on in the second array";
  for (int i = 2; i < kCaptureCapacity; ++i) capture_append(0x66, KlawByte);
  EXPECT_EQ(capture_store.count, 0);
  EXPECT_EQ(recorded_messages().size(), 1u) << "both start-overs warn, the second while the first box is open";
  EXPECT_EQ(ui_warnings_unshown(), 1u);

  static CaptureRecord taken[kCaptureCapacity];
  CaptureCursor at = {0, 0, 0};
  CaptureTaken what = CaptureTaken::Records;
  int32_t n = 0;
  while (what == CaptureTaken::Records && n < kCaptureCapacity) n += capture_take(at, taken + n, 4096, &what);
  EXPECT_EQ(what, CaptureTaken::StoreEnd);
  ASSERT_EQ(n, kCaptureCapacity);
  EXPECT_EQ(taken[0].kind, KasaByte);
  EXPECT_EQ(taken[1].kind, KlawByte);
  EXPECT_EQ(taken[999998].value, 0x11);
  EXPECT_EQ(taken[999999].value, 0x22) << "the record that filled the store is in it";
  EXPECT_EQ(capture_take(at, taken, 4096, &what), 0);
  EXPECT_EQ(what, CaptureTaken::Lost) << "the second store filled while the first was held";

  capture_append(0x77, KasaByte);
  EXPECT_EQ(capture_take(at, taken, 4096, &what), 1);
  EXPECT_EQ(taken[0].value, 0x77);
  capture_append(0x78, KasaByte);
  EXPECT_TRUE(capture_clear()) << "a Reset hands the store to the writer as a full one";
  EXPECT_EQ(capture_store.count, 0);
  capture_append(0x79, KasaByte);
  EXPECT_FALSE(capture_clear()) << "while the store handed over is held, a Reset keeps the records";
  EXPECT_EQ(capture_store.count, 1);
  EXPECT_EQ(capture_take(at, taken, 4096, &what), 1);
  EXPECT_EQ(taken[0].value, 0x78);
  EXPECT_EQ(what, CaptureTaken::StoreEnd) << "the Reset's records end their store";
  EXPECT_EQ(capture_take(at, taken, 4096, &what), 1);
  EXPECT_EQ(taken[0].value, 0x79);
  EXPECT_EQ(ui_warnings_unshown(), 1u) << "a Reset warns of no limit";

  // Once given back, the first array takes the next full store again.
  for (int i = 1; i < kCaptureCapacity; ++i) capture_append(0x55, KasaByte);
  EXPECT_EQ(capture_take(at, taken, 4096, &what), 4096);
  EXPECT_EQ(what, CaptureTaken::Records) << "held, not discarded";
  capture_hold_stop();
}

// Records numbered on from the start of a test: record i carries the byte i % 251.
void append_numbered(int64_t from, int64_t to) {
  uint8_t bytes[4096];
  while (from < to) {
    const int32_t n = to - from < 4096 ? static_cast<int32_t>(to - from) : 4096;
    // 251 shares no factor with 4096 or 1000000, so a run read from the wrong place shows: record
    // 1000000, the first of the second store, carries 16 and not 0.
    for (int32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((from + i) % 251);
    capture_append_read(bytes, n, KasaByte, 0);
    from += n;
  }
}

// Covers `from` up to but not including `to`, as append_numbered does, so the same bounds describe
// what was appended and what is expected.
std::string numbered(int64_t from, int64_t to) {
  std::string bytes;
  for (int64_t i = from; i < to; ++i) bytes.push_back(static_cast<char>(i % 251));
  return bytes;
}

// The journal's writer takes the store it is in to its end (and gives it back).
void writer_takes_the_full_store() {
  static CaptureRecord taken[4096];
  static CaptureCursor writer;
  // Set anew on each call, since the cursor is static and every case begins with a fresh store.
  writer = {0, 0, 0};
  // Runs until StoreEnd comes, so a full store must be held before the call.
  CaptureTaken what = CaptureTaken::Records;
  while (what != CaptureTaken::StoreEnd) capture_take(writer, taken, 4096, &what);
}

// A follower 13 records short of a store's end when it fills, and 5 records into the next: what it reads
// when it looks again, after what came in between.
TEST_F(CaptureTest, FollowerReadsAFullStoreToItsEndWhileItsArrayIsWholeThenTheNext) {
  constexpr int64_t kCap = kCaptureCapacity;
  const struct {
    const char* name;
    bool hold;
    void (*between)();
    std::string followed;
    int64_t missed;
  } cases[] = {
      {"held for the writer", true, [] {}, numbered(kCap - 13, kCap + 5), 0},
      {"given back by the writer", true, writer_takes_the_full_store, numbered(kCap - 13, kCap + 5), 0},
      {"given back, then the next store filled in its array", true,
       [] {
         writer_takes_the_full_store();
         append_numbered(kCap + 5, 2 * kCap + 2);
       },
       numbered(kCap, 2 * kCap + 2), 13},
      {"still held when the next store filled, discarded in place", true,
       [] { append_numbered(kCap + 5, 2 * kCap + 2); },
       numbered(kCap - 13, kCap) + numbered(2 * kCap, 2 * kCap + 2), kCap},
      {"a Reset in the next store while the full one is held: nothing emptied", true,
       [] {
         capture_clear();
         capture_append(0xEE, KasaByte);
       },
       numbered(kCap - 13, kCap + 5) + "\xEE", 0},
      {"a Reset in the next store once the full one is given back", true,
       [] {
         writer_takes_the_full_store();
         capture_clear();
         capture_append(0xEE, KasaByte);
       },
       numbered(kCap, kCap + 5) + "\xEE", 0},
      {"no journal: nothing held", false, [] {}, numbered(kCap, kCap + 5), 13},
      {"no journal, and a whole store passed over", false, [] { append_numbered(kCap + 5, 2 * kCap + 5); },
       numbered(2 * kCap, 2 * kCap + 5), kCap + 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_init();
    if (c.hold) {
      ASSERT_TRUE(capture_hold_start());
    }
    static CaptureRecord run[kCaptureCapacity];
    CaptureCursor at = {capture_view().generation, 0, 0};
    int64_t missed = 0;
    append_numbered(0, kCap - 1);
    int32_t read = 0;
    int64_t resumed_us = 0;
    while (read < kCap - 13) {
      read += capture_follow(at, run, static_cast<int32_t>(kCap - 13 - read), &missed, &resumed_us);
    }
    EXPECT_EQ(missed, 0);
    append_numbered(kCap - 1, kCap + 5);
    c.between();
    std::string followed;
    int64_t missed_total = 0;
    for (int32_t n = 1; n > 0;) {
      n = capture_follow(at, run, 4096, &missed, &resumed_us);
      missed_total += missed;
      for (int32_t i = 0; i < n; ++i) followed.push_back(static_cast<char>(run[i].value));
    }
    EXPECT_EQ(missed_total, c.missed);
    EXPECT_EQ(followed.size(), c.followed.size());
    EXPECT_TRUE(followed == c.followed);
    capture_hold_stop();
  }
}

// Records one a microsecond, record i at i + 1 us since the clock's start and carrying the byte i % 251: a
// follower that passes over records (a whole store discarded, a store overwritten) or goes on across a Reset
// still has every record it reads at its own time, from the store's times rather than a sum of what it read.
TEST_F(CaptureTest, FollowerTimesStayExactAcrossWhatItPassedOver) {
  constexpr int64_t kCap = kCaptureCapacity;
  const struct {
    const char* name;
    bool hold;
    bool reset;
    int64_t appended;  // after the follower has read 10 records
    int64_t passed_over;  // the moves of the follower's cursor past what it could not read
  } cases[] = {
      {"no journal, a whole store passed over", false, false, 2 * kCap + 5, 1},
      {"the journal's kept store overwritten", true, false, 2 * kCap + 5, 1},
      {"a Reset, its store handed to the journal", true, true, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_init();
    fake_clock_set(1000000000, 0);
    clock_elapsed_us(true);
    if (c.hold) {
      ASSERT_TRUE(capture_hold_start());
    }
    int64_t appended = 0;
    auto append = [&appended](int64_t n) {
      for (int64_t end = appended + n; appended < end; ++appended) {
        fake_clock_advance(1000);
        capture_append(static_cast<int32_t>(appended % 251), KasaByte);
      }
    };
    CaptureCursor at = {capture_view().generation, 0, 0};
    static CaptureRecord run[4096];
    int64_t missed = 0, resumed_us = -1, t_us = 0;
    append(10);
    ASSERT_EQ(capture_follow(at, run, 10, &missed, &resumed_us), 10);
    for (int i = 0; i < 10; ++i) t_us += run[i].elapsed_us;
    if (c.reset) {
      ASSERT_TRUE(capture_clear());
    }
    append(c.appended);
    int64_t read = 0, passed_over = 0, wrong = 0;
    for (int32_t n = 1; n > 0;) {
      n = capture_follow(at, run, 4096, &missed, &resumed_us);
      if (resumed_us >= 0) {
        t_us = resumed_us;
        ++passed_over;
      }
      for (int32_t i = 0; i < n; ++i) {
        t_us += run[i].elapsed_us;
        if (run[i].value != (t_us - 1) % 251) ++wrong;
      }
      read += n;
    }
    EXPECT_EQ(passed_over, c.passed_over);
    EXPECT_GT(read, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(t_us, 10 + c.appended) << "the last record's time";
    capture_hold_stop();
  }
}

TEST_F(CaptureTest, GetRefusesAStaleCursor) {
  capture_append(1, KlawByte);
  const CaptureView view = capture_view();
  CaptureRecord r;
  EXPECT_TRUE(capture_get(0, view.generation, &r));
  EXPECT_FALSE(capture_get(1, view.generation, &r)) << "beyond the count";
  ASSERT_TRUE(capture_hold_start());
  capture_clear();
  capture_append(2, KlawByte);
  EXPECT_FALSE(capture_get(0, view.generation, &r)) << "the store was emptied beneath the cursor";
  capture_hold_stop();
}

}  // namespace
