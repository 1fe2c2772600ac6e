// The real main window on Qt's offscreen platform, watching two pty lines: its make-up, the commands, typed
// keys with the echo and the switches, the close sequence, scrolling, following, activation and the page as
// an image.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "gui/modal_dialog.h"
#include "gui/qt_application.h"
#include "inject/inject.h"
#include "platform/files.h"
#include "presentation/screen.h"
#include "resources/resources.h"
#include "resources/settings_dialog_table.h"
#include "resources/simulation_dialog_table.h"
#include "serial/channel.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"
#include "support/capture_records.h"
#include "support/screen_drain.h"
#include "support/two_lines.h"
#include "ui/app.h"
#include "ui/paint.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_canvas.h"

namespace {

[[maybe_unused]] ::testing::Environment* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication("main_window_test"));

// Runs the window's event loop until `done` holds; false when it does not within a generous deadline.
bool run_until(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Counts the paint events of the object it watches and lets them through.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

std::string line_text(int32_t index) {
  std::lock_guard<SpinLock> hold(screen_lock);
  return screen_line(index).text;
}

class MainWindowTest : public TwoLinesTest {
 protected:
  void TearDown() override {
    if (window_) window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    TwoLinesTest::TearDown();
  }

  // Writes setup.dat from stored_ and brings the program up as it starts.
  void start() {
    write_stored_settings();
    window_ = front_end_start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }

  QScrollBar* bar() const { return window_->page()->verticalScrollBar(); }

  // Status lines until current_line is `n`, as many as make the view scroll.
  static void fill_screen(int32_t n) {
    while (true) {
      {
        std::lock_guard<SpinLock> hold(screen_lock);
        if (screen.current_line >= n) return;
      }
      screen_put_at_current("status", kColourKasa);
    }
  }

  void wheel(int delta) {
    QWidget* view = window_->page()->viewport();
    QWheelEvent event(QPointF(10, 40), view->mapToGlobal(QPointF(10, 40)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
  }

  // A paint as the window system would ask for it.
  QImage paint() { return window_->page()->viewport()->grab().toImage(); }

  int32_t top() {
    std::lock_guard<SpinLock> hold(screen_lock);
    return screen.top_line;
  }
  int32_t current() {
    std::lock_guard<SpinLock> hold(screen_lock);
    return screen.current_line;
  }
  int32_t follow() {
    std::lock_guard<SpinLock> hold(screen_lock);
    return screen.follow;
  }

  QPointer<MainWindow> window_;
};

TEST_F(MainWindowTest, OneWindowWithItsTitleMenuBarAndScrollBar) {
  start();
  char title[kWindowTitleSize];
  format_window_title(title);
  EXPECT_EQ(window_->windowTitle().toStdString(), title);
  EXPECT_EQ(QGuiApplication::applicationName(), "BRENTIK");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "BRENTIK");
  EXPECT_FALSE(window_->windowIcon().isNull());
  int top_level = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) top_level += w->isVisible() ? 1 : 0;
  EXPECT_EQ(top_level, 1);

  const QList<QAction*> actions = window_->menuBar()->actions();
  const char* const texts[] = {"&Ustawienia", "&RTS", "&DTR", "&Wyslanie pliku", "Rese&t", "&Symulacja"};
  ASSERT_EQ(actions.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(actions[i]->text().toStdString(), texts[i]);
    EXPECT_EQ(actions[i]->menu(), nullptr);
  }
  EXPECT_EQ(window_->page()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(bar()->isVisible());
  // The ports' opening lines are on the screen before the first paint.
  EXPECT_GT(current(), 0);
}

TEST_F(MainWindowTest, GeometryComesFromTheSettingsAndGoesBackAtClose) {
  stored_.window_x = 30;
  stored_.window_y = 40;
  stored_.window_width = 520;
  stored_.window_height = 410;
  start();
  EXPECT_EQ(window_->frameGeometry(), QRect(30, 40, 520, 410));
  // Moved and resized by the operator: the frame as it is at close is saved.
  window_->move(60, 70);
  window_->resize(600, 450);
  ASSERT_TRUE(run_until([&] { return window_->pos() == QPoint(60, 70) && window_->size() == QSize(600, 450); }));
  const QRect frame = window_->frameGeometry();
  window_->close();
  settings_load();
  EXPECT_EQ(settings.window_x, frame.x());
  EXPECT_EQ(settings.window_y, frame.y());
  EXPECT_EQ(settings.window_width, frame.width());
  EXPECT_EQ(settings.window_height, frame.height());
}

TEST_F(MainWindowTest, Commands) {
  start();
  QAction* const* actions = window_->menuBar()->actions().constData();
  const int32_t before = current();

  // The lines are ptys, which have no RTS or DTR: each toggle is refused and the states stay.
  actions[1]->trigger();  // RTS
  EXPECT_EQ(line_text(current()), "RTS ON ON (odrzucone: Port1, Port2)");
  EXPECT_EQ(screen_line(current()).colour, kColourControl);
  actions[2]->trigger();  // DTR
  EXPECT_EQ(line_text(current()), "DTR ON ON (odrzucone: Port1, Port2)");
  EXPECT_EQ(Port1.rts_on, 1);
  EXPECT_EQ(Port1.dtr_on, 1);
  EXPECT_GT(current(), before);

  // Reset: an empty screen, an empty store, following on.
  send_from_far_end(kasa_, "AB");
  ASSERT_TRUE(run_until([] { return capture_view().count == 2; }));
  scroll_by_key(kKeyUp);
  actions[4]->trigger();
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(top(), 0);
  EXPECT_EQ(follow(), 1);
  EXPECT_EQ(capture_view().count, 0);
  EXPECT_EQ(line_text(0), "");
  EXPECT_EQ(line_text(1), "");
}

// Typed characters as the keyboard gives them, under each combination of the echo and the two switches.
TEST_F(MainWindowTest, TypedKeysWithTheEchoAndTheSwitches) {
  struct Case {
    int32_t echo, to_port1, to_port2;
  };
  const std::string typed = std::string("A\r\x08\t\x01\x1a") + "\xb3" + "z";
  for (const Case c : {Case{1, 1, 0}, Case{0, 0, 1}, Case{1, 1, 1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.echo << c.to_port1 << c.to_port2);
    stored_.local_echo = c.echo;
    stored_.keys_to_port1 = c.to_port1;
    stored_.keys_to_port2 = c.to_port2;
    start();
    QTest::keyClick(window_, 'A', Qt::ShiftModifier);
    QTest::keyClick(window_, Qt::Key_Return);
    QTest::keyClick(window_, Qt::Key_Backspace);
    QTest::keyClick(window_, Qt::Key_Tab);
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Z, Qt::ControlModifier);
    // l with stroke, 0xB3 in the code page
    QTest::sendKeyEvent(QTest::Click, window_, Qt::Key_unknown, QString::fromUtf8("\u0142"), Qt::NoModifier);
    QTest::keyClick(window_, 'z');
    // Alt with "?" or "/" is taken by the accelerators and types nothing; nor does Ctrl with a digit.
    QTest::keyClick(window_, '?', Qt::AltModifier);
    QTest::keyClick(window_, '/', Qt::AltModifier);
    QTest::keyClick(window_, Qt::Key_1, Qt::ControlModifier);

    EXPECT_EQ(records_of(KlawByte), c.echo ? typed : "");
    // A last byte on both lines shows that everything typed before it has arrived.
    settings.keys_to_port1 = settings.keys_to_port2 = 1;
    QTest::keyClick(window_, '.');
    const std::string port1 = (c.to_port1 ? typed : "") + ".";
    const std::string port2 = (c.to_port2 ? typed : "") + ".";
    EXPECT_EQ(read_at_far_end(kasa_, port1.size()), port1);
    EXPECT_EQ(read_at_far_end(komp_, port2.size()), port2);
    if (c.echo) {
      // The echo is rendered.
      EXPECT_TRUE(run_until([&] { return line_text(current()).substr(0, 6) == "41 0D "; }))
          << line_text(current());
    }
    window_->close();
    ASSERT_TRUE(window_.isNull() || run_until([&] { return window_.isNull(); }));
  }
}

TEST_F(MainWindowTest, EscapeRunsTheCloseSequence) {
  stored_.local_echo = 1;
  stored_.keys_to_port1 = stored_.keys_to_port2 = 1;
  start();
  send_from_far_end(kasa_, "OK");
  ASSERT_TRUE(run_until([] { return capture_view().count == 2; }));
  std::filesystem::remove("setup.dat");
  const QRect frame = window_->frameGeometry();

  QTest::keyClick(window_, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());

  // The ports are closed, the ESC went nowhere, and everything is saved.
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
  EXPECT_EQ(records_of(KlawByte), "");
  EXPECT_EQ(pty_read_byte(kasa_, std::chrono::milliseconds(200)), -1);
  ASSERT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
  settings_load();
  EXPECT_EQ(settings.window_width, frame.width());
  const std::string listing = read_file_bytes("FALDOVA.log");
  EXPECT_NE(listing.find("4F 4B "), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory("LOGS"));
  EXPECT_FALSE(std::filesystem::exists("FALDOVA.tmp"));
  // Running the sequence again does nothing.
  EXPECT_FALSE(window_on_close());
}

// Ends the test program with a failure when it is still alive `seconds` after it was made: a paint or a
// close that never ends fails the test instead of hanging it.
class Deadline {
 public:
  Deadline(const char* what, int seconds)
      : watch_([this, what, seconds] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!ended_cv_.wait_for(hold, std::chrono::seconds(seconds), [this] { return ended_; })) {
            std::fprintf(stderr, "%s: not done within %d s\n", what, seconds);
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    watch_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread watch_;
};

// setup.dat values of a damaged file: a font height no page can bear, a frame larger than any screen or
// beyond every screen's reach. The window comes up on the screen, paints its page and closes, each in a
// frame's work; setup.dat keeps the font height it had.
TEST_F(MainWindowTest, SettingsNoScreenCanShowAreBoundedWhereTheyAreUsed) {
  struct Case {
    const char* what;
    int32_t font_height, x, y, width, height;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {"font height 300", 300, 30, 40, 520, 410},
      {"font height 2000", 2000, 30, 40, 520, 410},
      {"font height 8203", 8203, 30, 40, 520, 410},
      {"font height 2147483647", kMax, 30, 40, 520, 410},
      {"frame of 30000 x 30000", 11, 30, 40, 30000, 30000},
      {"frame of 32767 x 32767 at the far end", 11, 32767, 32767, 32767, 32767},
      {"window_y 32767", 11, 30, 32767, 520, 410},
      {"far left and above", 11, -32767, -32000, 520, 410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Deadline deadline(c.what, 30);
    stored_.font_height = c.font_height;
    stored_.window_x = c.x;
    stored_.window_y = c.y;
    stored_.window_width = c.width;
    stored_.window_height = c.height;
    start();
    const QRect room = window_->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window_->frameGeometry())) << room.width() << " x " << room.height();
    // A height setup.dat cannot hold is damage: the start takes the default and says so on the screen.
    EXPECT_EQ(line_text(0) == "setup.dat uszkodzony, przyjeto domyslne: czcionka", c.font_height > kFontHeightMax);
    screen_put_at_current("KASA", kColourKasa);
    const QImage page = paint();
    EXPECT_EQ(page.size(), window_->page()->viewport()->size());
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window_.isNull());
    settings_load();
    // A height beyond the range setup.dat keeps was taken as the default at the start, and saved so.
    EXPECT_EQ(settings.font_height, c.font_height <= kFontHeightMax ? c.font_height : 11);
    EXPECT_TRUE(room.contains(QRect(settings.window_x, settings.window_y, settings.window_width,
                                    settings.window_height)));
  }
}

// The core sets the scroll bar under its screen lock (as every render does); the bar itself is touched only
// once the lock is let go, on the window thread.
TEST_F(MainWindowTest, ScrollBarIsNeverTouchedUnderTheScreenLock) {
  start();
  ASSERT_EQ(bar()->maximum(), 100);
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    ui_services.set_scroll_bar(7, 300);
    EXPECT_EQ(bar()->maximum(), 100) << "a toolkit call under the lock";
    EXPECT_EQ(bar()->value(), 0);
  }
  EXPECT_TRUE(run_until([&] { return bar()->maximum() == 300 && bar()->value() == 7; }));
}

