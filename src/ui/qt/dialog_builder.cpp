#include "ui/qt/dialog_builder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShortcutEvent>
#include <QSlider>
#include <QToolTip>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/qt/cp1250.h"

namespace {

// Stand-ins for a dialog face that is not installed, nearest first: Liberation Sans has the metrics of the
// sans-serif the dialogs were laid out in; DejaVu Sans is on nearly every system.
const char* const kSansStandIns[] = {"Liberation Sans", "DejaVu Sans"};

// The letters whose mean width is a font's average character width in dialog units.
constexpr const char* kAverageSample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

QPointer<QDialog> running;  // the dialog that runs, window thread only

// The widgets of one open dialog by id, behind the DialogControls table.
struct QtDialogControls {
  QHash<int32_t, QWidget*> by_id;

  template <typename W>
  W* find(int32_t id) const {
    return qobject_cast<W*>(by_id.value(id));
  }
};

QtDialogControls& controls_of(void* context) { return *static_cast<QtDialogControls*>(context); }

void set_text(void* context, int32_t id, const char* text) {
  const QString shown = cp1250_decode(text);
  QtDialogControls& c = controls_of(context);
  if (auto* edit = c.find<QLineEdit>(id)) {
    edit->setText(shown);
  } else if (auto* combo = c.find<QComboBox>(id)) {
    combo->setEditText(shown);
  } else if (auto* button = c.find<QAbstractButton>(id)) {
    button->setText(shown);
  } else if (auto* label = c.find<QLabel>(id)) {
    label->setText(shown);
  } else if (auto* group = c.find<QGroupBox>(id)) {
    group->setTitle(shown);
  }
}

void get_text(void* context, int32_t id, char* dest, size_t size) {
  if (size == 0) return;
  QString text;
  QtDialogControls& c = controls_of(context);
  if (auto* edit = c.find<QLineEdit>(id)) {
    text = edit->text();
  } else if (auto* combo = c.find<QComboBox>(id)) {
    text = combo->currentText();
  } else if (auto* button = c.find<QAbstractButton>(id)) {
    text = button->text();
  } else if (auto* label = c.find<QLabel>(id)) {
    text = label->text();
  } else if (auto* group = c.find<QGroupBox>(id)) {
    text = group->title();
  }
  size_t n = 0;
  for (QChar ch : text) {
    if (n + 1 == size) break;
    const int byte = cp1250_encode(ch);
    dest[n++] = static_cast<char>(byte < 0 ? '?' : byte);
  }
  dest[n] = '\0';
}

void set_check(void* context, int32_t id, bool checked) {
  QAbstractButton* button = controls_of(context).find<QAbstractButton>(id);
  if (button == nullptr) return;
  QButtonGroup* set = button->group();
  if (!checked && set != nullptr && set->exclusive()) {
    // An exclusive set refuses to uncheck its checked button; let it go for this one change.
    set->setExclusive(false);
    button->setChecked(false);
    set->setExclusive(true);
    return;
  }
  button->setChecked(checked);
}

bool is_checked(void* context, int32_t id) {
  const QAbstractButton* button = controls_of(context).find<QAbstractButton>(id);
  return button != nullptr && button->isChecked();
}

void set_slider(void* context, int32_t id, int32_t low, int32_t high, int32_t page, int32_t position) {
  QSlider* slider = controls_of(context).find<QSlider>(id);
  if (slider == nullptr) return;
  slider->setRange(low, high);
  slider->setPageStep(page);
  slider->setValue(position);
}

int32_t slider_position(void* context, int32_t id) {
  const QSlider* slider = controls_of(context).find<QSlider>(id);
  return slider != nullptr ? slider->value() : 0;
}

void set_list(void* context, int32_t id, const DialogListEntry* entries, int32_t count) {
  QComboBox* combo = controls_of(context).find<QComboBox>(id);
  if (combo == nullptr) return;
  const QString text = combo->currentText();
  combo->clear();
  for (int32_t i = 0; i < count; ++i) {
    combo->addItem(cp1250_decode(entries[i].shown), cp1250_decode(entries[i].text));
  }
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
}

// The reason shows as the control's tool tip, at once below it and again whenever the pointer rests on it,
// until the dialog ends.
void refuse(void* context, int32_t id, const char* reason) {
  QWidget* control = controls_of(context).find<QWidget>(id);
  if (control == nullptr) return;
  const QString shown = cp1250_decode(reason);
  control->setToolTip(shown);
  control->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
  if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit() != nullptr) {
    combo->lineEdit()->selectAll();
  }
  QToolTip::showText(control->mapToGlobal(QPoint(0, control->height())), shown, control);
}

