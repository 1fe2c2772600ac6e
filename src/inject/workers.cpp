// The worker threads of file sending and the replay, and key_inject, the path their bytes take.

#include "capture/capture.h"
#include "config/settings.h"
#include "inject/inject.h"
#include "platform/thread_start.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "services/ui_services.h"

InjectWorkers inject_workers;

void inject_init() { inject_workers.stop.store(0, std::memory_order_release); }

bool inject_start(void (*body)()) {
  std::lock_guard<std::mutex> hold(inject_workers.lock);
  if (inject_stopping()) return false;
  // Workers that have ended are joined here, so the list holds only the ones still running.
  auto& running = inject_workers.running;
  for (auto it = running.begin(); it != running.end();) {
    if ((*it)->ended.load(std::memory_order_acquire) != 0) {
      (*it)->thread.join();
      it = running.erase(it);
    } else {
      ++it;
    }
  }
  auto worker = std::make_unique<InjectWorker>();
  InjectWorker* self = worker.get();
  const auto run = [self, body] {
    body();
    self->ended.store(1, std::memory_order_release);
  };
  if (!thread_start(worker->thread, run)) return false;  // no thread could be started: the command does nothing
  running.push_back(std::move(worker));
  return true;
}

void inject_stop() {
  inject_workers.stop.store(1, std::memory_order_release);
  capture_wake_received_waiters();  // a replay waiting for received bytes
  ui_services.release_waits();
  std::vector<std::unique_ptr<InjectWorker>> stopping;
  {
    std::lock_guard<std::mutex> hold(inject_workers.lock);
    stopping.swap(inject_workers.running);
  }
  // Each leaves at its next byte or from its wait; a byte being sent takes at most the ports' write
  // time-outs.
  for (auto& worker : stopping) worker->thread.join();
}

bool key_inject(uint8_t value) {
  if (settings.local_echo != 0) capture_append(value, KlawByte);
  const bool port1 = channel_send_byte(Port1, value);
  const bool port2 = channel_send_byte(Port2, value);
  screen_render_pending();
  return port1 || port2;
}