// Rendering moves the bar with nearly every line. The bar is repainted when a setting changes how it looks,
// and only then: what it shows is what a fresh paint of it would show, while a long buffer followed line by
// line keeps its thumb in place for many lines.
TEST_F(MainWindowTest, ScrollBarRepaintsOnlyWhenItsLookChanges) {
  start();
  QScrollBar* b = bar();
  PaintCounter counter;
  b->installEventFilter(&counter);
  QImage shown = b->grab().toImage();
  int steps = 0, repaints = 0;
  const auto set = [&](int32_t end, int32_t position) {
    counter.paints = 0;
    window_->page()->bar()->show_setting(position, end);
    QCoreApplication::processEvents();
    const bool repainted = counter.paints > 0;
    const QImage now = b->grab().toImage();
    if (!repainted) {
      EXPECT_TRUE(now == shown) << "range " << end << " position " << position;
    }
    shown = now;
    ++steps;
    repaints += repainted ? 1 : 0;
  };
  for (int32_t position = 0; position <= 100; ++position) set(100, position);
  for (int32_t position = 100; position >= 0; position -= 7) set(100, position);
  const int walked = repaints;
  EXPECT_GT(walked, 10) << "the thumb moves along a short range";
  steps = 0;
  repaints = 0;
  for (int32_t end = 100; end <= 100000; end += 37) set(end, end - 38);
  EXPECT_LT(repaints, steps / 4) << "following a long buffer";
}