DialogControls controls_table(QtDialogControls* controls) {
  return {controls, set_text, get_text, set_check, is_checked, set_slider, slider_position, set_list, refuse};
}

// A slider whose keys move it as a trackbar's do: Left, Up and PageUp towards the low end, Right, Down and
// PageDown towards the high end, Home and End to the ends.
class TrackbarSlider : public QSlider {
 public:
  explicit TrackbarSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Up: triggerAction(SliderSingleStepSub); break;
      case Qt::Key_Right:
      case Qt::Key_Down: triggerAction(SliderSingleStepAdd); break;
      case Qt::Key_PageUp: triggerAction(SliderPageStepSub); break;
      case Qt::Key_PageDown: triggerAction(SliderPageStepAdd); break;
      case Qt::Key_Home: triggerAction(SliderToMinimum); break;
      case Qt::Key_End: triggerAction(SliderToMaximum); break;
      default: QSlider::keyPressEvent(event); return;
    }
    event->accept();
  }
};

// A check box or radio button whose mnemonic clicks it at once, as the key goes down. Qt's own buttons
// show an animated click and take it 0.1 s later: a Return pressed meanwhile ended the dialog with the
// choice as it was before the mnemonic.
template <typename Button>
class MnemonicButton : public Button {
 public:
  MnemonicButton(const QString& text, QWidget* parent) : Button(text, parent) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
      if (this->focusPolicy() != Qt::NoFocus) this->setFocus(Qt::ShortcutFocusReason);
      this->click();
      return true;
    }
    return Button::event(event);
  }
};

bool shows_its_text(DialogControlKind kind) {
  return kind == DialogLabel || kind == DialogCheckBox || kind == DialogRadio || kind == DialogButton ||
         kind == DialogDefaultButton;
}

bool takes_focus(DialogControlKind kind) { return kind != DialogLabel && kind != DialogGroupBox; }

QWidget* make_control(const DialogControl& entry, QDialog* dialog) {
  const QString text = cp1250_decode(entry.text);
  switch (entry.kind) {
    case DialogLabel: {
      auto* label = new QLabel(text, dialog);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case DialogEdit: {
      auto* edit = new QLineEdit(dialog);
      if (entry.flags & DialogDigitsOnly) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
      }
      return edit;
    }
    case DialogComboBox: {
      auto* combo = new QComboBox(dialog);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);  // Return confirms the dialog; it adds no entry
      combo->setCompleter(nullptr);  // a typed name is not completed to what the list shows
      // Choosing an entry (from the list, or with the arrow keys) puts its text into the edit part, not what
      // the list shows for it.
      QObject::connect(combo, &QComboBox::activated, combo, [combo](int index) {
        if (index >= 0) combo->setEditText(combo->itemData(index).toString());
      });
      return combo;
    }
    case DialogCheckBox: return new MnemonicButton<QCheckBox>(text, dialog);
    case DialogRadio: {
      auto* radio = new MnemonicButton<QRadioButton>(text, dialog);
      radio->setAutoExclusive(false);  // its group's set makes it exclusive
      return radio;
    }
    case DialogGroupBox: return new QGroupBox(text, dialog);
    case DialogSlider: {
      auto* slider = new TrackbarSlider(dialog);
      slider->setRange(entry.range_low, entry.range_high);
      slider->setPageStep(entry.page);
      slider->setSingleStep(1);
      if (entry.flags & DialogTicks) {
        slider->setTickPosition(QSlider::TicksBothSides);
        slider->setTickInterval(1);
      }
      return slider;
    }
    case DialogButton:
    case DialogDefaultButton: {
      auto* button = new QPushButton(text, dialog);
      button->setDefault(entry.kind == DialogDefaultButton);
      return button;
    }
  }
  return nullptr;
}

}  // namespace

QFont dialog_font(const DialogTemplate& dialog) {
  QString face = QString::fromLatin1(dialog.font_face);
  if (!QFontDatabase::hasFamily(face)) {
    face.clear();
    for (const char* stand_in : kSansStandIns) {
      if (QFontDatabase::hasFamily(QString::fromLatin1(stand_in))) {
        face = QString::fromLatin1(stand_in);
        break;
      }
    }
  }
  QFont font = face.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(face);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dialog.font_points);
  return font;
}

