// The port lister over a small tree of its own, as /dev looks with USB adapters plugged in (the devices are
// links to pty lines, which are character devices), and the COMn links of the program's folder: what is
// listed, in which order, what is left out, and that no device is opened to find it.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ports.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Listed = std::vector<std::pair<std::string, std::string>>;  // each port's name and what the list shows

Listed list(const std::string& root, int32_t capacity = 32) {
  PortListEntry entries[32];
  const int32_t count = port_list(root.c_str(), entries, capacity);
  Listed listed;
  for (int32_t i = 0; i < count; ++i) listed.emplace_back(entries[i].name, entries[i].shown);
  return listed;
}

class PortListTest : public TempFolderTest {
 protected:
  void TearDown() override {
    for (PtyPair& line : lines_) pty_pair_close(line);
    TempFolderTest::TearDown();
  }
  // A new pty line's device, /dev/pts/N.
  std::string device() {
    lines_.push_back(pty_pair_open());
    EXPECT_GE(lines_.back().master, 0);
    return lines_.back().path;
  }
  std::vector<PtyPair> lines_;
};

TEST_F(PortListTest, ListsTheProgramsComLinksThenTheByIdNamesThenTheAdaptersLeftWithoutOpeningAny) {
  const fs::path root = folder_ / "root";
  fs::create_directories(root / "dev/serial/by-id");
  std::vector<std::string> devices;
  auto line_at = [&](const fs::path& at) {
    devices.push_back(device());
    fs::create_symlink(devices.back(), at);
    return devices.back();
  };
  for (const char* name : {"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1", "ttyUSBx", "tty0"}) {
    line_at(root / "dev" / name);
  }
  write_file_bytes(root / "dev/ttyUSB3", "not a device");
  const fs::path by_id = root / "dev/serial/by-id";
  fs::create_symlink("../../ttyUSB0", by_id / "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0");
  fs::create_symlink("/dev/ttyACM0", by_id / "usb-Arduino_Uno_7543-if00");  // absolute: under the root too
  fs::create_symlink("../../ttyUSB7", by_id / "usb-Prolific_gone-if00-port0");  // its adapter unplugged
  const std::string long_name = std::string(230, 'x') + "-port0";
  fs::create_symlink("./../../ttyUSB10", by_id / long_name);
  // The program's folder: COMn links as port_open finds them; other names are not ports of ours.
  const std::string com5 = line_at("COM5");
  const std::string com12 = line_at("COM12");
  for (const char* name : {"COM05", "com3", "COMX", "COM"}) line_at(name);
  fs::create_symlink("/dev/nothing-here", "COM2");
  write_file_bytes("COM4", "a file");

  // Any open of a device in the tree (or of the lines behind the links) would show here.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& d : devices) ASSERT_GE(inotify_add_watch(watch, d.c_str(), IN_OPEN), 0) << d;

  // A name too long for what the list shows is cut so that its device still shows.
  const std::string to_device = " -> /dev/ttyUSB10";
  const std::string shown_long = long_name.substr(0, sizeof(PortListEntry::shown) - 1 - to_device.size()) + to_device;
  const Listed expected = {
      {"COM5", "COM5 -> " + com5},
      {"COM12", "COM12 -> " + com12},
      {"/dev/ttyACM0", "usb-Arduino_Uno_7543-if00 -> /dev/ttyACM0"},
      {"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0 -> /dev/ttyUSB0"},
      {"/dev/ttyUSB10", shown_long},
      {"/dev/ttyUSB2", "/dev/ttyUSB2"},
  };
  EXPECT_EQ(list(root.string()), expected);
  EXPECT_EQ(list(root.string() + "/"), expected) << "a root given with its final '/'";
  EXPECT_EQ(list(root.string(), 2), Listed(expected.begin(), expected.begin() + 2)) << "as many as there is room for";
  EXPECT_EQ(list((folder_ / "no-such-root").string()), Listed(expected.begin(), expected.begin() + 2));

  char event[sizeof(struct inotify_event) + 256];
  EXPECT_LT(read(watch, event, sizeof event), 0) << "a device was opened";
  close(watch);
}

TEST(PortNameOrder, DigitsCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  const Case cases[] = {
      {"COM9", "COM10", true},        {"COM10", "COM9", false},      {"ttyUSB2", "ttyUSB10", true},
      {"ttyACM9", "ttyUSB0", true},   {"COM1", "COM1", false},       {"COM", "COM1", true},
      {"x010", "x9", false},          {"x09", "x10", true},          {"usb-A", "usb-B", true},
      {"usb-1-port10", "usb-1-port2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(port_name_before(c.a, c.b), c.before) << c.a << " before " << c.b;
}

}  // namespace