// The open boxes owned by the window.
std::vector<QMessageBox*> open_boxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Warnings from a capturing thread while one is open are counted, not stacked; once the operator has
// dismissed the box, the next warning shows one again.
TEST_F(MainWindowTest, OneWarningBoxAtATime) {
  start();
  std::thread capturing([] {
    for (int i = 0; i < 3; ++i) ui_warn("Przekroczono", "uwaga");
  });
  capturing.join();
  ASSERT_TRUE(run_until([] { return !open_boxes().empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(open_boxes()[0]->text().toStdString(), "Przekroczono");
  EXPECT_EQ(open_boxes()[0]->parentWidget(), window_.data());
  EXPECT_EQ(ui_warnings_unshown(), 2u);

  open_boxes()[0]->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(run_until([] { return open_boxes().empty(); }));
  ui_warn("Przekroczono znowu", "uwaga");
  ASSERT_TRUE(run_until([] { return !open_boxes().empty(); }));
  EXPECT_EQ(open_boxes()[0]->text().toStdString(), "Przekroczono znowu");
  open_boxes()[0]->button(QMessageBox::Ok)->click();
}

// A warning's box with no owner (a spilled store's listing that failed) takes its turn as well: the one that
// came while it was open follows once it is dismissed.
TEST_F(MainWindowTest, WarningWithoutAnOwnerIsFollowedByTheNextOnceDismissed) {
  start();
  std::thread writer([] {
    ui_warn("Blad zapisu LOG-u !!!!", "Koniec", false);
    ui_warn("Przekroczono", "uwaga");
  });
  writer.join();
  ASSERT_TRUE(run_until([] { return !open_boxes().empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(open_boxes()[0]->text().toStdString(), "Blad zapisu LOG-u !!!!");
  EXPECT_EQ(open_boxes()[0]->parentWidget(), nullptr);

  open_boxes()[0]->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(run_until([] { return !open_boxes().empty() && open_boxes()[0]->text() == "Przekroczono"; }));
  EXPECT_EQ(open_boxes().size(), 1u);
  open_boxes()[0]->button(QMessageBox::Ok)->click();
}

TEST_F(MainWindowTest, NavigationKeysWheelAndScrollBar) {
  start();
  fill_screen(300);
  QTest::keyClick(window_, Qt::Key_Home);
  EXPECT_EQ(top(), 0);
  EXPECT_EQ(follow(), 0);
  EXPECT_EQ(bar()->value(), 0);
  EXPECT_EQ(bar()->maximum(), 300);
  QTest::keyClick(window_, Qt::Key_PageDown);
  QTest::keyClick(window_, Qt::Key_PageDown);
  QTest::keyClick(window_, Qt::Key_Down);
  EXPECT_EQ(top(), 21);
  QTest::keyClick(window_, Qt::Key_PageUp);
  QTest::keyClick(window_, Qt::Key_Up);
  EXPECT_EQ(top(), 10);
  QTest::keyClick(window_, Qt::Key_Left);
  QTest::keyClick(window_, Qt::Key_Right);
  EXPECT_EQ(top(), 10);
  EXPECT_EQ(bar()->value(), 10);
  QTest::keyClick(window_, Qt::Key_End);
  EXPECT_EQ(top(), 300);
  EXPECT_EQ(follow(), 1);

  for (auto [delta, moved] : {std::pair{120, -5}, std::pair{-120, 5}, std::pair{24, -1}, std::pair{23, 0}}) {
    SCOPED_TRACE(delta);
    scroll_by_key(kKeyHome);
    scroll_by_bar(kScrollThumbTrack, 100);
    screen.follow = 1;
    wheel(delta);
    EXPECT_EQ(top(), 100 + moved);
    EXPECT_EQ(follow(), 0);
    EXPECT_EQ(bar()->value(), 100 + moved);
  }

  bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(top(), 101);
  bar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(top(), 111);
  bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  bar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(top(), 100);
  bar()->setSliderPosition(250);  // dragging the thumb
  EXPECT_EQ(top(), 250);
  EXPECT_EQ(bar()->value(), 250);
  EXPECT_EQ(follow(), 0);
}

TEST_F(MainWindowTest, FollowingOnAndOff) {
  start();
  window_->resize(500, 300);
  ASSERT_TRUE(run_until([&] { return window_->page()->viewport()->height() > 100; }));
  const int32_t per_page = (window_->page()->viewport()->height() - 16) / settings.font_height;
  fill_screen(200);
  paint();
  EXPECT_EQ(top(), 200 - per_page + 1);  // the newest line in the last whole row

  QTest::keyClick(window_, Qt::Key_Up);  // stops following
  const int32_t held = top();
  fill_screen(260);
  paint();
  EXPECT_EQ(top(), held);

  QTest::keyClick(window_, Qt::Key_End);  // the newest line in the first row, then following again
  EXPECT_EQ(top(), 260);
  paint();
  EXPECT_EQ(top(), 260);
  fill_screen(260 + per_page + 3);
  paint();
  EXPECT_EQ(top(), 260 + 3 + 1);

  // Scrolling back down until the newest line shows below the first row turns following on at the paint.
  scroll_by_key(kKeyHome);
  scroll_by_bar(kScrollThumbTrack, current() - 2);
  EXPECT_EQ(follow(), 0);
  paint();
  EXPECT_EQ(follow(), 1);
}

TEST_F(MainWindowTest, ActivationForcesAFullRepaint) {
  start();
  QCoreApplication::processEvents();
  screen.repaint = 0;
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(window_, &deactivate);
  EXPECT_EQ(screen.repaint.load(), 0);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window_, &activate);
  EXPECT_EQ(screen.repaint.load(), 2);
  // New content is turned into a repaint by the timer: repaint 1 becomes 0.
  screen.repaint = 1;
  ASSERT_TRUE(run_until([] { return screen.repaint.load() == 0; }));
}

// A stream of repaint requests, as a stream of data makes, paints the page at most once a frame (50 ms), and
// paints it.
TEST_F(MainWindowTest, RepaintRequestsPaintAtMostOnceAFrame) {
  start();
  PaintCounter counter;
  window_->page()->viewport()->installEventFilter(&counter);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(run_until([&] {
    ui_services.request_repaint();
    return clock.elapsed() >= 600 && counter.paints >= 2;
  }));
  const qint64 elapsed = clock.elapsed();
  // Paints a frame apart; one more for a paint the window system may ask for itself.
  EXPECT_LE(counter.paints, elapsed / 50 + 2) << elapsed << " ms";
}

// A flood of lines that replaces the whole page between two paints is painted at every other frame.
TEST_F(MainWindowTest, APageReplacedWholeBetweenPaintsIsPaintedAtEveryOtherFrame) {
  start();
  PaintCounter counter;
  window_->page()->viewport()->installEventFilter(&counter);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 800) {
    for (int i = 0; i < 100; ++i) screen_put_at_current("status", kColourKasa);  // more than a page at a time
    QTest::qWait(4);
  }
  const qint64 elapsed = clock.elapsed();
  EXPECT_GE(counter.paints, 2) << "the flood was not painted";
  EXPECT_LE(counter.paints, elapsed / 100 + 2) << elapsed << " ms";
  EXPECT_EQ(follow(), 1);
}

// With nothing to show the window stops ticking; what another thread then asks of it (a title, a status line,
// bytes from a line) wakes it, and it shows it.
TEST_F(MainWindowTest, AnIdleWindowSleepsAndWakesForWhatOtherThreadsAsk) {
  start();
  PaintCounter counter;
  window_->page()->viewport()->installEventFilter(&counter);
  const auto from_another_thread = [](const std::function<void()>& ask) { std::thread(ask).join(); };

  ASSERT_TRUE(run_until([&] { return !window_->ticking(); })) << "never went to sleep";
  from_another_thread([] { ui_request_title("Obudzone okno"); });
  ASSERT_TRUE(run_until([&] { return window_->windowTitle() == QStringLiteral("Obudzone okno"); }));

  ASSERT_TRUE(run_until([&] { return !window_->ticking(); }));
  int before = counter.paints;
  from_another_thread([] { screen_put_after_current("Stan portu", kColourKasa); });
  ASSERT_TRUE(run_until([&] { return counter.paints > before; })) << "the status line was not painted";

  ASSERT_TRUE(run_until([&] { return !window_->ticking(); }));
  before = counter.paints;
  send_from_far_end(kasa_, "KASA");
  ASSERT_TRUE(run_until([&] { return capture_view().count == 4 && counter.paints > before; }))
      << "the bytes captured were not painted";
}

// A frame with a bad check value and a NAK from the register each give a status line in the register's
// colour as they come; the computer's good frame none.
TEST_F(MainWindowTest, BadCheckValuesAndNaksAreToldAsTheyCome) {
  start();
  const auto told = [](const std::string& text, uint32_t* colour) {
    std::lock_guard<SpinLock> hold(screen_lock);
    for (int32_t i = 0; i <= screen.current_line; ++i) {
      if (text == screen_line(i).text) {
        *colour = screen_line(i).colour;
        return true;
      }
    }
    return false;
  };
  send_from_far_end(komp_, std::string("\x02" "ERR\t?5\t#7F84\x03"));
  send_from_far_end(kasa_, std::string("\x02" "ERR\t?5\t#7F85\x03"));
  uint32_t colour = 0;
  ASSERT_TRUE(run_until([&] { return told("Kasa: Bledna suma kontrolna (posnet ERR): jest 7F85, powinna byc 7F84", &colour); }));
  EXPECT_EQ(colour, kColourKasa);
  send_from_far_end(kasa_, "\x15");
  ASSERT_TRUE(run_until([&] { return told("Kasa: NAK - komunikat odrzucony", &colour); }));
  EXPECT_EQ(colour, kColourKasa);
  EXPECT_FALSE(told("Komputer: Bledna suma kontrolna (posnet ERR): jest 7F84, powinna byc 7F84", &colour));
}

TEST_F(MainWindowTest, PageAsAnImage) {
  start();
  send_from_far_end(kasa_, "KASA KASA KASA KASA");
  ASSERT_TRUE(run_until([] { return capture_view().count == 19; }));
  const QImage image = paint();
  const QColor ground(0, 158, 158);
  int ground_pixels = 0, yellow_pixels = 0, strip_ground = 0, strip_lamp = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool yellow = c.red() > 200 && c.green() > 200 && c.blue() < 90;
      const bool cyan = c.red() < 90 && c.green() > 200 && c.blue() > 200;
      if (y < 16) {
        strip_ground += c == window_->page()->palette().color(QPalette::Base) ? 1 : 0;
        strip_lamp += yellow || cyan ? 1 : 0;
      } else {
        ground_pixels += c == ground ? 1 : 0;
        yellow_pixels += yellow ? 1 : 0;
      }
    }
  }
  const int page_pixels = image.width() * (image.height() - 16);
  EXPECT_GT(ground_pixels, page_pixels / 2);
  EXPECT_GT(yellow_pixels, 200);  // the Kasa line and the ports' opening lines
  // A pty has no modem lines: every lamp is unlit, the strip shows its own ground.
  EXPECT_GT(strip_ground, image.width() * 16 / 2);
  EXPECT_EQ(strip_lamp, 0);
}

// The client area as a paint of its own draws it from the screen as it is now, the page in full, onto a fresh
// image: what the window showed before it kept its page from one paint to the next.
QImage fresh_paint(PageArea* page) {
  QWidget* view = page->viewport();
  QImage image(view->size(), QImage::Format_RGB32);
  image.fill(QtCanvas::colour(kColourPageGround));
  QPainter painter(&image);
  QtCanvas canvas(painter, page->palette().color(QPalette::Base));
  last_painted_top = -1;
  paint_window(canvas.table(), WindowRect{0, 0, view->width(), view->height()});
  return image;
}

// The window's backing store, as the window system is shown it, at `widget`.
QImage shown_at(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
}

// Lines of every byte a line can show, some as wide as a line can be, in the colours of the lines, and short
// status lines between them.
void fill_varied_lines(int32_t n) {
  const uint32_t colours[] = {kColourKasa, kColourKomp, kColourBlack, kColourLabel, kColourControl};
  for (int32_t k = 0; k < n; ++k) {
    std::string text;
    for (int i = 0; i < (k % 4 == 1 ? 255 : 90); ++i) text.push_back(static_cast<char>(0x20 + (k * 37 + i * 11) % 0xE0));
    if (k % 4 == 3) text = "4B 41 53 41 20 0D 0A  KASA ..";
    screen_put_at_current(text.c_str(), colours[k % 5]);
  }
}

// The page kept in its own image and shown on the window's backing store: each paint there shows what a
// fresh paint of the whole area shows, also where the page is left as it was (the view held while lines
// arrive below it) after the area was painted elsewhere or in part, or the window resized; the scroll bar
// beside it is left untouched.
TEST_F(MainWindowTest, PaintOnTheBackingStoreShowsAFreshPaint) {
  start();
  PageArea* page = window_->page();
  QWidget* view = page->viewport();
  send_from_far_end(kasa_, "KASA");  // with nothing captured the page is always drawn in full
  ASSERT_TRUE(run_until([] { return capture_view().count == 4; }));
  // Rendered now, not by the renderer between a paint and the fresh paint it is compared with.
  screen_drain();
  fill_varied_lines(200);
  const auto painted_as_fresh = [&](const char* step) {
    SCOPED_TRACE(step);
    screen.repaint = 0;  // as the timer leaves it when it asks for the paint: no full repaint asked for
    view->repaint();
    const QImage shown = shown_at(view);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown.convertToFormat(QImage::Format_RGB32) == fresh_paint(page));
    EXPECT_TRUE(shown_at(bar()).convertToFormat(QImage::Format_RGB32) ==
                bar()->grab().toImage().convertToFormat(QImage::Format_RGB32));
  };
  painted_as_fresh("following");
  scroll_by_key(kKeyHome);
  for (int i = 0; i < 3; ++i) scroll_by_key(kKeyDown);
  painted_as_fresh("held back");
  fill_varied_lines(5);
  painted_as_fresh("left as it was");
  EXPECT_TRUE(paint().convertToFormat(QImage::Format_RGB32) == fresh_paint(page)) << "painted elsewhere";
  fill_varied_lines(5);
  painted_as_fresh("left as it was after a paint elsewhere");
  scroll_by_key(kKeyDown);
  screen.repaint = 0;
  view->repaint(QRect(0, kStatusStripHeight, 60, 30));
  fill_varied_lines(5);
  EXPECT_TRUE(paint().convertToFormat(QImage::Format_RGB32) == fresh_paint(page))
      << "painted elsewhere after a paint of part of it";
  painted_as_fresh("left as it was after a paint of part of it");
  window_->resize(window_->width() + 40, window_->height());
  ASSERT_TRUE(run_until([&] { return shown_at(view).size() == view->size(); }));
  fill_varied_lines(5);
  painted_as_fresh("left as it was after the window was made wider");
}

// [SECTION] settings dialog

// Opens "Ustawienia" from the menu bar; `script` acts in the dialog and ends it.
void run_settings_dialog(MainWindow* window, const std::function<void(QDialog*)>& script) {
  const ModalDialogScript driver(script);
  window->menuBar()->actions().at(0)->trigger();
}

QLineEdit* edit(QDialog* dialog, int32_t id) { return dialog->findChild<QLineEdit*>(QString::number(id)); }
QComboBox* combo(QDialog* dialog, int32_t id) { return dialog->findChild<QComboBox*>(QString::number(id)); }

TEST_F(MainWindowTest, SettingsDialogTypedAndConfirmedIsSavedAndAppliedToBothChannels) {
  start();
  PtyPair kasa2 = pty_pair_open();
  PtyPair komp2 = pty_pair_open();
  ASSERT_GE(kasa2.master, 0);
  ASSERT_GE(komp2.master, 0);
  run_settings_dialog(window_, [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ustawienia"));
    EXPECT_EQ(combo(dialog, SettingsPort1Name)->currentText().toStdString(), kasa_.path);
    EXPECT_EQ(edit(dialog, SettingsBaud)->text(), QStringLiteral("9600"));
    // The Port1 name has the focus, selected: typing replaces it; Tab goes on to Port2, then the speed.
    EXPECT_EQ(QApplication::focusWidget(), combo(dialog, SettingsPort1Name));
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(kasa2.path));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), combo(dialog, SettingsPort2Name));
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(komp2.path));
    QTest::keyClick(dialog, Qt::Key_S, Qt::AltModifier);  // "&Speed:"
    EXPECT_EQ(QApplication::focusWidget(), edit(dialog, SettingsBaud));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("19200"));
    // "&Tryb ASCII" and "Napisy &komp/kasa" by their mnemonics.
    QTest::keyClick(dialog, Qt::Key_T, Qt::AltModifier);
    QTest::keyClick(dialog, Qt::Key_K, Qt::AltModifier);
    auto* ascii = dialog->findChild<QAbstractButton*>(QString::number(SettingsAsciiMode));
    auto* labels = dialog->findChild<QAbstractButton*>(QString::number(SettingsShowLabels));
    EXPECT_TRUE(ascii->isChecked() && labels->isChecked()) << "a mnemonic checks its box as the key goes down";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });

  // setup.dat byte for byte: the typed values, the rest as stored, the window's frame.
  Settings expected = stored_;
  std::memset(expected.port1_name, 0, kSettingsNameSize);
  std::memset(expected.port2_name, 0, kSettingsNameSize);
  std::strcpy(expected.port1_name, kasa2.path.c_str());
  std::strcpy(expected.port2_name, komp2.path.c_str());
  expected.baud = 19200;
  expected.ascii_mode = 1;
  expected.show_labels = 1;
  WindowRect frame;
  ASSERT_TRUE(ui_services.window_rect(&frame));
  expected.window_x = frame.left;
  expected.window_y = frame.top;
  expected.window_width = frame.right - frame.left;
  expected.window_height = frame.bottom - frame.top;
  uint8_t image[kSettingsFileSize];
  settings_to_image(expected, image);
  EXPECT_EQ(read_file_bytes("setup.dat"), std::string(reinterpret_cast<char*>(image), sizeof image));

  // Both channels capture from the new lines, none from the old ones; the title names the new ones.
  send_from_far_end(kasa_, "x");
  send_from_far_end(komp_, "y");
  send_from_far_end(kasa2, "K");
  send_from_far_end(komp2, "C");
  EXPECT_TRUE(run_until([] { return records_of(KasaByte) == "K" && records_of(KompByte) == "C"; }));
  EXPECT_EQ(window_->windowTitle().toStdString(), kasa2.path + " " + komp2.path + " 19200 8N1");
  window_->close();
  pty_pair_close(kasa2);
  pty_pair_close(komp2);
}

