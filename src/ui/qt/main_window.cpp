#include "ui/qt/main_window.h"

#include <cstdio>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/settings.h"
#include "presentation/screen.h"
#include "resources/resources.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"
#include "ui/app.h"
#include "ui/paint.h"
#include "ui/qt/cp1250.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/qt_canvas.h"

// [SECTION] services
//
// A capturing thread must never wait for the window thread, and nothing on its per-byte path allocates: a
// repaint request or a scroll-bar setting is recorded in atomics of the request queue's (ui_request_repaint,
// ui_request_scroll_bar), and the window thread takes it up at a timer tick. A scroll-bar setting comes from
// under the core's screen lock, so it never touches the bar itself: the window thread shows it once the core
// has returned. The timer runs only while the window has something to show: a tick that finds nothing stops
// it (window_tick_done), and whatever another thread asks wakes the window, which starts it again
// (start_timer). While it runs it ticks at the pace a person reads, every 50 ms: a page that moves at every frame of the display is no easier to read at 60 paints a second than at
// 20, and each paint is drawn and sent to the display anew. A repaint request or a scroll-bar setting made by
// rendering, from any thread, is shown at the next tick; a tick that asks for a paint starts the frame
// afresh, so that paints are a frame apart also after a late tick. A page that a flood of lines replaces
// whole between two paints is painted at every other tick, 10 times a second. A setting made by the window's
// own handlers is shown as each returns.
namespace {

constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 640;
// The timer ticks a frame apart, from the last paint on: its ticks since a paint count the time since it,
// up to the two frames past which a paint is always due.
constexpr int kTicksCounted = 2;

// The front-end's own state beside its window.
struct QtFrontEnd {
  std::atomic<MainWindow*> window{nullptr};  // the window the services show things in, while there is one
  // The window thread's dispatcher, woken from any thread without posting anything (see start_timer).
  std::atomic<QAbstractEventDispatcher*> dispatcher{nullptr};
  std::mutex frame_lock;
  WindowRect frame_rect{};   // the window's frame as last seen on the window thread; under frame_lock
  bool frame_known = false;  // under frame_lock
  std::vector<QPointer<QDialog>> waited_dialogs;  // the dialogs open for waiting workers; window thread only
  // Qt's own texts in Polish, once installed; a child of the application: it ends with it. Window thread only.
  QPointer<QTranslator> translator;
};
QtFrontEnd qt_front_end;

// On the window thread, outside every core lock: the scroll-bar setting last recorded, if any is new.
void show_scroll_bar() {
  MainWindow* window = qt_front_end.window.load(std::memory_order_acquire);
  int32_t position = 0;
  int32_t range_max = 0;
  if (window == nullptr || !ui_take_scroll_bar(&position, &range_max)) return;
  PageScrollBar* bar = window->page()->bar();
  const QSignalBlocker quiet(bar);
  bar->show_setting(position, range_max);
}

// Runs on the window thread.
void show_message_box(const QString& text, const QString& caption, bool owned, bool wait) {
  QWidget* owner = owned ? qt_front_end.window.load(std::memory_order_acquire) : nullptr;
  if (wait) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, [] { ui_warning_dismissed(); });  // a warning's box
  if (owner != nullptr) {
    box->setWindowModality(Qt::WindowModal);
    box->open();
  } else {
    box->show();
  }
}

// [SECTION] requests from other threads
//
// Boxes, the open-file dialog and titles asked for by other threads come through the request queue, which
// the timer's tick drains (no call is posted across threads: its hand-over inside Qt is one the thread
// checker cannot see). A dialog is shown without a loop of its own (the window goes on as before); a worker
// that waits for it sleeps in the queue until it is answered. The close releases every waiting worker and
// closes the dialogs they wait for.

// "*.*" is every file where it comes from; here a name needs no dot for that.
QString qt_name_filter(const FileFilter& filter) {
  const QString pattern = std::strcmp(filter.pattern, "*.*") == 0 ? QStringLiteral("*") : cp1250_decode(filter.pattern);
  return cp1250_decode(filter.name) + QStringLiteral(" (") + pattern + QStringLiteral(")");
}

