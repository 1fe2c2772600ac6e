// The port lister on Windows, under Wine: the system's list of serial ports gives the COM names the test
// prefix maps to lines (COM1 and COM2), in order, and none of those it maps to nothing (COM3 to COM255); a
// list that is not there gives none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ports.h"

namespace {

std::vector<std::string> names(const char* root, int32_t capacity) {
  PortListEntry entries[16];
  const int32_t count = port_list(root, entries, capacity);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < count; ++i) listed.emplace_back(entries[i].name);
  return listed;
}

TEST(PortList, GivesTheComNamesTheSystemLists) {
  std::vector<std::string> listed = names(kPortListRoot, 16);
  // Where the machine has a /dev/ttyS*, Wine maps the first as COM256, which its registry cannot name.
  if (!listed.empty() && listed.back() == "COM256") listed.pop_back();
  EXPECT_EQ(listed, (std::vector<std::string>{"COM1", "COM2"}));
  EXPECT_EQ(names(kPortListRoot, 1), std::vector<std::string>{"COM1"}) << "as many as there is room for";
  EXPECT_EQ(names("HARDWARE\\DEVICEMAP\\NO-SUCH-LIST", 16), std::vector<std::string>{});
}

}  // namespace