TEST_F(MainWindowTest, SettingsDialogPortFieldsListThePortsPresentAndTakeAChosenOnesName) {
  start();
  PtyPair third = pty_pair_open();
  ASSERT_GE(third.master, 0);
  std::filesystem::create_symlink(third.path, "COM7");
  run_settings_dialog(window_, [&](QDialog* dialog) {
    QComboBox* port1 = combo(dialog, SettingsPort1Name);
    QComboBox* port2 = combo(dialog, SettingsPort2Name);
    const int at = port1->findData(QStringLiteral("COM7"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(port1->itemText(at).toStdString(), "COM7 -> " + third.path);
    EXPECT_GE(port2->findData(QStringLiteral("COM7")), 0);
    EXPECT_EQ(port1->currentText().toStdString(), kasa_.path) << "the field shows the stored name";
    // Port1 chosen from its list with the arrow keys: the field takes the entry's name, not what the list shows.
    ASSERT_EQ(QApplication::focusWidget(), port1);
    for (int i = 0; i <= at; ++i) QTest::keyClick(port1, Qt::Key_Down);
    EXPECT_EQ(port1->currentText().toStdString(), "COM7");
    // Port2 typed over, the start of a listed one's text among it: nothing completes it to an entry.
    QTest::keyClick(port1, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), port2);
    QTest::keyClicks(port2, QStringLiteral("COM"));
    EXPECT_EQ(port2->currentText().toStdString(), "COM");
    QTest::keyClick(port2, Qt::Key_Backspace);
    QTest::keyClick(port2, Qt::Key_Backspace);
    QTest::keyClick(port2, Qt::Key_Backspace);
    QTest::keyClicks(port2, QString::fromStdString(komp_.path));
    // Return in a port field confirms the dialog.
    QTest::keyClick(port2, Qt::Key_Return);
    EXPECT_EQ(port1->count(), port2->count()) << "a typed name is added to no list";
  });
  EXPECT_STREQ(settings.port1_name, "COM7");
  EXPECT_EQ(std::string(settings.port2_name), komp_.path);
  send_from_far_end(third, "K");
  send_from_far_end(komp_, "C");
  EXPECT_TRUE(run_until([] { return records_of(KasaByte) == "K" && records_of(KompByte) == "C"; }));
  window_->close();
  pty_pair_close(third);
}

// A port name setup.dat cannot hold keeps the dialog open at OK: the field has the focus, the reason shows
// at it, and nothing is saved until the name is one that fits.
TEST_F(MainWindowTest, SettingsDialogRefusesANameTooLongAtItsField) {
  start();
  const std::string before = read_file_bytes("setup.dat");
  run_settings_dialog(window_, [&](QDialog* dialog) {
    QComboBox* port1 = combo(dialog, SettingsPort1Name);
    port1->setEditText(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    dialog->findChild<QPushButton*>(QString::number(kDialogOk))->click();
    EXPECT_TRUE(dialog->isVisible()) << "the dialog closed on a name setup.dat cannot hold";
    EXPECT_EQ(QApplication::focusWidget(), port1);
    EXPECT_TRUE(port1->toolTip().startsWith(QStringLiteral("Nazwa dluzsza niz 19 znakow")))
        << port1->toolTip().toStdString();
    EXPECT_EQ(read_file_bytes("setup.dat"), before);
    port1->setEditText(QString::fromStdString(kasa_.path));
    dialog->findChild<QPushButton*>(QString::number(kDialogOk))->click();
  });
  EXPECT_EQ(std::string(settings.port1_name), kasa_.path);
  window_->close();
}

TEST_F(MainWindowTest, SettingsDialogCancelledAppliesNothing) {
  start();
  const std::string file = read_file_bytes("setup.dat");
  const SerialHandle port1 = Port1.handle.load();
  const QString title = window_->windowTitle();
  const int32_t lines = current();
  for (const char* way : {"Escape", "Anuluj"}) {
    SCOPED_TRACE(way);
    run_settings_dialog(window_, [way](QDialog* dialog) {
      // Tab walks the table's tab stops in the table's order, round to the first.
      std::vector<QWidget*> stops;
      for (const DialogControl& c : kSettingsDialogControls) {
        if (c.flags & DialogTabStop) stops.push_back(dialog->findChild<QWidget*>(QString::number(c.id)));
      }
      stops.push_back(stops.front());
      for (QWidget* stop : stops) {
        EXPECT_EQ(QApplication::focusWidget(), stop) << stop->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/dev/null"));
      QTest::keyClick(dialog, Qt::Key_T, Qt::AltModifier);
      auto* ascii = dialog->findChild<QAbstractButton*>(QString::number(SettingsAsciiMode));
      EXPECT_TRUE(QTest::qWaitFor([ascii] { return ascii->isChecked() && !ascii->isDown(); }));
      if (std::strcmp(way, "Escape") == 0) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::number(kDialogCancel)), Qt::LeftButton);
      }
    });
    EXPECT_EQ(read_file_bytes("setup.dat"), file);
    EXPECT_EQ(Port1.handle.load(), port1);
    EXPECT_EQ(window_->windowTitle(), title);
    EXPECT_EQ(current(), lines) << "no channel closed or opened";
  }
  send_from_far_end(kasa_, "K");
  EXPECT_TRUE(run_until([] { return records_of(KasaByte) == "K"; }));
}