// Window thread: shows request `id`, answering it once it has been dismissed.
void show_request(const UiRequest& request, uint64_t id) {
  MainWindow* window = qt_front_end.window.load(std::memory_order_acquire);
  if (request.kind == UiRequestTitle) {
    if (window != nullptr) window->setWindowTitle(cp1250_decode(request.text));
    ui_request_answer(id, nullptr);
    return;
  }
  if (request.kind == UiRequestOutput) {
    std::printf("%s\n", request.text);
    std::fflush(stdout);
    ui_request_answer(id, nullptr);
    return;
  }
  QDialog* dialog = nullptr;
  if (request.kind == UiRequestChooseFile) {
    auto* files = new QFileDialog(window, cp1250_decode(request.caption));
    files->setAcceptMode(QFileDialog::AcceptOpen);
    files->setFileMode(QFileDialog::ExistingFile);
    QStringList names;
    for (int32_t i = 0; i < request.filter_count; ++i) names.append(qt_name_filter(request.filters[i]));
    files->setNameFilters(names);
    if (!names.isEmpty()) files->selectNameFilter(names.first());
    dialog = files;
  } else {
    dialog = new QMessageBox(QMessageBox::NoIcon, cp1250_decode(request.caption), cp1250_decode(request.text),
                             QMessageBox::Ok, request.owned ? window : nullptr);
  }
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(dialog->parentWidget() != nullptr ? Qt::WindowModal : Qt::NonModal);
  const bool choose_file = request.kind == UiRequestChooseFile;
  const bool warning = !request.waited;  // a box nobody waits for is a warning
  QObject::connect(dialog, &QDialog::finished, dialog, [id, dialog, choose_file, warning](int result) {
    QByteArray chosen;
    if (choose_file && result == QDialog::Accepted) {
      const QStringList files = static_cast<QFileDialog*>(dialog)->selectedFiles();
      if (!files.isEmpty()) chosen = QFile::encodeName(files.first());
    }
    ui_request_answer(id, chosen.constData());
    if (warning) ui_warning_dismissed();
  });
  // One closed without finishing (its owner gone) is answered with nothing.
  QObject::connect(dialog, &QObject::destroyed, qApp, [id] { ui_request_answer(id, nullptr); });
  if (request.waited) {
    std::erase_if(qt_front_end.waited_dialogs, [](const QPointer<QDialog>& open) { return open.isNull(); });
    qt_front_end.waited_dialogs.push_back(dialog);
  }
  dialog->open();
}

void show_requests() {
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) show_request(request, id);
}

// Window thread.
void qt_release_waits() {
  ui_requests_release();
  std::vector<QPointer<QDialog>> open;
  open.swap(qt_front_end.waited_dialogs);
  for (const QPointer<QDialog>& dialog : open) {
    if (dialog) dialog->reject();
  }
}

void qt_message_box(const char* text, const char* caption, bool owned, bool wait) {
  if (ui_on_window_thread()) {
    show_message_box(cp1250_decode(text), cp1250_decode(caption), owned, wait);
    return;
  }
  ui_request_box(text, caption, owned, wait);
}

bool qt_window_rect(WindowRect* out) {
  std::lock_guard<std::mutex> hold(qt_front_end.frame_lock);
  if (qt_front_end.frame_known) *out = qt_front_end.frame_rect;
  return qt_front_end.frame_known;
}

void qt_set_title(const char* title) {
  if (ui_on_window_thread()) {
    if (MainWindow* window = qt_front_end.window.load(std::memory_order_acquire)) {
      window->setWindowTitle(cp1250_decode(title));
    }
    return;
  }
  ui_request_title(title);
}

// Dialogs are owned by the main window and placed from its client area; without a window there is none.
int32_t qt_run_dialog(const DialogTemplate& dialog, const DialogProcedure& procedure) {
  const auto run = [&dialog, &procedure] {
    MainWindow* window = qt_front_end.window.load(std::memory_order_acquire);
    return window != nullptr ? dialog_run(dialog, procedure, window->page()) : kDialogCancel;
  };
  if (ui_on_window_thread()) return run();
  int32_t result = kDialogCancel;
  QMetaObject::invokeMethod(qApp, [&result, &run] { result = run(); }, Qt::BlockingQueuedConnection);
  return result;
}

