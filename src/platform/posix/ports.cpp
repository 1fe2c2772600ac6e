// The serial ports present on Linux, from the file system alone: the program folder's COMn links, the by-id
// names udev makes for USB adapters, and the USB adapters' own device names. Nothing here opens a device.
#include "platform/ports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

const char* const kPortListRoot = "/";

namespace {

// How many names of one folder are looked at; of a folder with more, those the system gives first.
constexpr int32_t kNamesMax = 128;
struct Name {
  char text[256];
};
struct Names {
  Name name[kNamesMax];
  int32_t count = 0;
};

// The names of the folder `path` that `keep` takes, in port_name_before's order.
void folder_names(const char* path, bool (*keep)(const char* name), Names* names) {
  names->count = 0;
  DIR* folder = opendir(path);
  if (folder == nullptr) return;
  while (const struct dirent* entry = readdir(folder)) {
    if (names->count == kNamesMax) break;
    if (keep(entry->d_name)) std::snprintf(names->name[names->count++].text, sizeof(Name), "%s", entry->d_name);
  }
  closedir(folder);
  std::sort(names->name, names->name + names->count,
            [](const Name& a, const Name& b) { return port_name_before(a.text, b.text); });
}

// `prefix` and then digits alone, at least one.
bool numbered(const char* name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return std::strncmp(name, prefix, n) == 0 && name[n] != '\0' && std::strspn(name + n, "0123456789") == std::strlen(name + n);
}

// COMn as port_open takes it from the program's folder: n from 1, no leading zero.
bool com_name(const char* name) { return numbered(name, "COM") && name[3] != '0'; }
bool adapter_name(const char* name) { return numbered(name, "ttyUSB") || numbered(name, "ttyACM"); }
bool any_name(const char* name) { return name[0] != '.'; }

// A character device at `path`, links followed.
bool is_device(const char* path) {
  struct stat entry;
  return stat(path, &entry) == 0 && S_ISCHR(entry.st_mode);
}

// `link`'s text taken from the folder `from` (a path from the root, '/' first) as a path from the root, its
// "." and ".." worked out by their text alone, as though the root were "/": a by-id link is
// "../../ttyUSB0", and the device it names is looked at under the root, not followed further.
bool link_target(const char* from, const char* link, char* dest, size_t size) {
  char joined[kFilePathSize];
  if (std::snprintf(joined, sizeof joined, "%s/%s", link[0] == '/' ? "" : from, link) >= static_cast<int>(sizeof joined)) {
    return false;
  }
  size_t length = 0;  // of dest, which holds "/a/b" for the pieces so far ("" for none)
  char* rest = nullptr;
  for (char* piece = strtok_r(joined, "/", &rest); piece != nullptr; piece = strtok_r(nullptr, "/", &rest)) {
    if (std::strcmp(piece, ".") == 0) continue;
    if (std::strcmp(piece, "..") == 0) {
      while (length > 0 && dest[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    const size_t n = std::strlen(piece);
    if (length + 1 + n + 1 > size) return false;
    dest[length++] = '/';
    std::memcpy(dest + length, piece, n);
    length += n;
  }
  if (length == 0) return false;
  dest[length] = '\0';
  return true;
}

struct Found {
  PortListEntry* entries;
  int32_t capacity;
  int32_t count;
};

void add(Found& found, const char* name, const char* shown) {
  if (found.count == found.capacity || std::strlen(name) >= sizeof found.entries[0].name) return;
  PortListEntry& entry = found.entries[found.count++];
  std::snprintf(entry.name, sizeof entry.name, "%s", name);
  std::snprintf(entry.shown, sizeof entry.shown, "%s", shown);
}

}  // namespace

int32_t port_list(const char* root, PortListEntry* entries, int32_t capacity) {
  Found found = {entries, capacity, 0};
  // The root goes before every path from it, without its final '/' ("/" thus adds nothing).
  char under[kFilePathSize];
  std::snprintf(under, sizeof under, "%s", root);
  for (size_t n = std::strlen(under); n > 0 && under[n - 1] == '/'; --n) under[n - 1] = '\0';
  char path[2 * kFilePathSize];
  char shown[2 * kFilePathSize];
  Names names;

  // COMn of the program's folder, as port_open finds them: a link shown with its text.
  char folder[kFilePathSize];
  if (program_path(".", folder, sizeof folder)) {
    folder_names(folder, com_name, &names);
    for (int32_t i = 0; i < names.count; ++i) {
      const char* name = names.name[i].text;
      if (!program_path(name, path, sizeof path) || !is_device(path)) continue;
      char target[kFilePathSize];
      const ssize_t n = readlink(path, target, sizeof target - 1);
      if (n > 0) {
        target[n] = '\0';
        std::snprintf(shown, sizeof shown, "%s -> %s", name, target);
      } else {
        std::snprintf(shown, sizeof shown, "%s", name);
      }
      add(found, name, shown);
    }
  }

  // The by-id names, each with its device; the devices they reach are not listed again below.
  constexpr const char* kById = "/dev/serial/by-id";
  constexpr int32_t kReachedMax = 64;
  char reached[kReachedMax][sizeof entries[0].name];
  int32_t reached_count = 0;
  std::snprintf(path, sizeof path, "%s%s", under, kById);
  folder_names(path, any_name, &names);
  for (int32_t i = 0; i < names.count; ++i) {
    const char* name = names.name[i].text;
    char link[kFilePathSize];
    std::snprintf(path, sizeof path, "%s%s/%s", under, kById, name);
    const ssize_t n = readlink(path, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    char device[kFilePathSize];
    if (!link_target(kById, link, device, sizeof device)) continue;
    std::snprintf(path, sizeof path, "%s%s", under, device);
    if (!is_device(path) || std::strlen(device) >= sizeof reached[0]) continue;
    // The name cut, where it must be, so that the device always shows.
    const int room = static_cast<int>(sizeof entries[0].shown) - 1 - 4 - static_cast<int>(std::strlen(device));
    std::snprintf(shown, sizeof shown, "%.*s -> %s", room > 0 ? room : 0, name, device);
    add(found, device, shown);
    if (reached_count < kReachedMax) std::memcpy(reached[reached_count++], device, std::strlen(device) + 1);
  }

  // USB adapters no by-id name reached.
  std::snprintf(path, sizeof path, "%s/dev", under);
  folder_names(path, adapter_name, &names);
  for (int32_t i = 0; i < names.count; ++i) {
    char device[sizeof(Name) + 5];
    std::snprintf(device, sizeof device, "/dev/%s", names.name[i].text);
    std::snprintf(path, sizeof path, "%s%s", under, device);
    if (!is_device(path)) continue;
    bool seen = false;
    for (int32_t k = 0; k < reached_count; ++k) seen = seen || std::strcmp(reached[k], device) == 0;
    if (!seen) add(found, device, device);
  }
  return found.count;
}
