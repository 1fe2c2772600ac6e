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
//
// A handle names the port's slot, not its device: a port that lost its device (a USB adapter pulled) closes
// the device's HANDLE, so that the adapter plugged in again can be opened under its name, and opens a new one
// in its place when it is back, under the same handle. Every call that uses the device's HANDLE holds the
// slot's device lock shared for as long as it does, overlapped waits included; the reader takes it exclusive
// to close or replace the HANDLE. Before it waits for it, port_let_go marks the port let go and cancels what
// is pending, as the interrupt does, so that no blocked operation holds the lock for good and none begins
// until port_reopen has put a device in place.
#include "platform/serial.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/win32/port_devices.h"

namespace {

// [SECTION] open ports

// The side state of one open port. A slot is claimed by port_open and released by port_close under
// slot_lock; `handle` is published last (release) and withdrawn first, and while it names the port the other
// fields are read without the lock by the port's threads. A handle is never given to two ports.
struct PortSlot {
  std::atomic<SerialHandle> handle{kSerialInvalid};
  // The device's HANDLE, INVALID_HANDLE_VALUE while the port has let it go, and the device every name of it
  // shares (the target of its DOS device name; empty while let go). Set by port_open; while the port is open
  // written by its reader alone (at the let go and the reopening) with `device_lock` held exclusive and
  // `begin_lock` held, and read under either.
  HANDLE device = INVALID_HANDLE_VALUE;
  char identity[512] = {};
  char lost_identity[512] = {};  // the identity of the device let go, which port_reopen must find again
  std::shared_mutex device_lock;
  HANDLE read_done = nullptr;   // the reader's overlapped event (one reader per port)
  HANDLE modem_done = nullptr;  // the modem watcher's overlapped event (one watcher per port)
  HANDLE stopped = nullptr;     // set, and left set, by serial_interrupt
  // What the port was opened with, for port_reopen.
  char path[512] = {};
  DCB line{};
  COMMTIMEOUTS timeouts{};
  bool modem_events = false;    // the event mask for modem-line changes is set
  // Raised by serial_interrupt under `begin_lock`, which every operation holds while it looks at it and
  // begins: an operation is thus either not begun or begun before the interrupt's cancel, which ends it.
  std::atomic<int> interrupted{0};
  // Raised the same way by port_let_go, before it closes the device, and lowered by port_reopen once the new
  // device is in place.
  bool let_go = false;
  std::mutex begin_lock;
  // The receive errors the port's reads have seen (ClearCommError reports each kind since its last call, and
  // clears it). Used by the port's one reader alone.
  SerialLosses losses{};
};

constexpr int kSlots = 16;
PortSlot slots[kSlots];
std::mutex slot_lock;
SerialHandle next_handle = 1;  // under slot_lock

PortSlot* slot_of(SerialHandle handle) {
  if (handle == kSerialInvalid) return nullptr;
  for (PortSlot& slot : slots) {
    if (slot.handle.load(std::memory_order_acquire) == handle) return &slot;
  }
  return nullptr;
}

// Begins an overlapped operation with `begin` (a ReadFile, WaitCommEvent or WriteFile that returns at once),
// unless the port has been interrupted or has let its device go; false when it was not begun. `*error` is 0
// when the operation completed at once, else the error it began with (ERROR_IO_PENDING while it is under
// way), taken before the lock is released.
template <typename Begin>
bool begin_operation(PortSlot& slot, Begin begin, DWORD* error) {
  std::lock_guard<std::mutex> hold(slot.begin_lock);
  if (slot.interrupted.load() != 0 || slot.let_go) return false;
  *error = begin() ? 0 : GetLastError();
  return true;
}

// The outcome of an overlapped operation begun on `port`, once it has completed: by itself, by the driver's
// time-out, or cancelled by serial_interrupt or port_let_go. The bytes it moved; false when it failed other
// than by being cancelled.
bool finish_overlapped(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred) {
  *transferred = 0;
  if (GetOverlappedResult(port, overlapped, transferred, TRUE)) return true;
  return GetLastError() == ERROR_OPERATION_ABORTED;
}

// One overlapped read of `size` bytes (one, or as many as wait in the driver's queue) into `buffer` with the
// port's read event: the bytes it moved, kSerialReadStopped when the port had been interrupted before it
// could begin, or kSerialReadFailed when it failed other than by being cancelled (or the device was let go).
int32_t read_overlapped(PortSlot& slot, HANDLE port, uint8_t* buffer, DWORD size) {
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = slot.read_done;
  ResetEvent(overlapped.hEvent);
  DWORD count = 0;
  DWORD error = 0;
  if (!begin_operation(slot, [&] { return ReadFile(port, buffer, size, &count, &overlapped); }, &error)) {
    return slot.interrupted.load() != 0 ? kSerialReadStopped : kSerialReadFailed;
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

// The device a name resolves to: the instance of its device in the Ports class, which a USB adapter keeps
// whichever USB port it is plugged into and no other device shares ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000");
// for a port that is no device of that class, the target of its DOS device name (COM1 and \\.\COM1 alike);
// else the name itself. Compared without regard to case.
void device_identity(const char* name, char* identity, size_t size) {
  char path[512];
  if (!device_path(name, path, sizeof path)) path[0] = '\0';
  const char* dos_name = std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
  WCHAR wide_name[64];
  bool found = false;
  if (MultiByteToWideChar(CP_ACP, 0, dos_name, -1, wide_name, 64) > 0) {
    port_devices_visit([&](HDEVINFO set, SP_DEVINFO_DATA& device, const WCHAR* port_name) {
      if (lstrcmpiW(port_name, wide_name) != 0) return true;
      found = SetupDiGetDeviceInstanceIdA(set, &device, identity, static_cast<DWORD>(size), nullptr) != 0;
      return false;
    });
  }
  if (found) return;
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

// Opens the device at `path` for exclusive use and sets its line, time-outs, queues and (with
// `modem_events`) its event mask; INVALID_HANDLE_VALUE, with `failure` saying why, when it cannot.
HANDLE open_device(const char* path, const DCB& line, const COMMTIMEOUTS& timeouts, bool modem_events,
                   SerialOpenFailure* failure) {
  const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    // A port another program holds answers ERROR_ACCESS_DENIED.
    const DWORD code = GetLastError();
    switch (code) {
      case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
        refuse(failure, SerialNoDevice, code);
        break;
      case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: refuse(failure, SerialBusy, code); break;
      default: refuse(failure, SerialOtherError, code); break;
    }
    return INVALID_HANDLE_VALUE;
  }
  DCB state = line;
  COMMTIMEOUTS waits = timeouts;
  if (!SetCommState(port, &state)) {
    const DWORD code = GetLastError();
    CloseHandle(port);
    // A device that is not a serial port has no line to set.
    refuse(failure, code == ERROR_INVALID_FUNCTION ? SerialNotTerminal : SerialBadFormat, code);
    return INVALID_HANDLE_VALUE;
  }
  if (!SetCommTimeouts(port, &waits) || !SetupComm(port, 1020, 1024) ||
      (modem_events && !SetCommMask(port, EV_CTS | EV_DSR | EV_RLSD | EV_RING))) {
    const DWORD code = GetLastError();
    CloseHandle(port);
    refuse(failure, SerialOtherError, code);
    return INVALID_HANDLE_VALUE;
  }
  return port;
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
  DCB line;
  std::memset(&line, 0, sizeof line);
  line.DCBlength = sizeof line;
  COMMTIMEOUTS timeouts;
  std::memset(&timeouts, 0, sizeof timeouts);
  if (!BuildCommDCBAndTimeoutsA(mode, &line, &timeouts)) return refuse(failure, SerialBadFormat, 0);
  // Parity checked, an errored byte replaced by ErrorChar (0x00); DTR and RTS raised; no flow control.
  line.fParity = TRUE;
  line.fErrorChar = TRUE;
  line.ErrorChar = 0;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  // A read returns at once with what the driver holds, else with the first byte to arrive, else empty after
  // the read time-out; a one-byte write may take 1 + 10 ms.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kSerialReadTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = kSerialWriteTimeoutMs - 1;

  char path[sizeof PortSlot::path];
  if (name[0] == '\0' || !device_path(name, path, sizeof path)) {
    return refuse(failure, SerialNoDevice, ERROR_FILE_NOT_FOUND);
  }
  const HANDLE port = open_device(path, line, timeouts, modem_events, failure);
  if (port == INVALID_HANDLE_VALUE) return kSerialInvalid;
  HANDLE read_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE modem_done = read_done != nullptr ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  HANDLE stopped = modem_done != nullptr ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (stopped != nullptr) {
    std::lock_guard<std::mutex> hold(slot_lock);
    for (PortSlot& slot : slots) {
      if (slot.handle.load(std::memory_order_relaxed) != kSerialInvalid) continue;
      slot.device = port;
      device_identity(name, slot.identity, sizeof slot.identity);
      slot.read_done = read_done;
      slot.modem_done = modem_done;
      slot.stopped = stopped;
      std::memcpy(slot.path, path, sizeof path);
      slot.line = line;
      slot.timeouts = timeouts;
      slot.modem_events = modem_events;
      slot.interrupted.store(0);
      slot.let_go = false;
      slot.losses = SerialLosses{};
      const SerialHandle handle = next_handle++;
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
  if (slot->device != INVALID_HANDLE_VALUE) CloseHandle(slot->device);  // ends the exclusive hold
  slot->device = INVALID_HANDLE_VALUE;
}

void port_let_go(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return;
  {
    // No operation begins from here on, and those under way end: none then holds the device lock for good.
    std::lock_guard<std::mutex> hold(slot->begin_lock);
    slot->let_go = true;
    if (slot->device != INVALID_HANDLE_VALUE) CancelIoEx(slot->device, nullptr);
  }
  std::unique_lock<std::shared_mutex> sole(slot->device_lock);
  std::lock_guard<std::mutex> hold(slot->begin_lock);
  if (slot->device != INVALID_HANDLE_VALUE) CloseHandle(slot->device);  // the name is free for the device
  slot->device = INVALID_HANDLE_VALUE;
  std::memcpy(slot->lost_identity, slot->identity, sizeof slot->identity);
  slot->identity[0] = '\0';
}

SerialReturn port_reopen(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return SerialStillGone;
  // The device under the name is looked at before it is opened: one that is not the device lost is left
  // alone. A device another program holds refuses the exclusive open.
  char identity[sizeof slot->identity];
  device_identity(slot->path, identity, sizeof identity);
  if (slot->lost_identity[0] != '\0' && lstrcmpiA(identity, slot->lost_identity) != 0) return SerialAnotherDevice;
  SerialOpenFailure failure;
  const HANDLE port = open_device(slot->path, slot->line, slot->timeouts, slot->modem_events, &failure);
  if (port == INVALID_HANDLE_VALUE) return failure.error == SerialBusy ? SerialHeldElsewhere : SerialStillGone;
  std::unique_lock<std::shared_mutex> sole(slot->device_lock);
  std::lock_guard<std::mutex> hold(slot->begin_lock);
  slot->device = port;
  std::memcpy(slot->identity, identity, sizeof identity);
  slot->losses = SerialLosses{};
  slot->let_go = false;
  return SerialBack;
}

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
  PortSlot* slot = slot_of(port);
  if (slot == nullptr || name[0] == '\0') return false;
  char identity[sizeof slot->identity];
  device_identity(name, identity, sizeof identity);
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  return slot->identity[0] != '\0' && lstrcmpiA(identity, slot->identity) == 0;
}

// [SECTION] reading and writing

int32_t serial_read(SerialHandle handle, uint8_t* buffer, size_t size) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return kSerialReadFailed;
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  const HANDLE port = slot->device;
  if (port == INVALID_HANDLE_VALUE) return kSerialReadFailed;
  if (size == 0) return 0;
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
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  const HANDLE port = slot->device;
  if (port == INVALID_HANDLE_VALUE) return false;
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
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return false;
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  DWORD lines = 0;
  if (slot->device == INVALID_HANDLE_VALUE || !GetCommModemStatus(slot->device, &lines)) return false;
  // The driver's bits are the status word's own.
  *status = lines & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
  return true;
}

bool serial_wait_modem_change(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr || !slot->modem_events) return false;
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  const HANDLE port = slot->device;
  if (port == INVALID_HANDLE_VALUE) return false;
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
  if (slot->device != INVALID_HANDLE_VALUE) CancelIoEx(slot->device, nullptr);
}

bool serial_losses(SerialHandle handle, SerialLosses* losses) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return false;
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  if (slot->device == INVALID_HANDLE_VALUE) return false;
  *losses = slot->losses;
  return true;
}

namespace {

// EscapeCommFunction on the port's device: false when it has none or the device refused.
bool escape_function(SerialHandle handle, DWORD function) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return false;
  const std::shared_lock<std::shared_mutex> use(slot->device_lock);
  return slot->device != INVALID_HANDLE_VALUE && EscapeCommFunction(slot->device, function) != 0;
}

}  // namespace

bool serial_set_rts(SerialHandle handle, bool on) { return escape_function(handle, on ? SETRTS : CLRRTS); }

bool serial_set_dtr(SerialHandle handle, bool on) { return escape_function(handle, on ? SETDTR : CLRDTR); }
