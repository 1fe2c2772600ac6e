// The serial device on Windows: a COM port opened overlapped and configured through a mode string.
//
// A read asks the driver for one byte, which it completes at the first byte to arrive, and then at once for
// what else waits in the driver's queue: a request for more than the queue holds would complete, with some
// drivers (Wine's on a pty), only once it is filled. The port's read time-outs end a silent one-byte read
// after 54 ms; the write time-outs end a one-byte write within 11 ms. Not every driver honours them once the
// operation is pending (Wine's does not), so a close never rests on them: serial_interrupt marks the port and
// cancels its pending reads, modem waits and writes (CancelIoEx) once, and no operation is begun after the
// mark. The cancelling is done by the interrupting thread alone: under Wine a thread that cancels its own
// pending read can wait inside CancelIoEx for good.
#include "platform/serial.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// [SECTION] open ports

// The side state of one open port. A slot is claimed by port_open and released by port_close under
// slot_lock; `handle` is published last (release) and withdrawn first, and while it names the port the other
// fields are read without the lock by the port's threads.
struct PortSlot {
  std::atomic<SerialHandle> handle{kSerialInvalid};
  HANDLE read_done = nullptr;   // the reader's overlapped event (one reader per port)
  HANDLE modem_done = nullptr;  // the modem watcher's overlapped event (one watcher per port)
  HANDLE stopped = nullptr;     // set, and left set, by serial_interrupt
  char device[512] = {};        // the device the name resolved to, which every name of it shares
  bool modem_events = false;    // the event mask for modem-line changes is set
  // Raised by serial_interrupt under `begin_lock`, which every operation holds while it looks at it and
  // begins: an operation is thus either not begun or begun before the interrupt's cancel, which ends it.
  std::atomic<int> interrupted{0};
  std::mutex begin_lock;
  // The receive errors the port's reads have seen (ClearCommError reports each kind since its last call, and
  // clears it). Used by the port's one reader alone.
  SerialLosses losses{};
};

constexpr int kSlots = 16;
PortSlot slots[kSlots];
std::mutex slot_lock;

PortSlot* slot_of(SerialHandle handle) {
  if (handle == kSerialInvalid) return nullptr;
  for (PortSlot& slot : slots) {
    if (slot.handle.load(std::memory_order_acquire) == handle) return &slot;
  }
  return nullptr;
}

