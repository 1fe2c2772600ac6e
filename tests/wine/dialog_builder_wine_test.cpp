// The Win32 dialog builder on a table of every kind, run as the program runs it (modally, its own message
// loop): texts in Windows-1250 go in and come back (cut to the room they are read into), checking a radio
// button unchecks the rest of its set, an edit for digits refuses a typed letter, a slider keeps its range
// and position; OK reads the controls back, Cancel ends the dialog without. What the operator would do is
// done from a timer inside the dialog's loop.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/settings_dialog_table.h"
#include "resources/simulation_dialog_table.h"
#include "ui/win32/dialog_builder.h"

namespace {

constexpr int32_t kText = 10, kDigits = 11, kCombo = 12, kFirst = 21, kSecond = 22, kThird = 23, kCheck = 31,
                  kSlider = 40;

constexpr DialogControl kControls[] = {
    {kText, DialogEdit, "", 10, 10, 80, 12, DialogTabStop | DialogScrollsHorizontally},
    {kDigits, DialogEdit, "", 100, 10, 40, 12, DialogTabStop | DialogDigitsOnly},
    {kCombo, DialogComboBox, "", 145, 10, 50, 12, DialogTabStop | DialogScrollsHorizontally},
    {kDialogNoId, DialogGroupBox, "Zestaw", 10, 30, 60, 45, DialogGroupStart},
    {kFirst, DialogRadio, "&Pierwszy", 14, 40, 50, 10, 0},
    {kSecond, DialogRadio, "&Drugi", 14, 50, 50, 10, 0},
    {kThird, DialogRadio, "&Trzeci", 14, 60, 50, 10, 0},
    {kCheck, DialogCheckBox, "Wielko\x9c\xe6", 80, 40, 60, 10, DialogTabStop | DialogGroupStart},
    {kDialogNoId, DialogCheckBox, "Tryb czasowy linii modemowych", 80, 75, 20, 10, 0},  // narrower than its text
    {kSlider, DialogSlider, "", 80, 55, 100, 14, DialogTabStop | DialogTicks, 0, 6, 6},
    {kDialogCancel, DialogButton, "Anuluj", 80, 90, 50, 14, DialogTabStop},
    {kDialogOk, DialogDefaultButton, "OK", 140, 90, 50, 14, DialogTabStop},
};
constexpr DialogTemplate kDialog =
    dialog_template(900, "Pr\xf3" "ba", "MS Sans Serif", 8, 10, 10, 200, 110, false, kControls);

struct ReadBack {
  bool read = false;
  std::string text, digits;
  std::string cut;  // the text read into room for 7 characters
  std::string chosen;  // the combo box's text after the second entry of its list was chosen
  bool first = false, second = false, third = false, check = false;
  int32_t slider = -1;
};
ReadBack read_back;
UINT ending = IDOK;  // what the timer ends the dialog with

void fill(const DialogControls& c) {
  c.set_text(c.context, kText, "\xa3\xf3" "d\x9f \xbf\xf3\xb3w");  // five Polish letters of the code page
  c.set_text(c.context, kDigits, "123");
  c.set_check(c.context, kFirst, true);
  c.set_check(c.context, kThird, true);
  c.set_check(c.context, kCheck, true);
  c.set_slider(c.context, kSlider, 0, 6, 6, 4);
  c.set_text(c.context, kCombo, "typed");
  const DialogListEntry list[] = {{"COM1", "COM1 (\\Device\\Serial0)"}, {"COM7", "USB Serial Port (COM7)"}};
  c.set_list(c.context, kCombo, list, 2);
}

bool read(const DialogControls& c) {
  char text[64];
  read_back.read = true;
  c.get_text(c.context, kText, text, sizeof text);
  read_back.text = text;
  char room_for_seven[8];
  c.get_text(c.context, kText, room_for_seven, sizeof room_for_seven);
  read_back.cut = room_for_seven;
  c.get_text(c.context, kDigits, text, sizeof text);
  read_back.digits = text;
  c.get_text(c.context, kCombo, text, sizeof text);
  read_back.chosen = text;
  read_back.first = c.is_checked(c.context, kFirst);
  read_back.second = c.is_checked(c.context, kSecond);
  read_back.third = c.is_checked(c.context, kThird);
  read_back.check = c.is_checked(c.context, kCheck);
  read_back.slider = c.slider_position(c.context, kSlider);
  return true;
}

// Inside the dialog's loop: a letter and a digit typed into the digits' edit (at its start), then the end.
void CALLBACK operate(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  const HWND dialog = FindWindowW(nullptr, L"Pr\u00f3ba");
  ASSERT_NE(dialog, nullptr);
  const HWND digits = GetDlgItem(dialog, kDigits);
  SendMessageW(digits, EM_SETSEL, 0, 0);
  SendMessageW(digits, WM_CHAR, 'a', 0);
  SendMessageW(digits, WM_CHAR, '7', 0);
  // The combo box's list kept what set_list gave it, and the field its own text; then its second entry is
  // chosen with the arrow key (the first from none, then the next).
  const HWND combo = GetDlgItem(dialog, kCombo);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
  WCHAR field[64];
  GetWindowTextW(combo, field, 64);
  EXPECT_STREQ(field, L"typed");
  // The list drops down wide enough for its longest entry, which the field is too narrow for.
  const HDC dc = GetDC(combo);
  const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
  SIZE longest{};
  GetTextExtentPoint32W(dc, L"USB Serial Port (COM7)", 22, &longest);
  SelectObject(dc, before);
  ReleaseDC(combo, dc);
  RECT frame;
  GetWindowRect(combo, &frame);
  EXPECT_GT(longest.cx, frame.right - frame.left) << "an entry wider than the field";
  EXPECT_GE(SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0), longest.cx);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(dialog, WM_COMMAND, ending, 0);
}

