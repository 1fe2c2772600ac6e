#include "ui/win32/dialog_builder.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui/win32/cp1250.h"

// What the table's kinds become: a label a static control, an edit an edit control (ES_NUMBER where digits
// only, ES_AUTOHSCROLL where it scrolls), a combo box a drop-down combo box (an edit with a list; choosing an
// entry puts the entry's text into the edit, not what the list shows for it), a check box and a radio button automatic buttons, a group box a
// group-box button, a slider a trackbar, a button a push button (the default one for DialogDefaultButton).
// A control flagged DialogGroupStart carries WS_GROUP, so the radio buttons up to the next one form one set;
// DialogTabStop is WS_TABSTOP. Dialog units pass into the template as they are: the dialog manager turns
// them into pixels with the dialog font's base units; a control whose text is wider than that grows to fit.
namespace {

constexpr WORD kClassButton = 0x0080;
constexpr WORD kClassEdit = 0x0081;
constexpr WORD kClassStatic = 0x0082;
constexpr WORD kClassComboBox = 0x0085;

// A drop-down combo box's height in a template is its edit part's and its list's together: the list shows
// about eight entries.
constexpr int16_t kComboListHeight = 80;

// Posted by a combo box's change of selection, to put the chosen entry's text into its edit part once the
// combo box has put there what the list shows: wparam the control's id, lparam the entry's index.
constexpr UINT kPutChosenText = WM_APP + 1;

// The dialog's template, built in words as DLGTEMPLATE and DLGITEMTEMPLATE lay them out.
struct TemplateWords {
  std::vector<WORD> words;

