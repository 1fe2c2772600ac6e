// A dialog built from a small table on Qt's offscreen platform and driven with QTest: its make-up in dialog
// units, the focus and Tab order, mnemonics, radio sets per group, digit-only edits, OK through the logic,
// and every way of cancelling.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/modal_dialog.h"
#include "gui/qt_application.h"
#include "resources/dialog_table.h"
#include "ui/dialog.h"
#include "ui/qt/dialog_builder.h"

namespace {

// Builds dialogs from two templates that share one control table, runs them modally over a visible
// owner widget and drives them from a script while dialog_run blocks. The dialog logic is a pair
// of fixed functions that forward to on_open_script and on_ok_script, so a test sets those hooks
// before it calls run(). Results come back as run()'s return value, the ok_calls count and
// whatever the hooks captured by reference. The environment is registered during static
// initialisation, before any test starts, and googletest owns it from then on.
[[maybe_unused]] ::testing::Environment* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication("dialog_builder_test"));

// Table order is behaviour here: Tab follows it, a label's mnemonic leads to the edit after it,
// and each DialogGroupStart begins a new radio set, which parts 20 and 21 from 22 and 23. The four
// numbers after the text are x, y, width and height in dialog units; the slider adds its minimum,
// maximum and page. The tests repeat these figures, so change both together.
constexpr DialogControl kControls[] = {
    {kDialogNoId, DialogLabel, "&Nazwa:", 5, 5, 30, 8, 0},
    {10, DialogEdit, "", 40, 4, 60, 12, DialogTabStop},
    {kDialogNoId, DialogLabel, "Licz&ba:", 5, 20, 30, 8, 0},
    {11, DialogEdit, "", 40, 19, 30, 12, DialogTabStop | DialogDigitsOnly},
    {kDialogNoId, DialogGroupBox, "Pierwsza", 5, 35, 50, 40, DialogGroupStart},
    {20, DialogRadio, "&Alfa", 8, 45, 40, 10, 0},
    {21, DialogRadio, "B&eta", 8, 55, 40, 10, 0},
    {kDialogNoId, DialogGroupBox, "Druga", 60, 35, 50, 40, DialogGroupStart},
    {22, DialogRadio, "&Gamma", 63, 45, 40, 10, 0},
    {23, DialogRadio, "&Delta", 63, 55, 40, 10, 0},
    {30, DialogCheckBox, "&Pole", 5, 80, 50, 10, DialogTabStop},
    {40, DialogSlider, "", 5, 95, 100, 14, DialogTabStop | DialogTicks, 0, 6, 6},
    {kDialogNoId, DialogGroupBox, "", 2, 77, 110, 35, 0},  // a frame made after what it frames
    {31, DialogCheckBox, "Tryb czasowy linii modemowych", 60, 80, 20, 10, 0},  // narrower than its text
    {kDialogCancel, DialogButton, "Anuluj", 60, 115, 40, 14, DialogTabStop},
    {kDialogOk, DialogDefaultButton, "OK", 105, 115, 40, 14, DialogTabStop},
};
// The title's literal is split because a hex escape takes every hex digit that follows: "\xf3ba"
// would be read as one oversized character. 22, 17 is the offset from the owner's client corner
// and 150, 135 the size.
constexpr DialogTemplate kDialog = dialog_template(900, "Pr\xf3" "ba", "MS Sans Serif", 8, 22, 17, 150, 135,
                                                   false, kControls);
constexpr DialogTemplate kDialogWithCloseBox = dialog_template(901, "Dialog", "MS Sans Serif", 8, 22, 17, 150,
                                                               135, true, kControls);

// What the test's logic does, and what it saw.
std::function<void(const DialogControls&)> on_open_script;
std::function<void(const DialogControls&)> on_ok_script;
// Counts every OK that reaches the logic, with or without a hook set, so zero proves that a
// cancelled dialog never called it.
int ok_calls = 0;

