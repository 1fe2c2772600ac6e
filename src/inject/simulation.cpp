// The replay of a listing: the reader of its data items and the worker that sends one section and waits for
// the received bytes of the other.
#include "capture/capture.h"
#include "config/settings.h"
#include "inject/chosen_file.h"
#include "inject/inject.h"
#include "listing/listing_reader.h"
#include "platform/priority.h"

std::atomic<int32_t> simulation_section{0};

namespace {

constexpr FileFilter kSimulationFilters[] = {{"Wszystkie pliki", "*.*"}, {"Pliki SERIAL", "SERIAL.*"}};

// The section a section number of the settings names. A number outside 0 to 2 (a damaged setup.dat) reads as
// "Klaw", as the simulation dialog shows it.
int32_t chosen_section(int32_t number) {
  return number == kSectionKomp || number == kSectionKasa ? number : kSectionKlaw;
}

}  // namespace

int32_t simulation_next_byte(std::FILE* file, int32_t wanted) {
  if (file == nullptr) return -2;
  // The names are taken afresh at every call: a choice stored meanwhile applies from here on.
  const int32_t send = chosen_section(settings.sim_send_section);
  const int32_t expect = chosen_section(settings.sim_expect_section);
  for (;;) {
    // A long stretch without data items is read to its end only while the window is open.
    if (inject_stopping()) return -2;
    std::fpos_t at;
    if (std::fgetpos(file, &at) != 0) return -2;
    char piece[kListingPieceSize];
    const int length = listing_read_piece(file, piece);
    if (length == 0) return -2;
    const int32_t header = listing_piece_section(piece, length);
    if (header != kSectionNone && (header == send || header == expect)) {
      simulation_section.store(header == send ? 1 : -1);
      continue;
    }
    if (!listing_piece_is_item(piece, length)) continue;  // not a data item
    // A data item: read again from its start, so that one left to the other section is read next time.
    if (std::fsetpos(file, &at) != 0) return -2;
    const int32_t section = simulation_section.load();
    if (section != 0 && section != wanted) return -1;
    char item[3];
    if (std::fread(item, 1, sizeof item, file) != sizeof item) return -2;
    // Items before the first header of either chosen section belong to neither: passed over, so that the
    // replay never waits on them.
    if (section == 0) continue;
    return listing_item_value(item);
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
      // until the send section comes again (bytes received beyond the section count toward the next one).
      // While the section goes on and every received byte is accounted for, the replay sleeps until a byte
      // comes, or until the window closes.
      const uint32_t received = capture_received_byte_count();
      while (static_cast<int32_t>(received - awaited) > 0 && simulation_next_byte(file, -1) >= 0) ++awaited;
      r = simulation_next_byte(file, 1);
      if (r == -1 && awaited == received) capture_wait_received(received, inject_stopping);
      continue;
    }
    key_inject(static_cast<uint8_t>(r));
    r = simulation_next_byte(file, 1);
  }
  std::fclose(file);
  if (inject_stopping()) return;  // the window is closing: no box to show
  ui_services.message_box("Zakonczono symulacje", "Uwaga", true, true);
}