void open_and_operate(const DialogControls& c) {
  fill(c);
  SetTimer(nullptr, 0, 10, operate);
}

const DialogProcedure kProcedure = {open_and_operate, read};

TEST(DialogBuilder, OkReadsBackWhatWasSetAndTyped) {
  read_back = ReadBack{};
  ending = IDOK;
  ASSERT_EQ(dialog_run(kDialog, kProcedure, nullptr), kDialogOk);
  ASSERT_TRUE(read_back.read);
  EXPECT_EQ(read_back.text, "\xa3\xf3" "d\x9f \xbf\xf3\xb3w");
  EXPECT_EQ(read_back.cut, "\xa3\xf3" "d\x9f \xbf\xf3") << "a text longer than the room is cut, not lost";
  EXPECT_EQ(read_back.digits, "7123");
  EXPECT_EQ(read_back.chosen, "COM7") << "the chosen entry's text, not what the list shows";
  EXPECT_FALSE(read_back.first) << "checking the third of a set unchecks the first";
  EXPECT_FALSE(read_back.second);
  EXPECT_TRUE(read_back.third);
  EXPECT_TRUE(read_back.check) << "a check box after the set is not one of it";
  EXPECT_EQ(read_back.slider, 4);
}

// [SECTION] every text fits

// The texts of the open dialog's controls that the control cuts short: a label's, a button's, and a check
// box's or radio button's beside the box drawn first (13 pixels at 96 dots an inch, and a gap of 4).
std::vector<std::string> cut_texts(HWND dialog) {
  std::vector<std::string> cut;
  for (HWND item = GetWindow(dialog, GW_CHILD); item != nullptr; item = GetWindow(item, GW_HWNDNEXT)) {
    char kind[32] = "";
    GetClassNameA(item, kind, sizeof kind);
    const LONG style = GetWindowLongW(item, GWL_STYLE);
    const LONG type = style & BS_TYPEMASK;
    const bool boxed = type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON;
    if (lstrcmpiA(kind, "Button") == 0 ? type == BS_GROUPBOX : lstrcmpiA(kind, "Static") != 0) continue;
    WCHAR text[256];
    if (GetWindowTextW(item, text, 256) <= 0) continue;
    const HDC dc = GetDC(item);
    const int beside = lstrcmpiA(kind, "Button") == 0 && boxed ? MulDiv(13, GetDeviceCaps(dc, LOGPIXELSX), 96) + 4 : 0;
    const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
    RECT extent = {0, 0, 0, 0};
    DrawTextW(dc, text, -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, before);
    ReleaseDC(item, dc);
    RECT client;
    GetClientRect(item, &client);
    if (extent.right + beside > client.right) {
      char narrow[256];
      WideCharToMultiByte(1250, 0, text, -1, narrow, sizeof narrow, "?", nullptr);
      cut.push_back(narrow);
    }
  }
  return cut;
}

std::vector<std::string> cut_in_open_dialog;
bool looked = false;

void CALLBACK look_and_cancel(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  const HWND dialog = GetActiveWindow();
  ASSERT_NE(dialog, nullptr);
  looked = true;
  cut_in_open_dialog = cut_texts(dialog);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

void look_on_open(const DialogControls&) { SetTimer(nullptr, 0, 10, look_and_cancel); }
bool no_ok(const DialogControls&) { return true; }
const DialogProcedure kLookingProcedure = {look_on_open, no_ok};

// Wine draws the dialogs' face with a stand-in of other metrics: a control narrower than its text there grows
// to the right, within the dialog.
TEST(DialogBuilder, EveryTextFitsItsControl) {
  for (const DialogTemplate* dialog : {&kDialog, &kSettingsDialog, &kSimulationDialog}) {
    SCOPED_TRACE(dialog->caption);
    looked = false;
    cut_in_open_dialog.clear();
    dialog_run(*dialog, kLookingProcedure, nullptr);
    EXPECT_TRUE(looked);
    EXPECT_EQ(cut_in_open_dialog, std::vector<std::string>{});
  }
}

TEST(DialogBuilder, CancelEndsWithoutReading) {
  read_back = ReadBack{};
  ending = IDCANCEL;
  EXPECT_EQ(dialog_run(kDialog, kProcedure, nullptr), kDialogCancel);
  EXPECT_FALSE(read_back.read);
}

}  // namespace
