// File sending and the replay as the window's commands start them, on real pty lines, with the recording
// services standing in for the window: the bytes at the far ends, the records, the messages, the pacing on
// received bytes, and the close stopping whatever still runs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "inject/inject.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "resources/resources.h"
#include "serial/channel.h"
#include "support/capture_records.h"
#include "support/listing_bytes.h"
#include "support/recording_ui.h"
#include "support/two_lines.h"
#include "ui/app.h"

namespace fs = std::filesystem;

namespace {

using FilterList = std::vector<std::pair<std::string, std::string>>;

// The store index of the first record of `kind` with `value`; -1 when there is none.
int32_t index_of(int32_t kind, uint8_t value) {
  const CaptureView view = capture_view();
  for (int32_t i = 0; i < view.count; ++i) {
    CaptureRecord r;
    if (capture_get(i, view.generation, &r) && r.kind == kind && r.value == value) return i;
  }
  return -1;
}

bool message_shown(const std::string& text) {
  for (const RecordedMessage& m : recorded_messages()) {
    if (m.text == text) return true;
  }
  return false;
}

class InjectTest : public TwoLinesTest {
 protected:
  void SetUp() override {
    TwoLinesTest::SetUp();
    recording_ui_install();
    simulation_section = 0;
  }

  void TearDown() override {
    window_on_close();  // nothing when the test closed already
    TwoLinesTest::TearDown();
  }

  // Writes setup.dat from stored_ and starts the program as the window does before it shows.
  void start() {
    write_stored_settings();
    app_start();
  }

  std::string path_of(const fs::path& relative) const { return (folder_ / relative).string(); }
};

// [SECTION] file sending

TEST_F(InjectTest, AFileGoesOutByteForByteOnBothPorts) {
  stored_.local_echo = 1;
  stored_.keys_to_port1 = stored_.keys_to_port2 = 1;
  std::string bytes = std::string("AT\r\nZ\n\r", 7) + std::string(1, '\0') + "\x1a\x1a\r\n";
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  fs::create_directory("elsewhere");
  write_file_bytes("elsewhere/commands.txt", bytes);
  start();
  recording_ui_answer_files({path_of("elsewhere/commands.txt")});

  EXPECT_TRUE(window_on_command(CommandSendFile));
  EXPECT_EQ(read_at_far_end(kasa_, bytes.size()), bytes);
  EXPECT_EQ(read_at_far_end(komp_, bytes.size()), bytes);
  ASSERT_TRUE(wait_until([&] { return recorded_messages().size() == 1; }));
  const RecordedMessage shown = recorded_messages()[0];
  EXPECT_EQ(shown.text, "Wyslano " + std::to_string(bytes.size()) + " bajtow");
  EXPECT_EQ(shown.caption, "Uwaga");
  EXPECT_TRUE(shown.owned);
  EXPECT_TRUE(shown.wait);
  EXPECT_NE(shown.thread, std::this_thread::get_id()) << "the box waits on the worker's own thread";
  EXPECT_EQ(records_of(KlawByte), bytes);
  const std::vector<RecordedFileChoice> choices = recorded_file_choices();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].title, "");
  EXPECT_EQ(choices[0].filters, (FilterList{{"Wszystkie pliki", "*.*"}, {"Pliki TXT", "*.TXT"}}));

  // The dialog left the file's folder current; the program's own files stay where it started.
  EXPECT_EQ(fs::current_path(), folder_);
  EXPECT_TRUE(window_on_close());
  EXPECT_EQ(read_file_bytes(folder_ / "setup.dat").size(), kSettingsFileSize);
  EXPECT_TRUE(fs::exists(folder_ / "FALDOVA.log"));
  EXPECT_TRUE(fs::is_directory(folder_ / "LOGS"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("elsewhere"), fs::directory_iterator()),
            std::vector<fs::path>{"elsewhere/commands.txt"});
}

TEST_F(InjectTest, FilesOfTheRunStayInTheFolderItStartedInWhateverFolderBecomesCurrent) {
  // The program starts in a folder of its own, its lines answering to links there, as COMn links do.
  const fs::path run = folder_ / "run";
  fs::create_directories(run / "elsewhere");
  fs::current_path(run);
  fs::create_symlink(kasa_.path, "KASA");
  fs::create_symlink(komp_.path, "KOMP");
  std::strcpy(stored_.port1_name, "KASA");
  std::strcpy(stored_.port2_name, "KOMP");
  start();
  // An open-file dialog may leave the folder the operator browsed to current.
  fs::current_path("elsewhere");
  // A store that fills is written as a listing while the other folder is current...
  for (int32_t i = 0; i < kCaptureCapacity; ++i) capture_append(0x41, KasaByte);
  // ...and the ports reopened by name then are the links of the program's folder.
  {
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    channel_close(Port1);
    channel_close(Port2);
    open_channels_from_settings();
  }
  EXPECT_NE(Port1.handle.load(), kSerialInvalid);
  EXPECT_NE(Port2.handle.load(), kSerialInvalid);
  send_from_far_end(kasa_, "K");
  EXPECT_TRUE(wait_until([] { return records_of(KasaByte) == "K"; }));
  EXPECT_TRUE(window_on_close());

  EXPECT_EQ(read_file_bytes(run / "setup.dat").size(), kSettingsFileSize);
  EXPECT_EQ(listing_bytes(read_file_bytes(run / "FALDOVA.log")).kasa, "K");
  EXPECT_TRUE(fs::exists(run / "LOGS/FALDOVA.000")) << "the spilled store's listing";
  EXPECT_TRUE(fs::is_empty(run / "elsewhere"));
}