QSize dialog_base_units(const QFont& font) {
  const QFontMetrics metrics(font);
  const int sample = metrics.horizontalAdvance(QString::fromLatin1(kAverageSample));
  return QSize((sample / 26 + 1) / 2, metrics.height());
}

QPoint dialog_units_to_pixels(QSize base_units, int x, int y) {
  // x * width / 4 and y * height / 8, each rounded to the nearest pixel.
  return QPoint((2 * x * base_units.width() + 4) / 8, (2 * y * base_units.height() + 8) / 16);
}

int32_t dialog_run(const DialogTemplate& dialog, const DialogProcedure& procedure, QWidget* owner_client) {
  Qt::WindowFlags frame = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (dialog.close_box) frame |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  // Owned by the owner's window, so it stays above it; a guard sees it go if that window is destroyed.
  QPointer<QDialog> shown = new QDialog(owner_client != nullptr ? owner_client->window() : nullptr, frame);
  shown->setWindowTitle(cp1250_decode(dialog.caption));
  shown->setModal(true);
  const QFont font = dialog_font(dialog);
  shown->setFont(font);
  const QSize units = dialog_base_units(font);
  const QPoint size = dialog_units_to_pixels(units, dialog.width, dialog.height);
  shown->setFixedSize(size.x(), size.y());

  QtDialogControls controls;
  std::vector<QWidget*> focus_chain;  // the controls that take the focus, in the table's order
  std::vector<QLabel*> awaiting_buddy;
  std::vector<QGroupBox*> frames;
  QButtonGroup* radio_set = nullptr;
  for (int32_t i = 0; i < dialog.control_count; ++i) {
    const DialogControl& entry = dialog.controls[i];
    if (entry.flags & DialogGroupStart) radio_set = nullptr;
    QWidget* widget = make_control(entry, shown);
    if (widget == nullptr) continue;
    const QPoint at = dialog_units_to_pixels(units, entry.x, entry.y);
    const QPoint extent = dialog_units_to_pixels(units, entry.width, entry.height);
    widget->setGeometry(at.x(), at.y(), extent.x(), extent.y());
    if (shows_its_text(entry.kind) && widget->sizeHint().width() > extent.x()) {
      // The stand-in face may draw a text wider than the face the table was laid out in: the control grows
      // to the right, within the dialog, rather than cut its text.
      widget->resize(std::min(widget->sizeHint().width(), size.x() - at.x()), extent.y());
    }
    if (entry.id != kDialogNoId) {
      widget->setObjectName(QString::number(entry.id));
      controls.by_id.insert(entry.id, widget);
    }
    if (entry.kind == DialogRadio) {
      if (radio_set == nullptr) radio_set = new QButtonGroup(shown);
      radio_set->addButton(static_cast<QRadioButton*>(widget), entry.id);
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (std::strchr(entry.text, '&') != nullptr) awaiting_buddy.push_back(label);
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) frames.push_back(group);
    if (takes_focus(entry.kind)) {
      widget->setFocusPolicy((entry.flags & DialogTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
      for (QLabel* label : awaiting_buddy) label->setBuddy(widget);
      awaiting_buddy.clear();
      focus_chain.push_back(widget);
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      const int32_t id = entry.id;
      QObject::connect(button, &QPushButton::clicked, shown, [&controls, &procedure, shown, id] {
        if (id == kDialogOk) {
          if (procedure.on_ok(controls_table(&controls)) && shown) shown->done(kDialogOk);
        } else if (id == kDialogCancel) {
          shown->done(kDialogCancel);
        }
      });
    }
  }
  for (QGroupBox* group : frames) group->lower();
  for (size_t i = 1; i < focus_chain.size(); ++i) QWidget::setTabOrder(focus_chain[i - 1], focus_chain[i]);

  procedure.on_open(controls_table(&controls));
  for (QWidget* widget : focus_chain) {
    if (widget->focusPolicy() == Qt::StrongFocus) {
      widget->setFocus(Qt::TabFocusReason);  // an edit's text is selected, as Tab leaves it
      break;
    }
  }
  if (owner_client != nullptr) {
    shown->move(owner_client->mapToGlobal(QPoint(0, 0)) + dialog_units_to_pixels(units, dialog.x, dialog.y));
  }

  const QPointer<QDialog> outer = running;
  running = shown;
  const int result = shown->exec();
  running = outer;
  if (shown.isNull()) return kDialogCancel;  // its owner went while it ran
  delete shown.data();
  return result == kDialogOk ? kDialogOk : kDialogCancel;
}

bool dialog_cancel_running() {
  if (running.isNull()) return false;
  running->reject();
  return true;
}
