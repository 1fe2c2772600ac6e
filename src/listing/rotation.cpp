// The rotation of the listings through LOGS/: the chain of names a run's listings take, oldest first.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "listing/listing.h"
#include "listing/listing_files.h"
#include "platform/files.h"

namespace {

// The listings in the order of the run, oldest first: LOGS/FALDOVA.030 down to LOGS/FALDOVA.000, then
// FALDOVA.log, then the listings waiting to take their place (FALDOVA-000.log, FALDOVA-001.log, ... in rising
// number: one is made when a new listing cannot become FALDOVA.log without passing a listing that could not
// move), then FALDOVA.tmp, the listing just written. A slot is a place in that chain: LOGS/ from 000 on, or
// the latest run's FALDOVA.log.
constexpr int32_t kSlotLatest = -1;
// Waiting listings are numbered 000 to 999, and LOGS/ holds at most as many.
constexpr int32_t kWaitingNames = 1000;
constexpr int32_t kDeepest = 999;

void slot_name(FileName& dest, int32_t slot) {
  char name[kNameSize];
  if (slot == kSlotLatest) std::snprintf(name, sizeof name, "%s.log", kListingBase);
  else std::snprintf(name, sizeof name, "LOGS/%s.%03d", kListingBase, slot);
  program_file_name(dest, name);
}

void waiting_name(FileName& dest, int32_t number) {
  char name[kNameSize];
  std::snprintf(name, sizeof name, "%s-%03d.log", kListingBase, number);
  program_file_name(dest, name);
}

// The highest number of a waiting listing, -1 when none waits.
int32_t last_waiting() {
  FileName name;
  for (int32_t number = kWaitingNames - 1; number >= 0; --number) {
    waiting_name(name, number);
    if (file_exists(name)) return number;
  }
  return -1;
}

// The new listing waits after every listing that waits already, so that no later listing is ever written
// over it and it keeps its place in the run's order. It stays under its own name when no number is left.
void keep_waiting(const char* name, int32_t last) {
  if (last + 1 >= kWaitingNames) return;
  FileName to;
  waiting_name(to, last + 1);
  file_rename_new(name, to);
}

// Moves the listings one place along the chain: each ages one slot (LOGS/FALDOVA.000 to .001, FALDOVA.log to
// LOGS/FALDOVA.000), the new listing `fresh_name` (when it exists) becomes FALDOVA.log, and the listings that waited take the slots between,
// pushing the older ones up as far as they need; those pushed past `depth` leave, oldest first. Caller holds
// listing_file_lock.
//
// No listing ever passes an older one. Working from the oldest, a listing that does not reach its slot (its
// rename refused: a file in use, an immutable file) stays where it is, and every newer one stops below it;
// a newer listing that finds no slot below it waits (or goes on waiting) after FALDOVA.log. So LOGS from the
// highest number down, then FALDOVA.log, then the waiting listings, is the run in order in every case, and
// no listing is deleted but the oldest. Once the stuck listing can move again, the next rotation takes every
// waiting listing back into the chain. False when a rename or a removal may not be on the disk.
bool rotate(const char* fresh_name, int32_t depth) {
  FileName logs;
  FileName folder;
  if (!program_path("LOGS", logs, sizeof logs) || !program_path(".", folder, sizeof folder)) return false;
  folder_make(logs);
  FileName from;
  FileName to;

  // The listings coming in, oldest first: those that waited, then the new one.
  const int32_t last = last_waiting();
  int32_t first = last;
  while (first > 0) {
    waiting_name(from, first - 1);
    if (!file_exists(from)) break;
    --first;
  }
  const bool fresh = file_exists(fresh_name);
  const int32_t coming = (last < 0 ? 0 : last - first + 1) + (fresh ? 1 : 0);

  // Where each listing of the chain would go: one slot older at least, and above the listings coming in.
  const int32_t top = std::clamp(depth, 1, kDeepest);
  int32_t wanted[kDeepest + 2];  // by slot + 1
  int32_t need = coming - 1;
  for (int32_t slot = kSlotLatest; slot <= top; ++slot) {
    slot_name(from, slot);
    if (!file_exists(from)) continue;
    wanted[slot + 1] = std::max(slot + 1, need);
    need = wanted[slot + 1] + 1;
  }

  // The moves, oldest first; `ceiling` is the slot of the listing placed last, which the next may not pass.
  int32_t ceiling = top + 1;
  for (int32_t slot = top; slot >= kSlotLatest; --slot) {
    slot_name(from, slot);
    if (!file_exists(from)) continue;
    const int32_t want = wanted[slot + 1];
    if (want > top && ceiling > top) {
      if (!file_remove(from)) ceiling = slot;
      continue;
    }
    const int32_t target = std::min(want, ceiling - 1);
    slot_name(to, target);
    ceiling = target > slot && file_rename_new(from, to) ? target : slot;
  }
  // The listings coming in take the slots from FALDOVA.log up, the newest lowest; one that finds no slot
  // below the listing placed last, or cannot move, waits, and so does every newer one.
  for (int32_t n = 0; n < coming; ++n) {
    const bool is_new = fresh && n == coming - 1;
    if (is_new) std::snprintf(from, sizeof from, "%s", fresh_name);
    else waiting_name(from, first + n);
    const int32_t want = coming - 2 - n;
    if (want > top && ceiling > top) {
      if (file_remove(from)) continue;
      ceiling = kSlotLatest;
    }
    const int32_t target = std::min(want, ceiling - 1);
    if (target >= kSlotLatest) {
      slot_name(to, target);
      if (file_rename_new(from, to)) {
        ceiling = target;
        continue;
      }
    }
    ceiling = kSlotLatest;
    if (is_new) keep_waiting(from, last);
  }
  const bool logs_synced = folder_sync(logs);
  return folder_sync(folder) && logs_synced;
}

}  // namespace

bool logs_rotate_in(const char* listing, int32_t depth) {
  std::lock_guard<std::mutex> hold(listing_file_lock);
  return rotate(listing, depth) && !file_exists(listing);
}