TEST_F(InjectTest, FileSendingOutcomes) {
  struct Case {
    const char* name;
    std::string answer;  // "" cancels the dialog
    std::string content;
    const char* message;  // nullptr: none
    int32_t keys = 1;     // both "Klawisze na Port" switches
  };
  const Case cases[] = {
      {"an empty file", "empty.txt", "", "Wyslano 0 bajtow"},
      // The box counts what went out, and says why nothing did.
      {"1000 bytes with both ports closed", "big.bin", std::string(1000, '\x55'),
       "Wyslano 0 bajtow: zaden wlaczony port nie jest otwarty"},
      {"9 bytes with no port switched on", "nine.bin", "123456789",
       "Wyslano 0 bajtow: zaden przelacznik \"Klawisze na Port\" nie jest wlaczony", 0},
      {"a file that cannot be opened", "missing.txt", "", "Blad otwarcia pliku"},
      // Neither waits for a writer nor reads without end.
      {"a pipe", "pipe", "", "Blad otwarcia pliku"},
      {"a folder", "folder", "", "Blad otwarcia pliku"},
      {"the dialog cancelled", "", "", nullptr},
  };
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  fs::create_directory("folder");
  stored_.local_echo = 1;
  stored_.port1_name[0] = stored_.port2_name[0] = '\0';  // no port opens
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stored_.keys_to_port1 = stored_.keys_to_port2 = c.keys;
    recording_ui_install();
    if (!c.content.empty() || c.answer == "empty.txt") write_file_bytes(c.answer, c.content);
    start();
    recording_ui_answer_files({c.answer.empty() ? "" : path_of(c.answer)});
    window_on_command(CommandSendFile);
    if (c.message != nullptr) {
      ASSERT_TRUE(wait_until([] { return !recorded_messages().empty(); }));
    } else {
      ASSERT_TRUE(wait_until([] { return !recorded_file_choices().empty(); }));
    }
    EXPECT_TRUE(window_on_close());  // the worker has ended when this returns
    const std::vector<RecordedMessage> shown = recorded_messages();
    ASSERT_EQ(shown.size(), c.message != nullptr ? 1u : 0u);
    if (c.message != nullptr) {
      EXPECT_EQ(shown[0].text, c.message);
      EXPECT_EQ(shown[0].caption, "Uwaga");
    }
    EXPECT_EQ(records_of(KlawByte), c.content);
  }
}

// [SECTION] replay

// Send section "Komp" to the register on Port1, expect section "Kasa": each block of Komputer bytes goes out
// only once the register has answered as many bytes as the listing's Kasa section before it holds.
TEST_F(InjectTest, TheReplayWaitsForTheAnswersBeforeItsNextBlock) {
  stored_.local_echo = 1;
  stored_.keys_to_port1 = 1;
  stored_.sim_send_section = 0;
  stored_.sim_expect_section = 1;
  write_file_bytes("SERIAL.log",
                   "Komputer:\r\n41 42 43 \r\nKasa:\r\n4F 4B \r\nKomputer:\r\n44 \r\nKasa:\r\n59 \r\nKomputer:\r\n45 \r\n");
  start();
  // Bytes received before the replay begins do not count.
  send_from_far_end(kasa_, "ZZ");
  ASSERT_TRUE(wait_until([] { return records_of(KasaByte).size() == 2; }));
  recording_ui_answer_files({path_of("SERIAL.log")});
  recording_ui_hold();  // the final box stays open until the close
  std::atomic<int32_t> replay_level{kLevelUnreported};
  recording_ui_on_message([&] { replay_level = priority_thread_level(); });
  EXPECT_TRUE(window_on_command(CommandSimulation));

  EXPECT_EQ(read_at_far_end(kasa_, 3), "ABC");
  send_from_far_end(kasa_, "O");
  ASSERT_TRUE(wait_until([] { return records_of(KasaByte).size() == 3; }));
  // One more answer than the next Kasa section holds: the excess counts toward the section after it.
  send_from_far_end(kasa_, "KY");
  EXPECT_EQ(read_at_far_end(kasa_, 2), "DE");
  ASSERT_TRUE(wait_until([] { return recorded_waiting() == 1; }));

  // Each block was sent only after the answers it waits for had been captured.
  EXPECT_EQ(records_of(KasaByte), "ZZOKY");
  EXPECT_EQ(records_of(KlawByte), "ABCDE");
  EXPECT_GT(index_of(KlawByte, 'D'), index_of(KasaByte, 'K'));
  EXPECT_GT(index_of(KlawByte, 'E'), index_of(KasaByte, 'Y'));
  const std::vector<RecordedMessage> shown = recorded_messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Zakonczono symulacje");
  EXPECT_EQ(shown[0].caption, "Uwaga");
  EXPECT_EQ(recorded_file_choices()[0].filters,
            (FilterList{{"Wszystkie pliki", "*.*"}, {"Pliki SERIAL", "SERIAL.*"}}));
  EXPECT_EQ(replay_level.load(), kThreadPriorityLowest);
  EXPECT_TRUE(window_on_close());
  EXPECT_EQ(recorded_waiting(), 0);
}

