// The page with its scroll bar: the client area that shows the core's paint, and the bar repainted only when
// it looks different.
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "ui/app.h"
#include "ui/qt/front_end.h"
#include "ui/qt/main_window.h"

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
