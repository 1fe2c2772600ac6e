// The Qt front-end's services to the core, the requests other threads queue for the window thread, and the
// program's start-up.
#include "ui/qt/front_end.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QThreadPool>

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "services/ui_requests.h"
#include "ui/app.h"
#include "ui/qt/cp1250.h"
#include "ui/qt/dialog_builder.h"

// [SECTION] services

QtFrontEnd qt_front_end;

void show_scroll_bar() {
  MainWindow* window = qt_front_end.window.load(std::memory_order_acquire);
  int32_t position = 0;
  int32_t range_max = 0;
  if (window == nullptr || !ui_take_scroll_bar(&position, &range_max)) return;
  PageScrollBar* bar = window->page()->bar();
  const QSignalBlocker quiet(bar);
  bar->show_setting(position, range_max);
}

namespace {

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

}  // namespace

void show_requests() {
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) show_request(request, id);
}

namespace {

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

// [SECTION] start-up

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
    std::fprintf(stderr, "kasamon: %s\n", app_state.refusal);
    show_message_box(cp1250_decode(app_state.refusal), QStringLiteral("Uwaga"), false, true);
    return nullptr;
  }
  const QString class_name = QString::fromLatin1(app_state.class_name);
  QGuiApplication::setApplicationName(class_name);
  QGuiApplication::setDesktopFileName(class_name);
  auto* window = new MainWindow();
  window->show();
  qt_front_end.window.store(window, std::memory_order_release);
  window->start_timer();
  return window;
}
