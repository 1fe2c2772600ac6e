// The serial device on Linux: termios2 line settings (the line's own given back at the close), an eventfd per
// open port that is its stop signal, waking its reader and modem watcher at once, and the driver's modem-line
// event counters with TIOCMIWAIT (woken by a signal) for modem-line changes.
//
// <asm/termbits.h> gives termios2, which carries any baud rate (BOTHER); it clashes with <termios.h>, so this
// file configures the line through termios2 alone and never includes <termios.h>.
#include "platform/serial.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/word_wait.h"

namespace {

// [SECTION] open ports

// What a port's device is, beyond its number (which a pty that came later may have): see device_identity_of;
// and, for a name that is a link in the program's folder, that link's own file, which a link made again to
// another line does not share.
struct DeviceIdentity {
  char device[320] = {};
  bool link = false;
  dev_t link_device = 0;
  ino_t link_inode = 0;
  struct timespec link_changed {};
};

// The side state of one open port. A slot is claimed by port_open and released by port_close under
// slot_lock; `fd` is published last (release) and withdrawn first, and while it names the port the other
// fields are read without the lock by the port's threads.
struct PortSlot {
  std::atomic<int> fd{-1};
  int wake_fd = -1;                  // eventfd, readable once the port has been interrupted
  struct termios2 found_line {};     // the line's settings as port_open found them, given back by port_close
  std::atomic<dev_t> device{0};      // the device's number, which every name of it shares; 0 once let go
  // What the port was opened with, for port_reopen.
  char name[kFilePathSize] = {};
  DeviceIdentity identity;           // of the device opened, kept while it is let go
  uint32_t baud = 0;
  int32_t data_bits = 0;
  char parity = 0;
  int32_t stop_bits = 0;
  bool modem_wait_offered = false;   // the driver counts modem-line events and offers TIOCMIWAIT
  // What the last modem wait reported (at the opening, before the first): the driver's event counters, or
  // without them the status. Used by the port's one watcher alone.
  struct serial_icounter_struct seen_counts {};
  uint32_t seen_status = 0;
  // The driver has modem lines to report (TIOCMGET does not fail with ENOTTY, as it does on a pty); asked
  // once at the opening (and at a reopening), as a driver's operations do not change while the port is open.
  std::atomic<bool> modem_lines_offered{true};
  // The last read took less than it asked for: the driver held no more, so the next read waits for bytes
  // before it reads. Used by the port's one reader alone.
  bool drained = false;
  std::atomic<int> interrupted{0};
  // A TIOCMIWAIT is under way (or about to be) on thread `waiter`. `waiter` is written by the watcher before
  // it raises `waiting` and read by serial_interrupt only after it has seen `waiting` raised; the watcher
  // wakes the interrupter when it lowers it.
  std::atomic<int32_t> waiting{0};
  pthread_t waiter{};
};

constexpr int kSlots = 16;
PortSlot slots[kSlots];
std::mutex slot_lock;

PortSlot* slot_of(SerialHandle handle) {
  if (handle < 0) return nullptr;
  for (PortSlot& slot : slots) {
    if (slot.fd.load(std::memory_order_acquire) == static_cast<int>(handle)) return &slot;
  }
  return nullptr;
}

// The signal that breaks a TIOCMIWAIT. Its default action is to be ignored, so a stray one harms nothing;
// the handler does nothing, and is installed without SA_RESTART so that the wait returns with EINTR.
constexpr int kWakeSignal = SIGURG;

void on_wake_signal(int) {}

// The handler is installed once a process, by the first modem wait.
std::once_flag wake_signal_installed;

void install_wake_signal() {
  std::call_once(wake_signal_installed, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, nullptr);
  });
}

// [SECTION] line format