HANDLE native(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Begins an overlapped operation with `begin` (a ReadFile, WaitCommEvent or WriteFile that returns at once),
// unless the port has been interrupted; false when it was not begun. `*error` is 0 when the operation
// completed at once, else the error it began with (ERROR_IO_PENDING while it is under way), taken before the
// lock is released.
template <typename Begin>
bool begin_operation(PortSlot& slot, Begin begin, DWORD* error) {
  std::lock_guard<std::mutex> hold(slot.begin_lock);
  if (slot.interrupted.load() != 0) return false;
  *error = begin() ? 0 : GetLastError();
  return true;
}

// The outcome of an overlapped operation begun on `port`, once it has completed: by itself, by the driver's
// time-out, or cancelled by serial_interrupt. The bytes it moved; false when it failed other than by being
// cancelled.
bool finish_overlapped(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred) {
  *transferred = 0;
  if (GetOverlappedResult(port, overlapped, transferred, TRUE)) return true;
  return GetLastError() == ERROR_OPERATION_ABORTED;
}

// One overlapped read of `size` bytes (one, or as many as wait in the driver's queue) into `buffer` with the
// port's read event: the bytes it moved, kSerialReadStopped when the port had been interrupted before it
// could begin, or kSerialReadFailed when it failed other than by being cancelled.
int32_t read_overlapped(PortSlot& slot, HANDLE port, uint8_t* buffer, DWORD size) {
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = slot.read_done;
  ResetEvent(overlapped.hEvent);
  DWORD count = 0;
  DWORD error = 0;
  if (!begin_operation(slot, [&] { return ReadFile(port, buffer, size, &count, &overlapped); }, &error)) {
    return kSerialReadStopped;
  }
  if (error != 0 && (error != ERROR_IO_PENDING || !finish_overlapped(port, &overlapped, &count))) {
    return kSerialReadFailed;
  }
  return static_cast<int32_t>(count);
}

// ClearCommError: what waits in the driver's queue into `queue`, and the receive errors since the last call
// counted into the slot's losses.
bool take_comm_errors(PortSlot& slot, HANDLE port, COMSTAT* queue) {
  DWORD errors = 0;
  std::memset(queue, 0, sizeof *queue);
  if (!ClearCommError(port, &errors, queue)) return false;
  constexpr struct {
    DWORD flag;
    SerialLossKind kind;
  } kErrors[] = {{CE_OVERRUN, SerialOverrun}, {CE_RXOVER, SerialBufferOverrun}, {CE_FRAME, SerialFrameError},
                 {CE_RXPARITY, SerialParityError}};
  for (const auto& e : kErrors) {
    if (errors & e.flag) ++slot.losses.count[e.kind];
  }
  return true;
}

// [SECTION] device names

// COMn names a port through the device namespace, which reaches COM10 and beyond as well; any other name
// (a path of the device namespace among them) is used as typed.
bool device_path(const char* name, char* path, size_t size) {
  const bool com = std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' &&
                   std::strspn(name + 3, "0123456789") == std::strlen(name + 3);
  const int n = std::snprintf(path, size, com ? "\\\\.\\%s" : "%s", name);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The device a name resolves to: the target of its DOS device name (COM1 and \\.\COM1 alike), else the name
// itself. Compared without regard to case.
void device_identity(const char* name, char* identity, size_t size) {
  char path[512];
  if (!device_path(name, path, sizeof path)) path[0] = '\0';
  const char* dos_name = std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
  if (QueryDosDeviceA(dos_name, identity, static_cast<DWORD>(size)) == 0) {
    std::snprintf(identity, size, "%s", dos_name);
  }
}

SerialHandle refuse(SerialOpenFailure* failure, SerialOpenError error, DWORD os_code) {
  *failure = SerialOpenFailure{};
  failure->error = error;
  failure->os_code = static_cast<int32_t>(os_code);
  return kSerialInvalid;
}

}  // namespace

// [SECTION] opening

SerialHandle port_open(const char* name, uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits,
                       bool modem_events, SerialOpenFailure* failure) {
  // Data bits outside 5..8 and stop bits other than 1 or 2 are refused here: the mode string's parse would
  // take some of them (stop=1.5, data=4) that the other platforms do not offer.
  if (baud == 0 || data_bits < 5 || data_bits > 8 || (stop_bits != 1 && stop_bits != 2)) {
    return refuse(failure, SerialBadFormat, 0);
  }
  char mode[256];
  std::snprintf(mode, sizeof mode, "baud=%lu data=%i parity=%c stop=%i TO=ON", static_cast<unsigned long>(baud),
                data_bits, parity, stop_bits);
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts;
  std::memset(&timeouts, 0, sizeof timeouts);
  if (!BuildCommDCBAndTimeoutsA(mode, &dcb, &timeouts)) return refuse(failure, SerialBadFormat, 0);

  char path[512];
  if (name[0] == '\0' || !device_path(name, path, sizeof path)) {
    return refuse(failure, SerialNoDevice, ERROR_FILE_NOT_FOUND);
  }
  const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    // A port another program holds answers ERROR_ACCESS_DENIED.
    const DWORD code = GetLastError();
    switch (code) {
      case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
        return refuse(failure, SerialNoDevice, code);
      case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return refuse(failure, SerialBusy, code);
      default: return refuse(failure, SerialOtherError, code);
    }
  }

  // Parity checked, an errored byte replaced by ErrorChar (0x00); DTR and RTS raised; no flow control.
  dcb.fParity = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.ErrorChar = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // A read returns at once with what the driver holds, else with the first byte to arrive, else empty after
  // the read time-out; a one-byte write may take 1 + 10 ms.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kSerialReadTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = kSerialWriteTimeoutMs - 1;
  if (!SetCommState(port, &dcb)) {
    const DWORD code = GetLastError();
    CloseHandle(port);
    // A device that is not a serial port has no line to set.
    return refuse(failure, code == ERROR_INVALID_FUNCTION ? SerialNotTerminal : SerialBadFormat, code);
  }
  const bool configured = SetCommTimeouts(port, &timeouts) && SetupComm(port, 1020, 1024) &&
                          (!modem_events || SetCommMask(port, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
  HANDLE read_done = configured ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  HANDLE modem_done = read_done != nullptr ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  HANDLE stopped = modem_done != nullptr ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (stopped != nullptr) {
    std::lock_guard<std::mutex> hold(slot_lock);
    for (PortSlot& slot : slots) {
      if (slot.handle.load(std::memory_order_relaxed) != kSerialInvalid) continue;
      slot.read_done = read_done;
      slot.modem_done = modem_done;
      slot.stopped = stopped;
      slot.modem_events = modem_events;
      device_identity(name, slot.device, sizeof slot.device);
      slot.interrupted.store(0);
      slot.losses = SerialLosses{};
      const SerialHandle handle = reinterpret_cast<SerialHandle>(port);
      slot.handle.store(handle, std::memory_order_release);
      *failure = SerialOpenFailure{};
      return handle;
    }
  }
  const DWORD code = GetLastError();
  for (HANDLE event : {read_done, modem_done, stopped}) {
    if (event != nullptr) CloseHandle(event);
  }
  CloseHandle(port);
  return refuse(failure, SerialOtherError, code);
}


void port_close(SerialHandle handle) {
  std::lock_guard<std::mutex> hold(slot_lock);
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return;
  slot->handle.store(kSerialInvalid, std::memory_order_release);
  for (HANDLE* event : {&slot->read_done, &slot->modem_done, &slot->stopped}) {
    CloseHandle(*event);
    *event = nullptr;
  }
  CloseHandle(native(handle));  // ends the exclusive hold
}

// A port keeps its device while it is lost: the handle is the device's own, and no other can take its place.
void port_let_go(SerialHandle) {}

bool port_reopen(SerialHandle) { return false; }

bool serial_wait_interrupt(SerialHandle handle, int32_t timeout_ms) {
  const PortSlot* slot = slot_of(handle);
  return slot == nullptr ||
         WaitForSingleObject(slot->stopped, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) ==
             WAIT_OBJECT_0;
}

void serial_error_text(int32_t os_code, char* text, size_t size) {
  char message[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(os_code), 0, message, sizeof message, nullptr);
  // The system's text ends with a period and a line break.
  while (n > 0 && (message[n - 1] == '\r' || message[n - 1] == '\n' || message[n - 1] == '.' || message[n - 1] == ' ')) --n;
  if (n == 0) {
    std::snprintf(text, size, "blad %lu", static_cast<unsigned long>(os_code));
  } else {
    std::snprintf(text, size, "%.*s", static_cast<int>(n), message);
  }
}

bool serial_same_device(SerialHandle port, const char* name) {
  const PortSlot* slot = slot_of(port);
  if (slot == nullptr || name[0] == '\0') return false;
  char identity[sizeof slot->device];
  device_identity(name, identity, sizeof identity);
  return lstrcmpiA(identity, slot->device) == 0;
}

// [SECTION] reading and writing

int32_t serial_read(SerialHandle handle, uint8_t* buffer, size_t size) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return kSerialReadFailed;
  if (size == 0) return 0;
  const HANDLE port = native(handle);
  const int32_t first = read_overlapped(*slot, port, buffer, 1);
  // A read the interrupt cancelled before its byte came says the port stopped.
  if (first == 0 && slot->interrupted.load() != 0) return kSerialReadStopped;
  COMSTAT queue;
  if (first == 0) take_comm_errors(*slot, port, &queue);  // the read time-out: errors of bytes that never came
  if (first <= 0) return first;
  // The bytes that came with the first one, or while it was being completed, wait in the driver's queue: a
  // read of exactly that many completes at once with them.
  const size_t room = size - 1 > 0xFFFF ? 0xFFFF : size - 1;
  if (!take_comm_errors(*slot, port, &queue) || room == 0 || queue.cbInQue == 0) return first;
  const DWORD waiting = queue.cbInQue < room ? queue.cbInQue : static_cast<DWORD>(room);
  const int32_t rest = read_overlapped(*slot, port, buffer + 1, waiting);
  return rest > 0 ? first + rest : first;  // an interrupt between the two keeps the first byte
}

bool serial_write_byte(SerialHandle handle, uint8_t byte) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return false;
  const HANDLE port = native(handle);
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  // Several threads may send at once: each write has its own event.
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  DWORD written = 0;
  DWORD error = 0;
  bool done = begin_operation(*slot, [&] { return WriteFile(port, &byte, 1, &written, &overlapped); }, &error);
  if (done && error != 0) done = error == ERROR_IO_PENDING && finish_overlapped(port, &overlapped, &written);
  CloseHandle(overlapped.hEvent);
  return done && written == 1;
}