TEST_F(MainWindowTest, WindowClosedWhileTheSettingsDialogIsOpenEndsTheDialogThenCloses) {
  start();
  capture_append(0x41, KlawByte);  // something to list
  run_settings_dialog(window_, [this](QDialog*) {
    std::filesystem::remove("setup.dat");
    window_->close();  // as SIGTERM does
  });
  EXPECT_TRUE(run_until([&] { return window_.isNull(); }));
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
  EXPECT_TRUE(std::filesystem::exists("FALDOVA.log"));
}

// [SECTION] file sending and the replay

// The one visible top-level widget of type T, once the window thread has shown it; null when none came.
template <typename T>
T* shown_dialog() {
  T* found = nullptr;
  run_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<T*>(w); d != nullptr && d->isVisible()) found = d;
    }
    return found != nullptr;
  });
  return found;
}

// Answers the open-file dialog with `path` as an operator types it.
void choose_file(QFileDialog* dialog, const std::filesystem::path& path) {
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path.string()));
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_FALSE(dialog->isVisible());
}

// "&Symulacja" from the menu: the simulation dialog runs modally, and `answer` acts in it as the operator
// does before the command goes on.
void simulation_command(MainWindow* window, const std::function<void(QDialog*)>& answer) {
  const ModalDialogScript driver([answer](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Dialog");
    answer(dialog);
  });
  window->menuBar()->actions()[5]->trigger();
}