// [SECTION] keys

int32_t virtual_key(int key) {
  switch (key) {
    case Qt::Key_PageUp: return kKeyPageUp;
    case Qt::Key_PageDown: return kKeyPageDown;
    case Qt::Key_End: return kKeyEnd;
    case Qt::Key_Home: return kKeyHome;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Down: return kKeyDown;
    default: break;
  }
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  return 0;
}

// The single-byte characters a key press types, as the Windows keyboard gives them: Enter 13, Backspace 8,
// Tab 9, ESC 27, Ctrl with a letter 1 to 26, otherwise the printable characters of the key's text that the
// code page holds. Ctrl with any other key types nothing.
int typed_bytes(const QKeyEvent* event, uint8_t* out, int room) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool alt = event->modifiers() & Qt::AltModifier;
  const int key = event->key();
  switch (key) {
    case Qt::Key_Escape: out[0] = 27; return 1;
    case Qt::Key_Return:
    case Qt::Key_Enter: out[0] = 13; return 1;
    case Qt::Key_Backspace: out[0] = 8; return 1;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: out[0] = 9; return 1;
    default: break;
  }
  if (ctrl && !alt) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      out[0] = static_cast<uint8_t>(key - Qt::Key_A + 1);
      return 1;
    }
    return 0;
  }
  int n = 0;
  for (QChar c : event->text()) {
    const int byte = cp1250_encode(c);
    if (byte < 0x20 || byte == 0x7F || n == room) continue;
    out[n++] = static_cast<uint8_t>(byte);
  }
  return n;
}

// [SECTION] icon

// A register's paper strip on the page ground, with one yellow and one cyan line of bytes.
QIcon window_icon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 16.0;
    QPainterPath ground;
    ground.addRoundedRect(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u), 2.5 * u, 2.5 * u);
    p.fillPath(ground, QtCanvas::colour(kColourPageGround));
    p.fillRect(QRectF(3 * u, 3.5 * u, 10 * u, 2 * u), QtCanvas::colour(kColourKasa));
    p.fillRect(QRectF(3 * u, 7 * u, 7 * u, 2 * u), QtCanvas::colour(kColourKomp));
    p.fillRect(QRectF(3 * u, 10.5 * u, 8.5 * u, 2 * u), QtCanvas::colour(kColourKasa));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

// [SECTION] page's scroll bar

void PageScrollBar::show_setting(int32_t position, int32_t range_max) {
  settling_ = true;
  setRange(0, range_max);
  setValue(position);
  settling_ = false;
  const Look now = look();
  if (now == shown_) return;
  shown_ = now;
  update();
}

void PageScrollBar::sliderChange(SliderChange change) {
  if (change != SliderOrientationChange && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
    if (settling_) return;
    const Look now = look();
    if (now == shown_) return;
    shown_ = now;
  }
  QScrollBar::sliderChange(change);
}

void PageScrollBar::paintEvent(QPaintEvent* event) {
  shown_ = look();
  QScrollBar::paintEvent(event);
}

PageScrollBar::Look PageScrollBar::look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  const auto place = [&](QStyle::SubControl part) {
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
  };
  return {place(QStyle::SC_ScrollBarSlider), place(QStyle::SC_ScrollBarSubPage), place(QStyle::SC_ScrollBarAddPage),
          option.sliderValue <= option.minimum, option.sliderValue >= option.maximum};
}

// [SECTION] page

PageArea::PageArea(QWidget* parent) : QAbstractScrollArea(parent), bar_(new PageScrollBar(this)) {
  setVerticalScrollBar(bar_);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  verticalScrollBar()->setRange(0, 100);
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(10);
}

