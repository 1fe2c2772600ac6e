// The main window on Qt: one top-level window with the six-command menu bar, the page with its vertical
// scroll bar, and the timer, which paints the page at most 20 times a second. It turns Qt's events into the
// app's handlers; the UiServices table it serves the core with is front_end.cpp's. Lives on the window
// thread; the services may be called from any thread.
#pragma once

#include <QAbstractScrollArea>
#include <QMainWindow>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QTimer>

#include <cstdint>

#include "ui/qt/page_image.h"

// The page's scroll bar, repainted only when a setting changes how it looks. Rendering moves the range and
// the position with nearly every line, so while the page follows a long buffer the bar would be repainted
// every frame for a thumb that stays where it is (the style's gradients, which Qt fills on several threads).
class PageScrollBar : public QScrollBar {
 public:
  explicit PageScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}
  // Shows the range 0..range_max and the position, repainting once if they change how the bar looks.
  void show_setting(int32_t position, int32_t range_max);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the style draws from the settings: the places of the thumb and of the areas beside it, and whether
  // the position is at an end (where a style may grey an arrow out).
  struct Look {
    QRect slider, sub_page, add_page;
    bool at_minimum = false, at_maximum = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  Look shown_;             // as last painted or asked to be
  bool settling_ = false;  // inside show_setting
};

// The client area: the page and the status strip, drawn by the core's paint into the page's own image,
// which keeps what was drawn from one paint to the next, and copied from it to the window.
class PageArea : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit PageArea(QWidget* parent);
  PageScrollBar* bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // left to the main window
  void scrollContentsBy(int dx, int dy) override;  // the view moves only by the core's top line
  bool focusNextPrevChild(bool next) override;     // Tab is a character, not a focus move

 private:
  PageScrollBar* bar_;
  PageImage image_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;
  PageArea* page() const { return page_; }
  // Starts the timer.
  void start_timer();
  // Whether the timer ticks: it stops while nothing is asked of the window, and starts again when something is.
  bool ticking() const { return timer_.isActive(); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void on_tick();
  void on_bar_action(int action);
  void remember_frame();

  PageArea* page_;
  QTimer timer_;
  int ticks_since_paint_ = 0;  // ticks since the last one that asked for a paint
  // The frame size asked for by the settings, kept until the window system tells the frame's extent.
  QSize frame_size_wanted_;
};

// Start-up as the program runs it: the services installed, the app started (settings, clock, both ports),
// the window made from the settings and shown, the timer started. Needs a QApplication. Null, after a box
// that says so, when another program holds the folder.
MainWindow* front_end_start();