QRadioButton* radio(QDialog* dialog, int32_t id) { return dialog->findChild<QRadioButton*>(QString::number(id)); }
QPushButton* button(QDialog* dialog, int32_t id) { return dialog->findChild<QPushButton*>(QString::number(id)); }

bool workers_ended() {
  std::lock_guard<std::mutex> hold(inject_workers.lock);
  for (const auto& worker : inject_workers.running) {
    if (worker->ended.load() == 0) return false;
  }
  return true;
}

TEST_F(MainWindowTest, FileSendingAsksForAFileAndTellsWhatWasSent) {
  stored_.keys_to_port1 = stored_.keys_to_port2 = 1;
  const std::string bytes = std::string("AT\r\n\0\x1a", 6);
  std::filesystem::create_directory("elsewhere");
  write_file_bytes("elsewhere/commands", bytes);  // a name without a dot: every file is offered
  start();
  window_->menuBar()->actions()[3]->trigger();
  QFileDialog* dialog = shown_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList({"Wszystkie pliki (*)", "Pliki TXT (*.TXT)"}));
  EXPECT_EQ(dialog->selectedNameFilter(), "Wszystkie pliki (*)");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->parentWidget(), window_.data());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Qt's own texts in Polish beside the program's.
  EXPECT_EQ(dialog->findChild<QLabel*>("lookInLabel")->text(), "Szukaj w:");
  EXPECT_EQ(dialog->findChild<QLabel*>("fileNameLabel")->text(), "Nazwa &pliku:");
  auto* answers = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(answers->button(QDialogButtonBox::Open)->text(), QString::fromUtf8("&Otw\u00f3rz"));
  EXPECT_EQ(answers->button(QDialogButtonBox::Cancel)->text(), "Anuluj");
  choose_file(dialog, folder_ / "elsewhere/commands");

  EXPECT_EQ(read_at_far_end(kasa_, bytes.size()), bytes);
  EXPECT_EQ(read_at_far_end(komp_, bytes.size()), bytes);
  QMessageBox* box = shown_dialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Wyslano 6 bajtow");
  EXPECT_EQ(box->windowTitle(), "Uwaga");
  EXPECT_EQ(box->parentWidget(), window_.data());
  // The worker waits for the box on its own thread: the window goes on meanwhile.
  send_from_far_end(kasa_, "OK");
  ASSERT_TRUE(run_until([] { return capture_view().count == 2; }));
  EXPECT_FALSE(workers_ended());
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(run_until(workers_ended));
}