struct Speed {
  uint32_t baud;
  tcflag_t code;
};
constexpr Speed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The control flags for the line format, or false for a format the line cannot take (as a mode string that
// would not parse): baud 0, data bits outside 5..8, an unknown parity letter, stop bits other than 1 or 2.
bool line_flags(uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits, tcflag_t* flags) {
  if (baud == 0) return false;
  tcflag_t f = 0;
  switch (data_bits) {
    case 5: f |= CS5; break;
    case 6: f |= CS6; break;
    case 7: f |= CS7; break;
    case 8: f |= CS8; break;
    default: return false;
  }
  switch (parity) {
    case 'N': case 'n': break;
    case 'E': case 'e': f |= PARENB; break;
    case 'O': case 'o': f |= PARENB | PARODD; break;
    case 'M': case 'm': f |= PARENB | CMSPAR | PARODD; break;
    case 'S': case 's': f |= PARENB | CMSPAR; break;
    default: return false;
  }
  if (stop_bits == 2) f |= CSTOPB;
  else if (stop_bits != 1) return false;
  f |= BOTHER;  // replaced by the speed's own code when it is a standard one
  for (const Speed& s : kStandardSpeeds) {
    if (s.baud == baud) f = (f & ~BOTHER) | s.code;
  }
  *flags = f;
  return true;
}

// [SECTION] device names

// A name with a '/' is a path used as typed. Any other name is an entry of the program's folder (a link a
// technician makes to a USB adapter's device, or a linesim line), except that COMn (n from 1, no leading
// zero) with no such entry is /dev/ttyS(n-1).
bool device_path(const char* name, char* path, size_t size) {
  if (std::strchr(name, '/') != nullptr) return std::snprintf(path, size, "%s", name) < static_cast<int>(size);
  if (!program_path(name, path, size)) return false;
  struct stat entry;
  if (std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' && lstat(path, &entry) != 0) {
    unsigned long n = 0;
    const char* p = name + 3;
    while (*p >= '0' && *p <= '9' && n < 100000) n = n * 10 + static_cast<unsigned long>(*p++ - '0');
    if (*p == '\0' && n < 100000) {
      return std::snprintf(path, size, "/dev/ttyS%lu", n - 1) < static_cast<int>(size);
    }
  }
  return true;
}

// [SECTION] device identity

// The name's entry in the program's folder when it is a link there (a COMn link a technician made): the
// link's own file, which a link made again (re-pointed) does not share.
void folder_link_of(const char* name, DeviceIdentity* identity) {
  identity->link = false;
  char path[kFilePathSize];
  struct stat entry;
  if (std::strchr(name, '/') != nullptr || !program_path(name, path, sizeof path) || lstat(path, &entry) != 0 ||
      !S_ISLNK(entry.st_mode)) {
    return;
  }
  identity->link = true;
  identity->link_device = entry.st_dev;
  identity->link_inode = entry.st_ino;
  identity->link_changed = entry.st_ctim;
}

// The first line of a sysfs attribute file, without its line end; false when there is none.
bool read_attribute(const char* folder, const char* attribute, char* text, size_t size) {
  char path[kFilePathSize];
  if (std::snprintf(path, sizeof path, "%s/%s", folder, attribute) >= static_cast<int>(sizeof path)) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n < 0) return false;
  text[n] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  return true;
}

// What the device numbered `device` is, from sysfs: for a USB adapter its vendor, product and serial number
// (the USB device above its tty); for another device with a place in the system's device tree (a UART on the
// board), that place; nothing for a device without one (a pty).
void device_identity_of(dev_t device, char* text, size_t size) {
  text[0] = '\0';
  char entry[64];
  std::snprintf(entry, sizeof entry, "/sys/dev/char/%u:%u", major(device), minor(device));
  char place[kFilePathSize];
  if (realpath(entry, place) == nullptr) return;
  for (char* end = place + std::strlen(place); end > place + std::strlen("/sys/devices");) {
    char vendor[16];
    char product[16];
    char serial[128] = "";
    if (read_attribute(place, "idVendor", vendor, sizeof vendor) &&
        read_attribute(place, "idProduct", product, sizeof product)) {
      read_attribute(place, "serial", serial, sizeof serial);  // an adapter may have none
      std::snprintf(text, size, "usb %s:%s %s", vendor, product, serial);
      return;
    }
    end = std::strrchr(place, '/');
    if (end == nullptr) break;
    *end = '\0';
  }
  // Not a USB device: its place in the tree, the folder its "device" link names.
  std::snprintf(entry, sizeof entry, "/sys/dev/char/%u:%u/device", major(device), minor(device));
  if (realpath(entry, place) != nullptr) std::snprintf(text, size, "at %s", place);
}