// The hook may be empty, and calling an empty std::function throws, hence the test before the
// call.
void test_on_open(const DialogControls& controls) {
  if (on_open_script) on_open_script(controls);
}
// Returning true accepts the dialog, which then ends with kDialogOk.
bool test_on_ok(const DialogControls& controls) {
  ++ok_calls;
  if (on_ok_script) on_ok_script(controls);
  return true;
}
constexpr DialogProcedure kProcedure = {test_on_open, test_on_ok};

// Returns the control's text in the logic's single-byte encoding, not UTF-8; the buffer bounds it
// to 64 bytes.
std::string text_of(const DialogControls& controls, int32_t id) {
  char text[64];
  controls.get_text(controls.context, id, text, sizeof text);
  return text;
}

template <typename W>
W* control(QDialog* dialog, int32_t id) {
  // The builder's widgets are found by object name, the id in decimal. The result is null when the
  // id is absent or its widget is not a W; QWidget matches any control.
  return dialog->findChild<W*>(QString::number(id));
}

// Types `text` into `widget` as key presses carrying the characters (QTest's key clicks take ASCII only).
void type_text(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    // Key code 0 leaves the edit only the event's text to insert. sendEvent delivers before it
    // returns, so the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

class DialogBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    on_open_script = nullptr;
    on_ok_script = nullptr;
    ok_calls = 0;
    owner_ = new QWidget();
    // An owner away from the screen's origin makes a dialog placed relative to the screen instead
    // of the owner fail the position check.
    owner_->setGeometry(100, 80, 640, 480);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_));
  }
  // The QPointer turns null if a test has already destroyed the owner, and deleting null does
  // nothing.
  void TearDown() override { delete owner_.data(); }

  // Runs the dialog over the owner and, once it shows, `script` on it; the dialog's result.
  int32_t run(const DialogTemplate& dialog, const std::function<void(QDialog*)>& script) {
    // The driver must exist before dialog_run, which returns only once the dialog has ended.
    const ModalDialogScript driver(script);
    return dialog_run(dialog, kProcedure, owner_);
  }

  QPointer<QWidget> owner_;
};

TEST_F(DialogBuilderTest, MadeUpInDialogUnitsOfItsFont) {
  const QSize units = dialog_base_units(dialog_font(kDialog));
  // An 8-point sans-serif: about 6 by 13 pixels at the usual 96 dots an inch.
  EXPECT_GE(units.width(), 4);
  EXPECT_LE(units.width(), 9);
  EXPECT_GE(units.height(), 10);
  EXPECT_LE(units.height(), 18);
  // A base unit is 4 dialog units across and 8 down, so 4 by 8 gives exactly the font's base size.
  EXPECT_EQ(dialog_units_to_pixels(units, 4, 8), QPoint(units.width(), units.height()));
  // 22 * 6 / 4 = 33 exactly, while 17 * 13 / 8 = 27.625 becomes 28; truncation would give 27.
  EXPECT_EQ(dialog_units_to_pixels(QSize(6, 13), 22, 17), QPoint(33, 28)) << "rounded to the nearest";

  const int32_t result = run(kDialog, [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Próba"));
    EXPECT_EQ(dialog->font().pointSize(), 8);
    EXPECT_EQ(dialog->size(), QSize(dialog_units_to_pixels(units, 150, 135).x(),
                                    dialog_units_to_pixels(units, 150, 135).y()));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "a fixed size";
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog->pos(), owner_->mapToGlobal(QPoint(0, 0)) + dialog_units_to_pixels(units, 22, 17));

    QLineEdit* number = control<QLineEdit>(dialog, 11);
    ASSERT_NE(number, nullptr);
    const QPoint at = dialog_units_to_pixels(units, 40, 19);
    const QPoint extent = dialog_units_to_pixels(units, 30, 12);
    EXPECT_EQ(number->geometry(), QRect(at.x(), at.y(), extent.x(), extent.y()));

    // A text wider than its control makes the control grow, within the dialog.
    QCheckBox* narrow = control<QCheckBox>(dialog, 31);
    // Growth stops at the dialog's right edge: the box starts at 60 of 150 units, so it has about
    // 90 to grow into, however long its text.
    EXPECT_EQ(narrow->width(), std::min(narrow->sizeHint().width(), dialog->width() - narrow->x()));
    EXPECT_GT(narrow->width(), dialog_units_to_pixels(units, 20, 0).x());
    EXPECT_EQ(control<QCheckBox>(dialog, 30)->width(), dialog_units_to_pixels(units, 50, 0).x());

    QSlider* slider = control<QSlider>(dialog, 40);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 6);
    EXPECT_EQ(slider->pageStep(), 6);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
    EXPECT_EQ(slider->tickInterval(), 1);
    ASSERT_NE(control<QPushButton>(dialog, kDialogOk), nullptr);
    EXPECT_TRUE(control<QPushButton>(dialog, kDialogOk)->isDefault());
    EXPECT_FALSE(control<QPushButton>(dialog, kDialogCancel)->isDefault());

    // Group boxes lie below the controls inside them, so a click on the slider reaches it.
    EXPECT_EQ(dialog->childAt(slider->geometry().center()), slider);
    dialog->reject();
  });
  EXPECT_EQ(result, kDialogCancel);
}

