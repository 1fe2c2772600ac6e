// Warnings, the boxes nobody waits for: one open at a time, the others shown in turn as each is dismissed,
// repeats and an overflow counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ui_services.h"
#include "support/recording_ui.h"

namespace {

std::vector<std::string> shown_texts() {
  std::vector<std::string> texts;
  for (const RecordedMessage& m : recorded_messages()) texts.push_back(m.text);
  return texts;
}

TEST(UiWarnTest, WarningsWhileOneIsOpenAreShownInTurnRepeatsCounted) {
  recording_ui_install();
  ui_warn("store full", "uwaga");
  ui_warn("listing cut short", "Koniec", false);
  ui_warn("store full", "uwaga");                 // the open box's text
  ui_warn("listing cut short", "Koniec", false);  // one waiting already
  for (int i = 1; i < kWarningsWaiting; ++i) ui_warn(("other " + std::to_string(i)).c_str(), "Uwaga");
  ui_warn("one too many", "Uwaga");
  EXPECT_EQ(shown_texts(), std::vector<std::string>{"store full"});
  EXPECT_EQ(ui_warnings_unshown(), 3u);

  ui_warning_dismissed();
  ASSERT_EQ(recorded_messages().size(), 2u);
  const RecordedMessage second = recorded_messages()[1];
  EXPECT_EQ(second.text, "listing cut short");
  EXPECT_EQ(second.caption, "Koniec");
  EXPECT_FALSE(second.owned);
  EXPECT_FALSE(second.wait);
  for (int i = 1; i < kWarningsWaiting; ++i) ui_warning_dismissed();
  ui_warning_dismissed();  // the last one waiting
  std::vector<std::string> expected = {"store full", "listing cut short"};
  for (int i = 1; i < kWarningsWaiting; ++i) expected.push_back("other " + std::to_string(i));
  EXPECT_EQ(shown_texts(), expected);

  // Nothing open: the next warning is shown at once, its text no longer a repeat.
  ui_warn("store full", "uwaga");
  EXPECT_EQ(recorded_messages().size(), expected.size() + 1);
  EXPECT_TRUE(recorded_messages().back().owned);
}

}  // namespace