// Whether a process other than this one holds the character device `device` open, as fuser finds out: a
// descriptor under /proc/<pid>/fd that is the device. Processes of other users are seen only by root.
bool held_by_another_program(dev_t device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const pid_t self = getpid();
  bool held = false;
  while (!held) {
    const struct dirent* process = readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0' || pid == self) continue;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
    DIR* descriptors = opendir(folder);
    if (descriptors == nullptr) continue;
    for (const struct dirent* fd; !held && (fd = readdir(descriptors)) != nullptr;) {
      if (fd->d_name[0] == '.') continue;
      char path[sizeof folder + sizeof fd->d_name];
      std::snprintf(path, sizeof path, "%s/%s", folder, fd->d_name);
      struct stat open_file;
      held = stat(path, &open_file) == 0 && S_ISCHR(open_file.st_mode) && open_file.st_rdev == device;
    }
    closedir(descriptors);
  }
  closedir(processes);
  return held;
}

bool same_link(const DeviceIdentity& a, const DeviceIdentity& b) {
  return a.link == b.link && (!a.link || (a.link_device == b.link_device && a.link_inode == b.link_inode &&
                                          a.link_changed.tv_sec == b.link_changed.tv_sec &&
                                          a.link_changed.tv_nsec == b.link_changed.tv_nsec));
}

// [SECTION] opening

int refuse(SerialOpenFailure* failure, SerialOpenError error, int os_code) {
  *failure = SerialOpenFailure{};
  failure->error = error;
  failure->os_code = os_code;
  return -1;
}

// A failed stat or open by its errno. A refused permission names the device's group, which a user joins to
// be let in, when the group may read and write the device; else the device's owner, the one user let in.
int refuse_errno(SerialOpenFailure* failure, int code, const struct stat* entry) {
  switch (code) {
    case ENOENT: case ENXIO: case ENODEV: case ENOTDIR: case ENAMETOOLONG: case ELOOP:
      return refuse(failure, SerialNoDevice, code);
    case EBUSY: return refuse(failure, SerialBusy, code);
    case EACCES: case EPERM: {
      refuse(failure, SerialNoPermission, code);
      if (entry == nullptr) return -1;
      char names[1024];
      if ((entry->st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        struct group entry_group;
        struct group* found = nullptr;
        if (getgrgid_r(entry->st_gid, &entry_group, names, sizeof names, &found) == 0 && found != nullptr) {
          std::snprintf(failure->group, sizeof failure->group, "%s", found->gr_name);
        }
      } else {
        struct passwd entry_owner;
        struct passwd* found = nullptr;
        if (getpwuid_r(entry->st_uid, &entry_owner, names, sizeof names, &found) == 0 && found != nullptr) {
          std::snprintf(failure->owner, sizeof failure->owner, "%s", found->pw_name);
        } else {
          std::snprintf(failure->owner, sizeof failure->owner, "%lu", static_cast<unsigned long>(entry->st_uid));
        }
      }
      return -1;
    }
    default: return refuse(failure, SerialOtherError, code);
  }
}

// Gives the line back as it was found and closes it: a failed opening after the line was changed, and the close.
void release_line(int fd, const struct termios2* found_line) {
  if (found_line != nullptr) ioctl(fd, TCSETS2, found_line);
  ioctl(fd, TIOCNXCL);
  close(fd);  // releases the lock
}

// Opens and configures the line: every step of port_open but the slot. Its descriptor, with the settings the
// line had in `found_line` and its device number in `device`; or -1, with `failure` saying why.
int open_line(const char* name, uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits,
              struct termios2* found_line, dev_t* device, SerialOpenFailure* failure) {
  tcflag_t format = 0;
  if (!line_flags(baud, data_bits, parity, stop_bits, &format)) return refuse(failure, SerialBadFormat, 0);
  char path[kFilePathSize];
  if (name[0] == '\0' || !device_path(name, path, sizeof path)) return refuse(failure, SerialNoDevice, ENOENT);
  // Opening alone has effects on some files and devices (a pipe's open waits for its other end): only a
  // character device is opened.
  struct stat entry;
  if (stat(path, &entry) != 0) return refuse_errno(failure, errno, nullptr);
  if (!S_ISCHR(entry.st_mode)) return refuse(failure, SerialNotTerminal, 0);

  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse_errno(failure, errno, &entry);
  // Nothing is configured or written before the device is known to be a terminal. The lock comes before
  // TIOCEXCL so that a port another program holds is left as it was.
  if (!isatty(fd)) {
    close(fd);
    return refuse(failure, SerialNotTerminal, ENOTTY);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return refuse(failure, SerialBusy, EBUSY);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int code = errno;
    close(fd);
    return refuse(failure, SerialOtherError, code);
  }
  if (ioctl(fd, TCGETS2, found_line) != 0) {
    const int code = errno;
    release_line(fd, nullptr);
    return refuse(failure, SerialOtherError, code);
  }
  struct termios2 line = *found_line;
  // Raw bytes; parity checked, an errored byte neither ignored nor marked, so it reads as 0x00.
  line.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
                    IXOFF | IMAXBEL);
  line.c_iflag |= INPCK;
  line.c_oflag &= ~OPOST;
  line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Receiver on, modem lines honoured (no CLOCAL), no hardware flow control; input speed as output.
  line.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CLOCAL | CRTSCTS);
  line.c_cflag |= CREAD | format;
  line.c_ispeed = baud;
  line.c_ospeed = baud;
  line.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty read is EAGAIN, not 0 (a hang-up)
  line.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &line) != 0) {
    const int code = errno;
    release_line(fd, found_line);
    return refuse(failure, SerialBadFormat, code);
  }
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // a device without these lines (a pty) refuses; the port works regardless
  *device = entry.st_rdev;
  return fd;
}

