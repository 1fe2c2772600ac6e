// The replay of a listing: the reader of its data items and the worker that sends one section and waits for
// the received bytes of the other.
#include <chrono>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "inject/chosen_file.h"
#include "inject/inject.h"
#include "platform/priority.h"

std::atomic<int32_t> simulation_section{0};

namespace {

constexpr FileFilter kSimulationFilters[] = {{"Wszystkie pliki", "*.*"}, {"Pliki SERIAL", "SERIAL.*"}};

constexpr int kPieceSize = 256;  // a piece of a line: at most 255 characters and a NUL

// The name a listing's section header starts with, by the section number in the settings. A number outside
// 0 to 2 (a damaged setup.dat) reads as "Klaw", as the simulation dialog shows it.
const char* section_name(int32_t section) {
  switch (section) {
    case 0: return "Komp";
    case 1: return "Kasa";
    default: return "Klaw";
  }
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_header(const char* piece, int length, const char* name) {
  if (length < 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (lower_ascii(piece[i]) != lower_ascii(name[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the next piece of a line: up to and including its newline, at most kPieceSize - 1 raw bytes (NUL
// bytes among them). Its length, 0 at the end of the file or on a read error.
int read_piece(std::FILE* file, char (&piece)[kPieceSize]) {
  int length = 0;
  while (length < kPieceSize - 1) {
    const int c = std::getc(file);
    if (c == EOF) break;
    piece[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece[length] = '\0';
  return length;
}

// The pause of a waiting replay between two looks at the received bytes.
constexpr auto kReplayPass = std::chrono::milliseconds(1);

}  // namespace

int32_t simulation_next_byte(std::FILE* file, int32_t wanted) {
  if (file == nullptr) return -2;
  // The names are taken afresh at every call: a choice stored meanwhile applies from here on.
  const char* send = section_name(settings.sim_send_section);
  const char* expect = section_name(settings.sim_expect_section);
  for (;;) {
    // A long stretch without data items is read to its end only while the window is open.
    if (inject_stopping()) return -2;
    std::fpos_t at;
    if (std::fgetpos(file, &at) != 0) return -2;
    char piece[kPieceSize];
    const int length = read_piece(file, piece);
    if (length == 0) return -2;
    if (is_header(piece, length, send)) {
      simulation_section.store(1);
      continue;
    }
    if (is_header(piece, length, expect)) {
      simulation_section.store(-1);
      continue;
    }
    if (length < 3 || hex_value(piece[0]) < 0 || piece[2] != ' ') continue;  // not a data item
    // A data item: read again from its start, so that one left to the other section is read next time.
    if (std::fsetpos(file, &at) != 0) return -2;
    const int32_t section = simulation_section.load();
    if (section != 0 && section != wanted) return -1;
    char item[3];
    if (std::fread(item, 1, sizeof item, file) != sizeof item) return -2;
    // Items before the first header of either chosen section belong to neither: passed over, so that the
    // replay never waits on them.
    if (section == 0) continue;
    // The value of the hexadecimal digits up to the first character that is not one.
    int32_t value = 0;
    for (int i = 0; i < 2 && hex_value(item[i]) >= 0; ++i) value = value * 16 + hex_value(item[i]);
    return value;
  }
}

void simulation_thread() {
  char path[kInjectPathSize];
  if (!inject_choose_file(kSimulationFilters, 2, path)) return;
  // Capture and display keep precedence over the replay.
  priority_set_thread_level(kThreadPriorityLowest);
  std::FILE* file = inject_open_file(path);
  if (file == nullptr) return;
  // Received bytes are compared by difference: the count wraps.
  uint32_t awaited = capture_received_byte_count();
  int32_t r = simulation_next_byte(file, 1);
  while (r != -2 && !inject_stopping()) {
    if (r == -1) {
      // The expect section: one expected byte is consumed for each byte received since the replay began,
      // until the send section comes again; then a pass of 1 ms. Without received bytes the replay waits
      // here, pass by pass, until the window closes.
      while (static_cast<int32_t>(capture_received_byte_count() - awaited) > 0) {
        const int32_t expected = simulation_next_byte(file, -1);
        if (expected < 0) break;
        ++awaited;
      }
      std::this_thread::sleep_for(kReplayPass);
    } else {
      key_inject(static_cast<uint8_t>(r));
    }
    r = simulation_next_byte(file, 1);
  }
  std::fclose(file);
  if (inject_stopping()) return;  // the window is closing: no box to show
  ui_services.message_box("Zakonczono symulacje", "Uwaga", true, true);
}