// [SECTION] modem lines

bool serial_modem_status(SerialHandle handle, uint32_t* status) {
  if (handle == kSerialInvalid) return false;
  DWORD lines = 0;
  if (!GetCommModemStatus(native(handle), &lines)) return false;
  // The driver's bits are the status word's own.
  *status = lines & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
  return true;
}

bool serial_wait_modem_change(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr || !slot->modem_events) return false;
  const HANDLE port = native(handle);
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = slot->modem_done;
  ResetEvent(overlapped.hEvent);
  DWORD mask = 0;
  DWORD error = 0;
  if (!begin_operation(*slot, [&] { return WaitCommEvent(port, &mask, &overlapped); }, &error)) return false;
  bool changed = false;
  if (error == 0) {
    changed = mask != 0;
  } else if (error == ERROR_IO_PENDING) {
    DWORD ignored = 0;
    changed = finish_overlapped(port, &overlapped, &ignored) && mask != 0;
  }
  // Any other failure (a driver without modem lines answers at once) ends the wait as failed: the watcher
  // stops rather than spin on it.
  return changed && slot->interrupted.load() == 0;
}

void serial_interrupt(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(slot->begin_lock);
  slot->interrupted.store(1);
  SetEvent(slot->stopped);
  CancelIoEx(native(handle), nullptr);
}

bool serial_losses(SerialHandle handle, SerialLosses* losses) {
  const PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return false;
  *losses = slot->losses;
  return true;
}

bool serial_set_rts(SerialHandle handle, bool on) {
  return handle != kSerialInvalid && EscapeCommFunction(native(handle), on ? SETRTS : CLRRTS) != 0;
}

bool serial_set_dtr(SerialHandle handle, bool on) {
  return handle != kSerialInvalid && EscapeCommFunction(native(handle), on ? SETDTR : CLRDTR) != 0;
}