void PageArea::paintEvent(QPaintEvent* event) {
  QWidget* view = viewport();
  const QRegion changed = image_.paint(view->size(), view->devicePixelRatioF(), palette().color(QPalette::Base));
  {
    QPainter painter(view);
    painter.drawImage(0, 0, image_.image());  // within the region being painted
  }
  // A paint of part of the area may change the image beyond it: the rest is shown by a paint of its own.
  const QRegion beyond = changed.subtracted(event->region());
  if (!beyond.isEmpty()) view->update(beyond);
}

void PageArea::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta != 0) window_on_wheel(delta);
  show_scroll_bar();
  event->accept();
}

void PageArea::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void PageArea::scrollContentsBy(int, int) {}

bool PageArea::focusNextPrevChild(bool) { return false; }

// [SECTION] window

MainWindow::MainWindow() : page_(new PageArea(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(cp1250_decode(main_window.window_title));
  setWindowIcon(window_icon());
  setCentralWidget(page_);
  page_->setFocus();

  menuBar()->setNativeMenuBar(false);
  for (const MenuCommand& entry : kMenuBar) {
    QAction* action = menuBar()->addAction(QString::fromLatin1(entry.text));
    const int32_t command = entry.command;
    connect(action, &QAction::triggered, this, [command] {
      window_on_command(command);
      show_scroll_bar();
    });
  }
  for (char c : kAcceleratorChars) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(c)), this);
    connect(shortcut, &QShortcut::activated, this, [] { window_on_command(CommandAccelerator); });
  }

  QScrollBar* bar = page_->verticalScrollBar();
  connect(bar, &QAbstractSlider::actionTriggered, this, &MainWindow::on_bar_action);
  connect(bar, &QAbstractSlider::sliderReleased, this,
          [bar] {
            window_on_scroll_bar(kScrollThumbPosition, bar->sliderPosition());
            show_scroll_bar();
          });

  // The frame the settings keep, brought onto the screen at its place (the primary screen where the place is
  // the window system's default or on no screen).
  WindowFrame frame = window_frame_from_settings(kDefaultWidth, kDefaultHeight);
  const QScreen* screen = frame.default_place ? nullptr : QGuiApplication::screenAt(QPoint(frame.x, frame.y));
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect room = screen->availableGeometry();
    window_frame_onto_screen(frame, {room.left(), room.top(), room.left() + room.width(), room.top() + room.height()});
  }
  if (!frame.default_place) move(frame.x, frame.y);
  if (!frame.default_size) frame_size_wanted_ = QSize(frame.width, frame.height);
  resize(frame.width, frame.height);

  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPaintFrameMs);
  connect(&timer_, &QTimer::timeout, this, &MainWindow::on_tick);
}

MainWindow::~MainWindow() {
  MainWindow* self = this;
  qt_front_end.window.compare_exchange_strong(self, nullptr);
}

void MainWindow::start_timer() {
  // The dispatcher wakes at every event of the window thread, and at a wake-up from another thread; a sleeping
  // window that has been woken starts ticking again there.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [this] {
    if (!ui_window_take_wake() || main_window.closing.load() != 0) return;
    timer_.start();
    on_tick();
  });
  timer_.start();
}

void MainWindow::on_tick() {
  window_on_timer();
  show_requests();
  if (ticks_since_paint_ < kTicksCounted) ++ticks_since_paint_;
  const bool repaint = ui_repaint_asked() && paint_due(int64_t{ticks_since_paint_} * kPaintFrameMs);
  bool showed = false;
  if (repaint || ui_scroll_bar_asked()) {
    show_scroll_bar();
    showed = true;
    if (repaint && ui_take_repaint()) {
      page_->viewport()->update();
      ticks_since_paint_ = 0;
      if (timer_.isActive()) timer_.start();  // the next tick a whole frame from this one
    }
  }
  if (window_tick_done(showed)) timer_.stop();
}

