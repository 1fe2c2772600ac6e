#include "ui/qt/main_window.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

#include "presentation/screen.h"
#include "resources/resources.h"
#include "services/ui_requests.h"
#include "ui/app.h"
#include "ui/paint.h"
#include "ui/qt/cp1250.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/front_end.h"
#include "ui/qt/qt_canvas.h"

namespace {

constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 640;
// The timer ticks a frame apart, from the last paint on: its ticks since a paint count the time since it,
// up to the two frames past which a paint is always due.
constexpr int kTicksCounted = 2;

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

// [SECTION] window

MainWindow::MainWindow() : page_(new PageArea(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(cp1250_decode(app_state.window_title));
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
    if (!ui_window_take_wake() || app_state.closing.load() != 0) return;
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
