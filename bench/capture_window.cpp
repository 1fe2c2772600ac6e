#include "capture_window.h"

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture_load.h"
#include "config/settings.h"
#include "services/ui_services.h"
#include "ui/qt/main_window.h"

namespace {

std::atomic<int64_t> paints{0};  // the page's paint events so far; counted on the window thread

int64_t paint_count() { return paints.load(std::memory_order_relaxed); }

// Counts the paint events of the object it watches and lets them through.
class PaintCounter : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) paints.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
};

// The window's own message box entry, which the bench's entry calls after counting.
void (*window_message_box)(const char*, const char*, bool, bool) = nullptr;

void count_and_show_message(const char* text, const char* caption, bool owned, bool wait) {
  capture_load_count_message(text, caption, owned, wait);
  window_message_box(text, caption, owned, wait);
}

// setup.dat with the load's settings and the two lines of `run` as Port1 and Port2.
bool write_setup(const LinesimRun& run) {
  if (run.devices.size() != 2) return false;
  Settings stored;
  capture_load_settings(stored);
  std::snprintf(stored.port1_name, sizeof stored.port1_name, "%s", run.devices[0].c_str());
  std::snprintf(stored.port2_name, sizeof stored.port2_name, "%s", run.devices[1].c_str());
  uint8_t image[kSettingsFileSize];
  settings_to_image(stored, image);
  FILE* file = std::fopen("setup.dat", "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image, 1, sizeof image, file) == sizeof image;
  return std::fclose(file) == 0 && written;
}

// Qt's messages less the offscreen platform's note that it has no window manager to tell size hints to,
// which it repeats all through a run.
void quiet_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int capture_window_run(int argc, char** argv, const std::function<void(int64_t (*)())>& load) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || platform[0] == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char folder[] = "/tmp/kasamon-bench-window-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    std::printf("no folder to run in\n");
    return 1;
  }

  LinesimRun start_lines;
  if (!linesim_begin(&start_lines, "--count 2 --rate 1000 --duration 0 --wait-open") || !write_setup(start_lines)) {
    std::printf("linesim did not start, or setup.dat was not written\n");
    if (start_lines.out != nullptr) pclose(start_lines.out);
    std::filesystem::remove_all(folder);
    return 1;
  }
  qInstallMessageHandler(quiet_messages);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow* window = front_end_start();
  QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
  PaintCounter counter;
  window->page()->viewport()->installEventFilter(&counter);
  channels_close();
  linesim_end(&start_lines);

  UiServices table = ui_services;
  window_message_box = table.message_box;
  table.message_box = count_and_show_message;
  ui_services_install(table);

  std::thread load_thread([&load, window] {
    load(paint_count);
    QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
  });
  application.exec();
  load_thread.join();
  if (chdir("/") == 0) std::filesystem::remove_all(folder);
  return 0;
}