// The close releases a worker still waiting for the operator: in its file dialog, or in its final box.
TEST_F(MainWindowTest, CloseReleasesAWorkerInItsDialogOrBox) {
  stored_.local_echo = 1;
  write_file_bytes("one", "1");
  for (bool in_box : {false, true}) {
    SCOPED_TRACE(in_box ? "in its final box" : "in its file dialog");
    start();
    window_->menuBar()->actions()[3]->trigger();
    QPointer<QDialog> waiting = shown_dialog<QFileDialog>();
    ASSERT_FALSE(waiting.isNull());
    if (in_box) {
      choose_file(static_cast<QFileDialog*>(waiting.data()), folder_ / "one");
      waiting = shown_dialog<QMessageBox>();
      ASSERT_FALSE(waiting.isNull());
    }
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    EXPECT_TRUE(waiting.isNull() || !waiting->isVisible());
    EXPECT_TRUE(inject_workers.running.empty());
    EXPECT_EQ(read_file_bytes("FALDOVA.log").find("Klawiatura:") != std::string::npos, in_box);
  }
}

// A replay that waits for answers that never come: the window still closes, and the listing is written.
TEST_F(MainWindowTest, CloseDuringAReplayThatWaitsForever) {
  stored_.local_echo = 1;
  stored_.keys_to_port1 = 1;
  stored_.sim_expect_section = 1;
  write_file_bytes("SERIAL.001", "Komputer:\r\n41 42 \r\nKasa:\r\n4F 4B \r\nKomputer:\r\n43 \r\n");
  start();
  simulation_command(window_, [](QDialog* d) { button(d, kDialogOk)->click(); });
  QFileDialog* dialog = shown_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList({"Wszystkie pliki (*)", "Pliki SERIAL (SERIAL.*)"}));
  choose_file(dialog, folder_ / "SERIAL.001");
  EXPECT_EQ(read_at_far_end(kasa_, 2), "AB");

  window_->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  const std::string listing = read_file_bytes("FALDOVA.log");
  EXPECT_NE(listing.find("Klawiatura:\r\n41 42 "), std::string::npos) << listing;
  EXPECT_EQ(pty_read_byte(kasa_, std::chrono::milliseconds(0)), -1);
}

