// Traffic injection: the path of every locally produced byte (key_inject), file sending and the replay of
// one side of a recorded exchange, each sending and each replay on a worker thread of its own.
//
// Workers are started by the window's commands (inject_start) and end by themselves after their final
// message box, or at window close (inject_stop), which stops them between two bytes or in their wait for
// received bytes and releases one still waiting for its file dialog or message box. The worker record is guarded by its
// lock; `stop` is read by every worker. `simulation_section` is one value for the whole program, shared by
// every replay and changed only by the section headers the reader meets.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct InjectWorker {
  std::thread thread;
  std::atomic<int32_t> ended{0};  // 1 once the body has returned: the thread may be joined at once
};

struct InjectWorkers {
  std::mutex lock;
  std::vector<std::unique_ptr<InjectWorker>> running;  // started and not yet joined
  std::atomic<int32_t> stop{0};                        // 1 from the close on: every worker ends now
};

extern InjectWorkers inject_workers;

// The section state of the replay reader: 0 none seen yet, 1 the send section, -1 the expect section.
extern std::atomic<int32_t> simulation_section;

// Start-up: workers may be started (again, after an earlier close in the same process).
void inject_init();
// Starts `body` on a worker thread of its own and returns at once. False, with nothing started, once the
// close has begun or when the system cannot start another thread.
bool inject_start(void (*body)());
// The close: every worker is asked to end, any waiting for a dialog or a box is released, and this returns
// when all have ended. Workers then start no more until inject_init. Window thread.
void inject_stop();
// True once inject_stop has begun: a worker leaves at its next byte or wait.
inline bool inject_stopping() { return inject_workers.stop.load(std::memory_order_acquire) != 0; }

// One locally produced byte: echoed into the capture as a KlawByte when local_echo is on, sent to Port1 and
// then to Port2 as their switches allow, then rendered. Runs on its caller's thread; each step serialises
// itself (capture lock, the port's send, screen lock). True when a port took it.
bool key_inject(uint8_t value);

// File sending: the operator chooses a file, its bytes go out one by one through key_inject exactly as they
// stand, and a message box tells how many went out on a port ("Wyslano 3 bajtow"; "Wyslano 2 z 3 bajtow"
// when a port took only some; none, with the reason, when no switch was on or no switched port open).
// Worker body.
void send_file_thread();

// The replay: the operator chooses a listing; the bytes of its send section go out through key_inject, and
// at the bytes of its expect section the replay waits until as many bytes have been received on the ports,
// asleep until each comes, at the lowest thread priority. Ends with a message box at the file's end. Worker body.
void simulation_thread();

// The replay reader, for `wanted` 1 (a byte of the send section) or -1 (a byte of the expect section):
// the next byte of that section (0 to 255); -1 when the next data item belongs to the other section (it is
// left unread for the next call); -2 at the end of the file, on a read error, without a file, or once the
// close has begun. Section
// headers (the first four characters "Komp", "Kasa" or "Klaw", in any case, of the sections chosen in the
// settings; the send section wins when both name the same) set simulation_section; a data item is a piece
// of a line whose first character is a hexadecimal digit and whose third is a space; every other piece is
// passed over. Lines are read in pieces of at most 255 characters.
int32_t simulation_next_byte(std::FILE* file, int32_t wanted);