void MainWindow::on_bar_action(int action) {
  QScrollBar* bar = page_->verticalScrollBar();
  int32_t code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kScrollLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kScrollPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kScrollPageDown; break;
    case QAbstractSlider::SliderMove: code = kScrollThumbTrack; break;
    case QAbstractSlider::SliderToMinimum: code = kScrollTop; break;
    case QAbstractSlider::SliderToMaximum: code = kScrollBottom; break;
    default: code = kScrollEnd; break;
  }
  window_on_scroll_bar(code, bar->sliderPosition());
  show_scroll_bar();
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) window_on_activate(true);
  if (event->type() == QEvent::WindowDeactivate) window_on_activate(false);
  return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (dialog_cancel_running()) {
    // A dialog runs its own event loop inside a command of this window: it ends first, and the close
    // follows from the window's own loop.
    event->ignore();
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  timer_.stop();
  frame_size_wanted_ = QSize();
  remember_frame();
  if (!window_on_close()) {
    event->ignore();  // the close sequence is already running
    return;
  }
  qt_front_end.window.store(nullptr, std::memory_order_release);
  event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)) {
    QMainWindow::keyPressEvent(event);  // the menu bar's mnemonics and the accelerators
    return;
  }
  event->accept();
  window_on_key_down(virtual_key(event->key()));
  show_scroll_bar();
  uint8_t bytes[16];
  const int n = typed_bytes(event, bytes, static_cast<int>(sizeof bytes));
  for (int i = 0; i < n; ++i) {
    if (window_on_char(bytes[i])) {
      close();
      return;
    }
  }
}

bool MainWindow::focusNextPrevChild(bool) { return false; }

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  remember_frame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  remember_frame();
}

// Keeps the frame rectangle for the services, and once the window system shows how much the frame adds,
// brings the frame to the size the settings asked for.
void MainWindow::remember_frame() {
  const QRect frame = frameGeometry();
  if (frame_size_wanted_.isValid() && frame.size() != size()) {
    const QSize wanted = frame_size_wanted_ - (frame.size() - size());
    frame_size_wanted_ = QSize();
    if (wanted.width() > 0 && wanted.height() > 0) resize(wanted);
    return;  // the resize comes back here
  }
  std::lock_guard<std::mutex> hold(qt_front_end.frame_lock);
  qt_front_end.frame_rect = {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
  qt_front_end.frame_known = true;
}

// [SECTION] start-up

namespace {

// Qt's own texts (the file dialog's labels and buttons, the boxes' buttons) in Polish, as the program's own
// are, from Qt's translations where they are installed; in English where they are not.
void install_polish_translations() {
  if (qt_front_end.translator) return;
  auto* translator = new QTranslator(qApp);
  if (!translator->load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  qt_front_end.translator = translator;
}

void qt_wake_window() {
  QAbstractEventDispatcher* dispatcher = qt_front_end.dispatcher.load(std::memory_order_acquire);
  if (dispatcher != nullptr) dispatcher->wakeUp();
}

}  // namespace

MainWindow* front_end_start() {
  qt_front_end.dispatcher.store(QAbstractEventDispatcher::instance(), std::memory_order_release);
  ui_requests_start(qt_wake_window);
  install_polish_translations();
  // Qt's raster painting hands a fill of more than about a hundred rows (the scroll bar's gradient, every
  // frame while lines arrive) to its pooled threads in shares of 64 rows, waking one for each share, and waits
  // for them: on a window of narrow fills the wake-ups cost more than the pixels. One pooled thread takes the
  // shares in turn, woken once. Nothing else here uses Qt's pool.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  {
    std::lock_guard<std::mutex> hold(qt_front_end.frame_lock);
    qt_front_end.frame_known = false;
  }
  ui_services_install({ui_request_repaint, ui_request_scroll_bar, qt_message_box, qt_window_rect, qt_set_title,
                       qt_run_dialog, ui_request_file, qt_release_waits});
  if (!app_start()) {
    std::fprintf(stderr, "kasamon: %s\n", main_window.refusal);
    show_message_box(cp1250_decode(main_window.refusal), QStringLiteral("Uwaga"), false, true);
    return nullptr;
  }
  const QString class_name = QString::fromLatin1(main_window.class_name);
  QGuiApplication::setApplicationName(class_name);
  QGuiApplication::setDesktopFileName(class_name);
  auto* window = new MainWindow();
  window->show();
  qt_front_end.window.store(window, std::memory_order_release);
  window->start_timer();
  return window;
}
