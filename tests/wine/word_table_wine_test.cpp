// The word wait of a Windows without WaitOnAddress, run as the only way (Windows 7 takes it for every wait):
// two threads that hand a turn back and forth many thousand times, each asleep until the word is its own,
// end only if no wake-up is ever lost; every sleeper of a word wakes at its change, also among words that
// share their place; a sleep with a time-out ends with the word unchanged.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/word_table.h"

namespace {

void wait_while(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load() == value) word_table_wait(&word, value, -1);
}

TEST(WordTable, TurnsHandedBackAndForthAreNeverLost) {
  constexpr uint32_t kTurns = 40000;
  std::atomic<uint32_t> turn{0};  // even: the main thread's, odd: the other's
  std::thread other([&] {
    for (uint32_t t = 1; t < kTurns; t += 2) {
      wait_while(turn, t - 1);
      turn.store(t + 1);
      word_table_wake(&turn);
    }
  });
  for (uint32_t t = 0; t < kTurns; t += 2) {
    turn.store(t + 1);
    word_table_wake(&turn);
    wait_while(turn, t + 1);
  }
  other.join();
  EXPECT_EQ(turn.load(), kTurns);
}

TEST(WordTable, EverySleeperOfAWordWakesAtItsChangeAmongWordsOfOnePlace) {
  // More words than the table has places: some share one, and a wake-up of one reaches the others' sleepers,
  // who must look again and sleep on.
  constexpr int kWords = 200;
  std::vector<std::atomic<uint32_t>> words(kWords);
  std::atomic<int> awake{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kWords; ++i) {
    sleepers.emplace_back([&, i] {
      wait_while(words[i], 0);
      awake.fetch_add(1);
    });
  }
  for (int i = 0; i < kWords; i += 2) {
    words[i].store(1);
    word_table_wake(&words[i]);
  }
  for (int i = 0; i < kWords; i += 2) sleepers[i].join();
  EXPECT_EQ(awake.load(), kWords / 2) << "only the changed words' sleepers wake for good";
  for (int i = 1; i < kWords; i += 2) {
    words[i].store(1);
    word_table_wake(&words[i]);
  }
  for (int i = 1; i < kWords; i += 2) sleepers[i].join();
  EXPECT_EQ(awake.load(), kWords);
}

TEST(WordTable, ASleepWithATimeOutEndsWithTheWordUnchangedAndAChangedWordIsNotSleptOn) {
  std::atomic<uint32_t> word{5};
  word_table_wait(&word, 5, 20);
  word_table_wait(&word, 4, -1);  // the word holds another value: no sleep at all
  EXPECT_EQ(word.load(), 5u);
}

}  // namespace