// Whether the driver has modem lines to report at all.
bool offers_modem_lines(int fd) {
  int probe = 0;
  return ioctl(fd, TIOCMGET, &probe) == 0 || errno != ENOTTY;
}

}  // namespace

SerialHandle port_open(const char* name, uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits,
                       bool modem_events, SerialOpenFailure* failure) {
  struct termios2 found_line;
  dev_t device = 0;
  const int fd = open_line(name, baud, data_bits, parity, stop_bits, &found_line, &device, failure);
  if (fd < 0) return kSerialInvalid;
  bool wait_offered = false;
  struct serial_icounter_struct counts {};
  uint32_t status = 0;
  if (modem_events) {
    // Drivers that count modem-line events (TIOCGICOUNT) are the ones that offer TIOCMIWAIT.
    wait_offered = ioctl(fd, TIOCGICOUNT, &counts) == 0;
    serial_modem_status(fd, &status);
  }
  const bool lines_offered = offers_modem_lines(fd);
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    refuse(failure, SerialOtherError, errno);
    release_line(fd, &found_line);
    return kSerialInvalid;
  }
  std::lock_guard<std::mutex> hold(slot_lock);
  for (PortSlot& slot : slots) {
    if (slot.fd.load(std::memory_order_relaxed) != -1) continue;
    slot.wake_fd = wake_fd;
    slot.found_line = found_line;
    slot.device.store(device);
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    device_identity_of(device, slot.identity.device, sizeof slot.identity.device);
    folder_link_of(name, &slot.identity);
    slot.baud = baud;
    slot.data_bits = data_bits;
    slot.parity = parity;
    slot.stop_bits = stop_bits;
    slot.modem_wait_offered = wait_offered;
    slot.seen_counts = counts;
    slot.seen_status = status;
    slot.modem_lines_offered.store(lines_offered);
    slot.drained = false;
    slot.interrupted.store(0);
    slot.waiting.store(0);
    slot.fd.store(fd, std::memory_order_release);
    *failure = SerialOpenFailure{};
    return fd;
  }
  close(wake_fd);
  release_line(fd, &found_line);
  refuse(failure, SerialOtherError, EMFILE);
  return kSerialInvalid;
}

void port_close(SerialHandle handle) {
  std::lock_guard<std::mutex> hold(slot_lock);
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return;
  slot->fd.store(-1, std::memory_order_release);
  close(slot->wake_fd);
  slot->wake_fd = -1;
  release_line(static_cast<int>(handle), &slot->found_line);
}

// The handle's descriptor is kept, and with it the port's slot and stop signal; what it names changes: the
// null device while the line is let go, the line again once it is back.
void port_let_go(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  const int stand_in = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (slot == nullptr || stand_in < 0) {
    if (stand_in >= 0) close(stand_in);
    return;
  }
  const int fd = static_cast<int>(handle);
  ioctl(fd, TCSETS2, &slot->found_line);  // a device that has gone refuses; one still there gets its settings back
  ioctl(fd, TIOCNXCL);
  slot->modem_lines_offered.store(false);
  slot->device.store(0);
  dup3(stand_in, fd, O_CLOEXEC);  // the line's last descriptor closes, and with it the lock
  close(stand_in);
}