// The simulation dialog shows the stored sections and stores the chosen ones on OK only; the replay asks for
// its file after OK and after Cancel alike.
TEST_F(MainWindowTest, SimulationDialogChoosesTheSections) {
  stored_.sim_send_section = 1;
  stored_.sim_expect_section = 2;  // Klaw
  start();
  simulation_command(window_, [](QDialog* d) {
    EXPECT_TRUE(d->isModal());
    EXPECT_EQ(radio(d, SimulationSendKomp)->text(), QString::fromUtf8("&Wysy\u0142aj bajty dla sekcji \"Komp\""));
    EXPECT_EQ(radio(d, SimulationExpectKasa)->text(), QString::fromUtf8("O&czekuj bajt\u00f3w dla sekcji \"Kasa\""));
    EXPECT_EQ(button(d, kDialogCancel)->text(), "Cancel");
    EXPECT_TRUE(radio(d, SimulationSendKasa)->isChecked());
    EXPECT_TRUE(radio(d, SimulationExpectKlaw)->isChecked());
    radio(d, SimulationSendKomp)->click();
    radio(d, SimulationExpectKasa)->click();
    button(d, kDialogOk)->click();
  });
  settings_load();
  EXPECT_EQ(settings.sim_send_section, 0);
  EXPECT_EQ(settings.sim_expect_section, 1);
  QFileDialog* files = shown_dialog<QFileDialog>();
  ASSERT_NE(files, nullptr);
  files->reject();  // the replay ends without a word
  ASSERT_TRUE(run_until(workers_ended));

  simulation_command(window_, [](QDialog* d) {
    EXPECT_TRUE(radio(d, SimulationSendKomp)->isChecked());
    EXPECT_TRUE(radio(d, SimulationExpectKasa)->isChecked());
    radio(d, SimulationSendKlaw)->click();
    button(d, kDialogCancel)->click();
  });
  settings_load();
  EXPECT_EQ(settings.sim_send_section, 0);
  EXPECT_EQ(settings.sim_expect_section, 1);
  files = shown_dialog<QFileDialog>();
  ASSERT_NE(files, nullptr);
  files->reject();
  ASSERT_TRUE(run_until(workers_ended));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// Mnemonics and Return typed with no pause between them: each mnemonic selects its button as its key goes
// down, and Return saves the new choice.
TEST_F(MainWindowTest, SimulationDialogMnemonicsSelectAtOnce) {
  stored_.sim_send_section = 1;
  stored_.sim_expect_section = 2;
  start();
  simulation_command(window_, [](QDialog* d) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::AltModifier);  // "&Wysylaj ... Komp"
    EXPECT_EQ(QApplication::focusWidget(), radio(d, SimulationSendKomp));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);  // "O&czekuj ... Kasa"
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  settings_load();
  EXPECT_EQ(settings.sim_send_section, 0);
  EXPECT_EQ(settings.sim_expect_section, 1);
  QFileDialog* files = shown_dialog<QFileDialog>();
  ASSERT_NE(files, nullptr);
  files->reject();
  ASSERT_TRUE(run_until(workers_ended));
}

// The window closed (or SIGTERM) while the simulation dialog is open: the dialog ends, the window closes and
// no replay is left behind.
TEST_F(MainWindowTest, CloseWhileTheSimulationDialogIsOpen) {
  start();
  capture_append(0x41, KlawByte);  // something to list
  simulation_command(window_, [this](QDialog*) { window_->close(); });
  ASSERT_TRUE(run_until([&] { return window_.isNull(); }));
  EXPECT_TRUE(inject_workers.running.empty());
  EXPECT_TRUE(std::filesystem::exists("FALDOVA.log"));
}

// Started in a folder another program holds: a box says so, and the program ends without a window, with
// nothing in the folder touched.
TEST_F(MainWindowTest, FolderHeldByAnotherProgramIsRefusedWithABox) {
  write_stored_settings();
  const std::string setup = read_file_bytes("setup.dat");
  FileHandle other;
  ASSERT_EQ(folder_lock("kasamon.lock", &other), FolderLock::Taken);
  QString said;
  QTimer::singleShot(0, [&said] {
    if (QMessageBox* box = shown_dialog<QMessageBox>()) {
      said = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  EXPECT_EQ(front_end_start(), nullptr);
  folder_unlock(other);
  EXPECT_TRUE(said.startsWith("Folder ")) << said.toStdString();
  EXPECT_TRUE(said.contains("jest uzywany przez inny kasamon")) << said.toStdString();
  EXPECT_EQ(read_file_bytes("setup.dat"), setup);
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_NE(entry.path().extension(), ".jrn") << "no journal";
  }
}

}  // namespace
