// Drives a modal dialog from inside its own event loop: arm the script, then open the dialog (which returns
// only when the dialog has ended). The script runs once the dialog shows, is active and has given the focus
// to its first control; a script that leaves the dialog open is a failure, and the dialog is cancelled so
// that the test goes on.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

class ModalDialogScript {
 public:
  explicit ModalDialogScript(std::function<void(QDialog*)> script) : script_(std::move(script)) {
    poll_.setInterval(1);
    QObject::connect(&poll_, &QTimer::timeout, [this] { take_turn(); });
    poll_.start();
  }
  ~ModalDialogScript() { EXPECT_TRUE(ran_) << "no dialog showed"; }
  bool ran() const { return ran_; }

 private:
  void take_turn() {
    auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (ran_ || shown == nullptr || !shown->isVisible()) return;
    ran_ = true;
    poll_.stop();
    EXPECT_TRUE(QTest::qWaitFor([shown] {
      return QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == shown;
    }));
    const QPointer<QDialog> guard = shown;
    script_(shown);
    if (!guard.isNull() && QApplication::activeModalWidget() == guard) {
      ADD_FAILURE() << "the dialog did not end";
      guard->reject();
    }
  }

  std::function<void(QDialog*)> script_;
  QTimer poll_;
  bool ran_ = false;
};