// A listing written by the close, replayed unedited: the exchange it holds goes out twice, once from the
// value listing and once from the time listing, each time paced by the answers.
TEST_F(InjectTest, AnUneditedListingPlaysItsExchangeTwice) {
  start();
  send_from_far_end(komp_, "HELLO");
  ASSERT_TRUE(wait_until([] { return records_of(KompByte).size() == 5; }));
  send_from_far_end(kasa_, "OK");
  ASSERT_TRUE(wait_until([] { return records_of(KasaByte).size() == 2; }));
  ASSERT_TRUE(window_on_close());
  ASSERT_TRUE(fs::exists("FALDOVA.log"));

  stored_.keys_to_port1 = 1;  // the computer's side, played to the register
  stored_.sim_send_section = 0;
  stored_.sim_expect_section = 1;
  start();
  recording_ui_answer_files({path_of("FALDOVA.log")});
  window_on_command(CommandSimulation);
  for (const char* listing : {"value listing", "time listing"}) {
    SCOPED_TRACE(listing);
    EXPECT_EQ(read_at_far_end(kasa_, 5), "HELLO");
    send_from_far_end(kasa_, "OK");
  }
  ASSERT_TRUE(wait_until([] { return message_shown("Zakonczono symulacje"); }));
  EXPECT_EQ(pty_read_byte(kasa_, std::chrono::milliseconds(0)), -1);
}

// [SECTION] close

// The close stops what still runs and never hangs: a worker in its file dialog, a replay waiting for answers
// that never come, and a worker in its final message box. Then the ports close and the listing is written.
// (Two replays at once share the section state, so one replay runs here at a time.)
TEST_F(InjectTest, TheCloseStopsEveryWorker) {
  stored_.local_echo = 1;
  stored_.keys_to_port1 = 1;
  stored_.sim_expect_section = 1;
  write_file_bytes("waits.log", "Komputer:\r\n41 42 \r\nKasa:\r\n4F 4B \r\nKomputer:\r\n43 \r\n");
  write_file_bytes("two.txt", "CD");
  for (const char* c : {"in its file dialog", "waiting for answers", "in its final box", "all at once"}) {
    SCOPED_TRACE(c);
    const std::string name = c;
    recording_ui_install();
    recording_ui_hold();
    start();
    if (name == "in its file dialog" || name == "all at once") {
      window_on_command(CommandSendFile);
      ASSERT_TRUE(wait_until([] { return recorded_waiting() == 1; }));
    }
    if (name == "waiting for answers" || name == "all at once") {
      recording_ui_answer_files({path_of("waits.log")});
      window_on_command(CommandSimulation);
      EXPECT_EQ(read_at_far_end(kasa_, 2), "AB");
    }
    if (name == "in its final box" || name == "all at once") {
      recording_ui_answer_files({path_of("two.txt")});
      window_on_command(CommandSendFile);
      EXPECT_EQ(read_at_far_end(kasa_, 2), "CD");
      ASSERT_TRUE(wait_until([&] { return recorded_waiting() == (name == "all at once" ? 2 : 1); }));
    }
    EXPECT_TRUE(window_on_close());
    EXPECT_EQ(recorded_releases(), 1);
    EXPECT_EQ(recorded_waiting(), 0);
    EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
    // Nothing more is started once the close has begun.
    EXPECT_FALSE(inject_start(send_file_thread));
    const std::string listing = read_file_bytes("FALDOVA.log");
    if (name != "in its file dialog") {
      EXPECT_NE(listing.find("Klawiatura:"), std::string::npos);
    }
    EXPECT_EQ(pty_read_byte(kasa_, std::chrono::milliseconds(0)), -1) << "nothing sent after the close";
  }
}

}  // namespace