TEST_F(DialogBuilderTest, FocusStartsOnTheFirstTabStopAndTabFollowsTheTableWithoutRadioButtons) {
  run(kDialog, [](QDialog* dialog) {
    QLineEdit* name = control<QLineEdit>(dialog, 10);
    EXPECT_EQ(QApplication::focusWidget(), name);
    // Starts after edit 10, which already has the focus, and wraps round to it. The radio buttons
    // and check box 31 are missing because they carry no DialogTabStop.
    const std::vector<int32_t> order = {11, 30, 40, kDialogCancel, kDialogOk, 10};
    for (int32_t id : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(dialog, id)) << "Tab to " << id;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(dialog, kDialogOk));
    dialog->reject();
  });
}

TEST_F(DialogBuilderTest, ControlsFilledByTheLogicAreReadBackAfterTheOperatorsChanges) {
  on_open_script = [](const DialogControls& c) {
    c.set_text(c.context, 10, "Wielko\x9c\xe6");
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so a signed conversion on the
    // way in would show.
    dialog_set_number(c, 11, 4000000000u);
    c.set_check(c.context, 20, true);
    c.set_check(c.context, 23, true);
    c.set_check(c.context, 30, true);
    // Replaces the table's range of 0 to 6 with 0 to 3, page 3, position 2.
    c.set_slider(c.context, 40, 0, 3, 3, 2);
  };
  // Filled while the controls still exist, in the OK hook, and checked after the dialog is gone.
  struct Seen {
    std::string name;
    uint32_t number;
    bool radios[4];
    bool box;
    int32_t slider;
  } seen{};
  on_ok_script = [&seen](const DialogControls& c) {
    seen.name = text_of(c, 10);
    dialog_get_number(c, 11, &seen.number);
    for (int i = 0; i < 4; ++i) seen.radios[i] = c.is_checked(c.context, 20 + i);
    seen.box = c.is_checked(c.context, 30);
    seen.slider = c.slider_position(c.context, 40);
  };
  const int32_t result = run(kDialog, [](QDialog* dialog) {
    EXPECT_EQ(control<QLineEdit>(dialog, 10)->text(), QString::fromUtf8("Wielkość"));
    EXPECT_EQ(control<QLineEdit>(dialog, 11)->text(), QStringLiteral("4000000000"));
    EXPECT_EQ(control<QSlider>(dialog, 40)->maximum(), 3) << "the logic's range";
    // The name's text is selected as the focus came to it: typing replaces it.
    type_text(QApplication::focusWidget(), QString::fromUtf8("Łódź"));
    // A label's mnemonic focuses its edit; the edit takes digits only.
    QTest::keyClick(dialog, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(dialog, 11));
    // The mnemonic's focus selects the old number, so typing replaces it; x, the minus and the
    // space are refused, leaving 1234.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12x-3 4"));
    // A radio button's mnemonic checks it within its own group only; the arrow keys move within the set.
    QTest::keyClick(dialog, Qt::Key_E, Qt::AltModifier);
    // Qt animates a button pressed by its mnemonic, so the change arrives only after events have
    // run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return control<QRadioButton>(dialog, 21)->isChecked(); }));
    EXPECT_FALSE(control<QRadioButton>(dialog, 20)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog, 23)->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_TRUE(control<QRadioButton>(dialog, 20)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(dialog, 23)->isChecked());
    // A check box's mnemonic toggles it.
    QTest::keyClick(dialog, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !control<QCheckBox>(dialog, 30)->isChecked(); }));
    // The slider moves as a trackbar does: PageUp by a page towards the low end.
    control<QSlider>(dialog, 40)->setFocus();
    // Right goes from 2 to 3; PageUp then takes off a page of 3, where a plain QSlider would go
    // up.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    // Enter presses the default button from an edit.
    control<QLineEdit>(dialog, 10)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(result, kDialogOk);
  EXPECT_EQ(ok_calls, 1);
  // Split before the d, itself a hex digit that the escape would otherwise swallow.
  EXPECT_EQ(seen.name, "\xa3\xf3" "d\x9f") << "typed text read back as single-byte text";
  EXPECT_EQ(seen.number, 1234u);
  EXPECT_TRUE(seen.radios[0]);
  EXPECT_FALSE(seen.radios[1]);
  EXPECT_FALSE(seen.radios[2]);
  EXPECT_TRUE(seen.radios[3]);
  EXPECT_FALSE(seen.box);
  EXPECT_EQ(seen.slider, 0) << "Right to 3, then a page of 3 down to 0";
}