SerialReturn port_reopen(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return SerialStillGone;
  // What is under the name now, looked at before anything is opened: opening alone may change another
  // program's line.
  char path[kFilePathSize];
  struct stat entry;
  if (!device_path(slot->name, path, sizeof path) || stat(path, &entry) != 0) return SerialStillGone;
  if (!S_ISCHR(entry.st_mode)) return SerialAnotherDevice;
  DeviceIdentity now;
  folder_link_of(slot->name, &now);
  const bool pointed_again = now.link && !same_link(now, slot->identity);
  device_identity_of(entry.st_rdev, now.device, sizeof now.device);
  const bool same_device = slot->identity.device[0] != '\0' && std::strcmp(now.device, slot->identity.device) == 0;
  if (!pointed_again && !same_device) return SerialAnotherDevice;
  if (held_by_another_program(entry.st_rdev)) return SerialHeldElsewhere;
  struct termios2 found_line;
  dev_t device = 0;
  SerialOpenFailure failure;
  const int fd = open_line(slot->name, slot->baud, slot->data_bits, slot->parity, slot->stop_bits, &found_line,
                           &device, &failure);
  if (fd < 0) return failure.error == SerialBusy ? SerialHeldElsewhere : SerialStillGone;
  // The name may have been pointed elsewhere between the look and the open: the device opened must be the
  // one looked at.
  if (device != entry.st_rdev) {
    release_line(fd, &found_line);
    return SerialStillGone;
  }
  const bool lines_offered = offers_modem_lines(fd);
  if (dup3(fd, static_cast<int>(handle), O_CLOEXEC) < 0) {
    release_line(fd, &found_line);
    return SerialStillGone;
  }
  close(fd);  // the handle's descriptor holds the line, and the lock with it
  slot->found_line = found_line;
  slot->device.store(device);
  slot->identity = now;  // the device back, or the one now pointed at: the one a later loss must find again
  slot->modem_lines_offered.store(lines_offered);
  slot->drained = false;
  return SerialBack;
}

bool serial_wait_interrupt(SerialHandle handle, int32_t timeout_ms) {
  const PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return true;
  struct pollfd wake = {slot->wake_fd, POLLIN, 0};
  return slot->interrupted.load() != 0 || poll(&wake, 1, timeout_ms) > 0;
}

void serial_error_text(int32_t os_code, char* text, size_t size) {
  char buffer[256];
  std::snprintf(text, size, "%s", strerror_r(os_code, buffer, sizeof buffer));
}

bool serial_same_device(SerialHandle port, const char* name) {
  const PortSlot* slot = slot_of(port);
  char path[kFilePathSize];
  struct stat entry;
  return slot != nullptr && name[0] != '\0' && device_path(name, path, sizeof path) && stat(path, &entry) == 0 &&
         S_ISCHR(entry.st_mode) && entry.st_rdev == slot->device.load();
}

// [SECTION] reading and writing

int32_t serial_read(SerialHandle handle, uint8_t* buffer, size_t size) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return kSerialReadFailed;
  const int fd = static_cast<int>(handle);
  for (;;) {
    if (slot->interrupted.load()) return kSerialReadStopped;
    // After a read that emptied the driver a read at once would most likely find nothing: the wait comes
    // first. It ends with bytes, the interrupt, or a hang-up or error, which the read then reports.
    if (slot->drained) {
      struct pollfd watch[2] = {{fd, POLLIN, 0}, {slot->wake_fd, POLLIN, 0}};
      if (poll(watch, 2, -1) < 0) continue;  // a signal
      if ((watch[1].revents & POLLIN) != 0) return kSerialReadStopped;
    }
    const ssize_t n = read(fd, buffer, size);
    if (n > 0) {
      slot->drained = static_cast<size_t>(n) < size;
      return static_cast<int32_t>(n);
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return kSerialReadFailed;  // 0 is a hang-up on a terminal
    slot->drained = true;
  }
}

bool serial_write_byte(SerialHandle handle, uint8_t byte) {
  if (slot_of(handle) == nullptr) return false;
  const int fd = static_cast<int>(handle);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const ssize_t n = write(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= kSerialWriteTimeoutMs) return false;
    struct pollfd watch = {fd, POLLOUT, 0};
    poll(&watch, 1, static_cast<int>(kSerialWriteTimeoutMs - waited_ms));
  }
}

// [SECTION] modem lines