  void add(WORD w) { words.push_back(w); }
  void add_dword(DWORD d) {
    add(LOWORD(d));
    add(HIWORD(d));
  }
  // A Windows-1250 text as a NUL-terminated UTF-16 string.
  void add_text(const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    const size_t at = words.size();
    words.resize(at + static_cast<size_t>(length));
    cp1250_widen(text, length, reinterpret_cast<WCHAR*>(&words[at]));
    add(0);
  }
  void align_dword() {
    if (words.size() % 2 != 0) add(0);
  }
};

DWORD control_style(const DialogControl& entry, WORD* window_class) {
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (entry.flags & DialogTabStop) style |= WS_TABSTOP;
  if (entry.flags & DialogGroupStart) style |= WS_GROUP;
  *window_class = kClassButton;
  switch (entry.kind) {
    case DialogLabel: *window_class = kClassStatic; return style | SS_LEFT;
    case DialogEdit:
      *window_class = kClassEdit;
      style |= ES_LEFT | WS_BORDER;
      if (entry.flags & DialogDigitsOnly) style |= ES_NUMBER;
      if (entry.flags & DialogScrollsHorizontally) style |= ES_AUTOHSCROLL;
      return style;
    case DialogComboBox:
      *window_class = kClassComboBox;
      return style | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
    case DialogCheckBox: return style | BS_AUTOCHECKBOX;
    case DialogRadio: return style | BS_AUTORADIOBUTTON;
    case DialogGroupBox: return style | BS_GROUPBOX;
    case DialogSlider:
      *window_class = 0;  // a class by name
      style |= TBS_HORZ;
      if (entry.flags & DialogTicks) style |= TBS_BOTH | TBS_AUTOTICKS;
      return style;
    case DialogButton: return style | BS_PUSHBUTTON;
    case DialogDefaultButton: return style | BS_DEFPUSHBUTTON;
  }
  return style;
}

std::vector<WORD> make_template(const DialogTemplate& dialog) {
  TemplateWords t;
  DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
  if (dialog.close_box) style |= WS_SYSMENU;
  t.add_dword(style);
  t.add_dword(0);  // extended style
  t.add(static_cast<WORD>(dialog.control_count));
  for (int16_t v : {dialog.x, dialog.y, dialog.width, dialog.height}) t.add(static_cast<WORD>(v));
  t.add(0);  // no menu
  t.add(0);  // the dialog class
  t.add_text(dialog.caption);
  t.add(static_cast<WORD>(dialog.font_points));
  t.add_text(dialog.font_face);
  for (int32_t i = 0; i < dialog.control_count; ++i) {
    const DialogControl& entry = dialog.controls[i];
    t.align_dword();
    WORD window_class = 0;
    t.add_dword(control_style(entry, &window_class));
    t.add_dword(0);  // extended style
    const int16_t height = entry.kind == DialogComboBox ? entry.height + kComboListHeight : entry.height;
    for (int16_t v : {entry.x, entry.y, entry.width, height}) t.add(static_cast<WORD>(v));
    t.add(static_cast<WORD>(entry.id));  // kDialogNoId becomes 0xFFFF, the id of a static nobody addresses
    if (window_class != 0) {
      t.add(0xFFFF);
      t.add(window_class);
    } else {
      t.add_text(TRACKBAR_CLASSA);
    }
    t.add_text(entry.kind == DialogSlider ? "" : entry.text);
    t.add(0);  // no creation data
  }
  return t.words;
}

// [SECTION] the controls of an open dialog

struct OpenDialog {
  const DialogTemplate* dialog;
  const DialogProcedure* procedure;
  HWND window;
  std::map<int32_t, std::vector<std::string>> list_texts;  // each combo box's entries' texts, by index
};

HWND control(void* context, int32_t id) { return GetDlgItem(static_cast<OpenDialog*>(context)->window, id); }

// The width of `text` in `item`'s font, a mnemonic's mark left out.
int text_width(HWND item, const WCHAR* text) {
  const HDC dc = GetDC(item);
  if (dc == nullptr) return 0;
  const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
  RECT extent = {0, 0, 0, 0};
  DrawTextW(dc, text, -1, &extent, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, before);
  ReleaseDC(item, dc);
  return extent.right;
}

// One average character of the dialog's font, in pixels: 4 dialog units.
int average_character(HWND dialog) {
  RECT character = {0, 0, 4, 0};
  MapDialogRect(dialog, &character);
  return character.right;
}

void set_text(void* context, int32_t id, const char* text) {
  const HWND item = control(context, id);
  if (item == nullptr) return;
  TemplateWords wide;
  wide.add_text(text);
  SetWindowTextW(item, reinterpret_cast<const WCHAR*>(wide.words.data()));
}

void get_text(void* context, int32_t id, char* dest, size_t size) {
  if (size == 0) return;
  dest[0] = '\0';
  const HWND item = control(context, id);
  if (item == nullptr) return;
  const int length = GetWindowTextLengthW(item);
  std::vector<WCHAR> wide(static_cast<size_t>(length) + 1);
  const int got = GetWindowTextW(item, wide.data(), length + 1);
  if (got <= 0) return;
  // The whole text first (a conversion into less room than it needs gives nothing at all), then as much of
  // it as `dest` holds. A character the code page does not hold reads as '?'.
  const int needed = WideCharToMultiByte(kCodePage1250, 0, wide.data(), got, nullptr, 0, "?", nullptr);
  if (needed <= 0) return;
  std::vector<char> narrow(static_cast<size_t>(needed));
  const int n = WideCharToMultiByte(kCodePage1250, 0, wide.data(), got, narrow.data(), needed, "?", nullptr);
  const size_t kept = std::min(static_cast<size_t>(n > 0 ? n : 0), size - 1);
  std::memcpy(dest, narrow.data(), kept);
  dest[kept] = '\0';
}

// The radio buttons of the set `index` belongs to: from the group's start to the next one.
void uncheck_set_but(const OpenDialog& open, int32_t index) {
  const DialogTemplate& dialog = *open.dialog;
  int32_t first = index;
  while (first > 0 && (dialog.controls[first].flags & DialogGroupStart) == 0) --first;
  for (int32_t i = first; i < dialog.control_count; ++i) {
    if (i > first && (dialog.controls[i].flags & DialogGroupStart) != 0) break;
    if (i != index && dialog.controls[i].kind == DialogRadio) {
      CheckDlgButton(open.window, dialog.controls[i].id, BST_UNCHECKED);
    }
  }
}

void set_check(void* context, int32_t id, bool checked) {
  const OpenDialog& open = *static_cast<OpenDialog*>(context);
  CheckDlgButton(open.window, id, checked ? BST_CHECKED : BST_UNCHECKED);
  if (!checked) return;
  for (int32_t i = 0; i < open.dialog->control_count; ++i) {
    if (open.dialog->controls[i].id == id && open.dialog->controls[i].kind == DialogRadio) uncheck_set_but(open, i);
  }
}

bool is_checked(void* context, int32_t id) {
  return IsDlgButtonChecked(static_cast<OpenDialog*>(context)->window, id) == BST_CHECKED;
}

void set_slider(void* context, int32_t id, int32_t low, int32_t high, int32_t page, int32_t position) {
  const HWND item = control(context, id);
  if (item == nullptr) return;
  SendMessageW(item, TBM_SETRANGEMIN, FALSE, low);
  SendMessageW(item, TBM_SETRANGEMAX, FALSE, high);
  SendMessageW(item, TBM_SETPAGESIZE, 0, page);
  SendMessageW(item, TBM_SETPOS, TRUE, position);
}

int32_t slider_position(void* context, int32_t id) {
  const HWND item = control(context, id);
  return item != nullptr ? static_cast<int32_t>(SendMessageW(item, TBM_GETPOS, 0, 0)) : 0;
}

void set_list(void* context, int32_t id, const DialogListEntry* entries, int32_t count) {
  auto* open = static_cast<OpenDialog*>(context);
  const HWND item = control(context, id);
  if (item == nullptr) return;
  const int length = GetWindowTextLengthW(item);
  std::vector<WCHAR> kept(static_cast<size_t>(length) + 1);
  GetWindowTextW(item, kept.data(), length + 1);
  SendMessageW(item, CB_RESETCONTENT, 0, 0);
  std::vector<std::string>& texts = open->list_texts[id];
  texts.clear();
  int widest = 0;
  for (int32_t i = 0; i < count; ++i) {
    TemplateWords shown;
    shown.add_text(entries[i].shown);
    const WCHAR* wide = reinterpret_cast<const WCHAR*>(shown.words.data());
    SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
    widest = std::max(widest, text_width(item, wide));
    texts.emplace_back(entries[i].text);
  }
  SetWindowTextW(item, kept.data());
  // The list drops down as wide as its widest entry with the list's edges, a character's margin and room for
  // its scroll bar, where that is wider than the field (a port's friendly name is), and no wider than the
  // screen the dialog is on.
  RECT field;
  GetWindowRect(item, &field);
  const int needed = widest + average_character(open->window) + 2 * GetSystemMetrics(SM_CXEDGE) +
                     GetSystemMetrics(SM_CXVSCROLL);
  int width = std::max<int>(field.right - field.left, needed);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  if (GetMonitorInfoW(MonitorFromWindow(item, MONITOR_DEFAULTTONEAREST), &screen)) {
    width = std::min<int>(width, screen.rcWork.right - screen.rcWork.left);
  }
  SendMessageW(item, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

// The chosen entry's text into the combo box's edit part.
void put_chosen_text(OpenDialog* open, int32_t id, LPARAM index) {
  const auto found = open->list_texts.find(id);
  if (found == open->list_texts.end() || index < 0 || static_cast<size_t>(index) >= found->second.size()) return;
  set_text(open, id, found->second[static_cast<size_t>(index)].c_str());
}

// The reason in a box over the dialog, titled with its caption; then the focus on the control, its text
// selected.
void refuse(void* context, int32_t id, const char* reason) {
  const auto* open = static_cast<OpenDialog*>(context);
  TemplateWords wide_reason;
  wide_reason.add_text(reason);
  TemplateWords wide_caption;
  wide_caption.add_text(open->dialog->caption);
  MessageBoxW(open->window, reinterpret_cast<const WCHAR*>(wide_reason.words.data()),
              reinterpret_cast<const WCHAR*>(wide_caption.words.data()), MB_OK | MB_ICONWARNING);
  const HWND item = control(context, id);
  if (item == nullptr) return;
  SendMessageW(open->window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
  SendMessageW(item, EM_SETSEL, 0, -1);
  SendMessageW(item, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

DialogControls controls_of(OpenDialog* open) {
  return {open, set_text, get_text, set_check, is_checked, set_slider, slider_position, set_list, refuse};
}

// [SECTION] texts that fit

bool shows_its_text(DialogControlKind kind) {
  return kind == DialogLabel || kind == DialogCheckBox || kind == DialogRadio || kind == DialogButton ||
         kind == DialogDefaultButton;
}

// The width of `item`'s own text in its font.
int window_text_width(HWND item) {
  const int length = GetWindowTextLengthW(item);
  if (length <= 0) return 0;
  std::vector<WCHAR> text(static_cast<size_t>(length) + 1);
  GetWindowTextW(item, text.data(), length + 1);
  return text_width(item, text.data());
}

// What a control of `kind` draws beside its text, in pixels: a check box's or radio button's box (13 pixels
// at 96 dots an inch) and a gap of one average character after it, a push button's edges.
int beside_text(HWND dialog, DialogControlKind kind) {
  const int character = average_character(dialog);
  if (kind == DialogCheckBox || kind == DialogRadio) {
    const HDC dc = GetDC(dialog);
    const int dots = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc != nullptr) ReleaseDC(dialog, dc);
    return MulDiv(13, dots, 96) + character;
  }
  return kind == DialogLabel ? 0 : 2 * character;
}

// A face put in place of the table's one (a system without it) may draw a text wider than the control was
// laid out for: the control grows to the right, within the dialog, rather than cut its text. The controls
// are the dialog's children in the table's order.
void fit_texts(HWND dialog, const DialogTemplate& table) {
  RECT client;
  GetClientRect(dialog, &client);
  HWND item = GetWindow(dialog, GW_CHILD);
  for (int32_t i = 0; i < table.control_count && item != nullptr; ++i, item = GetWindow(item, GW_HWNDNEXT)) {
    const DialogControl& entry = table.controls[i];
    if (GetDlgCtrlID(item) != static_cast<WORD>(entry.id)) return;  // not the table's order after all
    if (!shows_its_text(entry.kind)) continue;
    const int needed = window_text_width(item) + beside_text(dialog, entry.kind);
    RECT rect;
    GetWindowRect(item, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    if (rect.right - rect.left >= needed) continue;
    const int width = std::min<int>(needed, client.right - rect.left);
    SetWindowPos(item, nullptr, 0, 0, width, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

INT_PTR CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* open = reinterpret_cast<OpenDialog*>(lparam);
      open->window = window;
      SetWindowLongPtrW(window, DWLP_USER, lparam);
      fit_texts(window, *open->dialog);
      for (int32_t i = 0; i < open->dialog->control_count; ++i) {
        const DialogControl& entry = open->dialog->controls[i];
        if (entry.kind == DialogSlider) set_slider(open, entry.id, entry.range_low, entry.range_high, entry.page, 0);
      }
      open->procedure->on_open(controls_of(open));
      return TRUE;  // the focus goes to the first control that takes it
    }
    case WM_COMMAND: {
      auto* open = reinterpret_cast<OpenDialog*>(GetWindowLongPtrW(window, DWLP_USER));
      if (open == nullptr) break;
      // IDOK and IDCANCEL are the table's OK and Cancel; Enter and Escape send them too, the close box IDCANCEL.
      if (LOWORD(wparam) == kDialogOk) {
        if (open->procedure->on_ok(controls_of(open))) EndDialog(window, kDialogOk);
        return TRUE;
      }
      if (LOWORD(wparam) == kDialogCancel) {
        EndDialog(window, kDialogCancel);
        return TRUE;
      }
      if (HIWORD(wparam) == CBN_SELCHANGE) {
        const LRESULT index = SendMessageW(reinterpret_cast<HWND>(lparam), CB_GETCURSEL, 0, 0);
        if (index != CB_ERR) PostMessageW(window, kPutChosenText, LOWORD(wparam), index);
      }
      break;
    }
    case kPutChosenText: {
      auto* open = reinterpret_cast<OpenDialog*>(GetWindowLongPtrW(window, DWLP_USER));
      if (open != nullptr) put_chosen_text(open, static_cast<int32_t>(wparam), lparam);
      return TRUE;
    }
    default:
      break;
  }
  return FALSE;
}

}  // namespace

int32_t dialog_run(const DialogTemplate& dialog, const DialogProcedure& procedure, HWND owner) {
  const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&classes);
  const std::vector<WORD> words = make_template(dialog);
  OpenDialog open = {&dialog, &procedure, nullptr, {}};
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner,
                              dialog_proc, reinterpret_cast<LPARAM>(&open));
  return result == kDialogOk ? kDialogOk : kDialogCancel;
}
