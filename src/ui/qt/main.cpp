// kasamon: the two-port serial line monitor. Without arguments it is the window, configured by setup.dat in
// the current folder; its options (the analysis of a listing, --help) run before the toolkit starts.
#include <QApplication>
#include <QSocketNotifier>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#include "platform/stop_signals.h"
#include "ui/app.h"
#include "ui/console/command_line.h"
#include "ui/qt/main_window.h"

namespace {

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

QtMessageHandler qt_default_handler = nullptr;

// Qt ends the process with a fatal message when the window system cannot be reached; say so plainly and
// leave with a failure status instead of aborting. Other messages go out as Qt prints them.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    qt_default_handler(type, context, message);
    return;
  }
  std::fprintf(stderr, "kasamon: %s\nkasamon: cannot open the window\n", message.toLocal8Bit().constData());
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = command_line_run(argc, argv);
  if (status != kCommandLineWindow) return status;
  // The window system the toolkit would use; without one there is no window to open.
  if (!has_value("QT_QPA_PLATFORM") && !has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "kasamon: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    return 2;
  }
  qt_default_handler = qInstallMessageHandler(on_qt_message);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // SIGINT, SIGTERM and SIGHUP close the window as its close box does, so the capture is kept; nobody may be
  // there to answer the close's boxes, so it waits for none.
  const intptr_t stop_fd = stop_signals_watch();
  MainWindow* window = front_end_start();
  if (window == nullptr) return 1;
  QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
  if (stop_fd >= 0) {
    auto* stop = new QSocketNotifier(static_cast<qintptr>(stop_fd), QSocketNotifier::Read, &application);
    QObject::connect(stop, &QSocketNotifier::activated, window, [window] {
      stop_signals_drain();
      app_state.unattended.store(1);
      window->close();
    });
  }
  return application.exec();
}