bool serial_modem_status(SerialHandle handle, uint32_t* status) {
  if (handle == kSerialInvalid) return false;
  // A driver without modem lines is not asked again (a port's reader asks with every read).
  const PortSlot* slot = slot_of(handle);
  if (slot != nullptr && !slot->modem_lines_offered.load()) return false;
  int lines = 0;
  if (ioctl(static_cast<int>(handle), TIOCMGET, &lines) != 0) return false;
  // The driver's line bits to the status word's: 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD.
  uint32_t s = 0;
  if (lines & TIOCM_CTS) s |= 0x10;
  if (lines & TIOCM_DSR) s |= 0x20;
  if (lines & TIOCM_RNG) s |= 0x40;
  if (lines & TIOCM_CAR) s |= 0x80;
  *status = s;
  return true;
}

namespace {

bool line_counts_differ(const struct serial_icounter_struct& a, const struct serial_icounter_struct& b) {
  return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd;
}

// One TIOCMIWAIT: returns after a change of the lines made once it has begun, or when it is broken. True
// for a change.
bool modem_interrupt_wait(PortSlot* slot, int fd) {
  install_wake_signal();
  slot->waiter = pthread_self();
  slot->waiting.store(1);
  int result = -1;
  // serial_interrupt raises `interrupted` before it looks at `waiting`, and signals for as long as
  // `waiting` stays raised, so a signal that lands before the ioctl has begun is followed by another.
  while (!slot->interrupted.load()) {
    result = ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD);
    if (result == 0 || errno != EINTR) break;
  }
  slot->waiting.store(0);
  word_wake_all(slot->waiting);
  return result == 0 && !slot->interrupted.load();
}

}  // namespace

bool serial_wait_modem_change(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr || slot->interrupted.load()) return false;
  const int fd = static_cast<int>(handle);
  if (slot->modem_wait_offered) {
    // The counters count every edge the driver saw, also one that came and went while nobody waited, and a
    // pulse too short for any look at the status. TIOCMIWAIT only reports a change made after it has begun,
    // so the counters are compared first: a change since the last report ends the wait at once. (One made
    // in the few instructions between that comparison and the driver arming its wait is reported with the
    // next change.)
    for (;;) {
      struct serial_icounter_struct now;
      if (ioctl(fd, TIOCGICOUNT, &now) != 0) return false;
      if (line_counts_differ(now, slot->seen_counts)) {
        slot->seen_counts = now;
        return true;
      }
      if (!modem_interrupt_wait(slot, fd)) return false;
    }
  }
  // No counters: the driver is asked to wait for a change (a driver that does not offer it refuses, and the
  // wait fails). A change made between two waits is seen by comparing the status with the one last reported.
  for (;;) {
    uint32_t now = 0;
    if (!serial_modem_status(handle, &now)) return false;
    if (now != slot->seen_status) {
      slot->seen_status = now;
      return true;
    }
    if (!modem_interrupt_wait(slot, fd)) return false;
  }
}

void serial_interrupt(SerialHandle handle) {
  PortSlot* slot = slot_of(handle);
  if (slot == nullptr) return;
  slot->interrupted.store(1);
  const uint64_t one = 1;
  // A write that fails finds the counter already set: the readers are woken either way.
  const ssize_t written = write(slot->wake_fd, &one, sizeof one);
  (void)written;
  // A TIOCMIWAIT ends only at a signal. One that lands after the watcher looked at `interrupted` but before
  // its ioctl began is lost, so it is sent again each time the watcher has not answered within 10 ms; the
  // watcher wakes this thread as it lowers `waiting`. Its pthread_t stays valid: it is joined after this.
  while (slot->waiting.load() != 0) {
    pthread_kill(slot->waiter, kWakeSignal);
    word_wait_for(slot->waiting, 1, 10);
  }
}

bool serial_losses(SerialHandle handle, SerialLosses* losses) {
  struct serial_icounter_struct counts;
  if (handle == kSerialInvalid || ioctl(static_cast<int>(handle), TIOCGICOUNT, &counts) != 0) return false;
  losses->count[SerialOverrun] = static_cast<uint32_t>(counts.overrun);
  losses->count[SerialBufferOverrun] = static_cast<uint32_t>(counts.buf_overrun);
  losses->count[SerialFrameError] = static_cast<uint32_t>(counts.frame);
  losses->count[SerialParityError] = static_cast<uint32_t>(counts.parity);
  return true;
}

bool serial_set_rts(SerialHandle handle, bool on) {
  const int line = TIOCM_RTS;
  return handle != kSerialInvalid && ioctl(static_cast<int>(handle), on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool serial_set_dtr(SerialHandle handle, bool on) {
  const int line = TIOCM_DTR;
  return handle != kSerialInvalid && ioctl(static_cast<int>(handle), on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}