TEST_F(DialogBuilderTest, EveryWayOfCancellingCallsNoLogic) {
  struct Way {
    const char* name;
    const DialogTemplate* dialog;
    std::function<void(QDialog*)> script;
  };
  const Way ways[] = {
      {"Escape", &kDialog, [](QDialog* d) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); (void)d; }},
      {"Anuluj", &kDialog, [](QDialog* d) { QTest::mouseClick(control<QPushButton>(d, kDialogCancel), Qt::LeftButton); }},
      {"Enter on Anuluj", &kDialog,
       [](QDialog* d) {
         // Enter must press the focused button here, although OK is the dialog's default.
         control<QPushButton>(d, kDialogCancel)->setFocus();
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
       }},
      {"close box", &kDialogWithCloseBox,
       [](QDialog* d) {
         EXPECT_TRUE(d->windowFlags() & Qt::WindowCloseButtonHint);
         d->close();
       }},
  };
  for (const Way& way : ways) {
    // SetUp runs once per test, not once per way, so the count is cleared here.
    ok_calls = 0;
    EXPECT_EQ(run(*way.dialog, way.script), kDialogCancel) << way.name;
    EXPECT_EQ(ok_calls, 0) << way.name;
  }
}

TEST_F(DialogBuilderTest, OwnerDestroyedWhileTheDialogRunsEndsItAsCancelled) {
  // The owner goes while dialog_run is still on the stack, so it has to return kDialogCancel
  // without relying on the owner or the dialog still existing.
  const int32_t result = run(kDialog, [this](QDialog*) { delete owner_.data(); });
  EXPECT_EQ(result, kDialogCancel);
  EXPECT_EQ(ok_calls, 0);
}

TEST_F(DialogBuilderTest, RunningDialogIsCancelledOnRequest) {
  EXPECT_FALSE(dialog_cancel_running());
  // The script never rejects the dialog itself: the request alone must end it. The calls before
  // and after show that it answers false when no dialog runs.
  const int32_t result = run(kDialog, [](QDialog*) { EXPECT_TRUE(dialog_cancel_running()); });
  EXPECT_EQ(result, kDialogCancel);
  EXPECT_FALSE(dialog_cancel_running());
}

}  // namespace
