// The UDP control server from a client on loopback: the round trip of ESC TEST CR to its reply, and the data
// bytes a second that reach pty lines through the server. Figures only.
//
// Usage: bench_udp [requests, default 10000] [data bytes, default 2000000]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "remote/udp_server.h"
#include "serial/channel.h"
#include "support/pty_pair.h"
#include "support/udp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

uint16_t server_port() { return static_cast<uint16_t>(settings.udp_port); }

// Sends each request only after the previous one was answered or its one-second wait ran out, so
// requests never overlap. An unanswered request leaves no sample: it is counted in `lost`, and the
// percentiles describe answered requests alone.
void round_trip(const UdpClient& client, int requests) {
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(requests));
  std::string reply;
  int lost = 0;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    // The hex escape ends at T, which is no hexadecimal digit, so the string is ESC, TEST, CR.
    udp_client_send(client, server_port(), "\x1bTEST\r");
    if (!udp_client_receive(client, &reply, std::chrono::milliseconds(1000))) {
      ++lost;
      continue;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) {
    std::printf("round trip: no reply\n");
    return;
  }
  // Picks a sample by rank without interpolating: with 10,000 replies the median is index 5000.
  // The clamp keeps the index inside the vector, which the check above has shown not to be empty.
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  std::printf("round trip ESC TEST CR -> reply, %d requests: median %.1f us, 99th percentile %.1f us, "
              "largest %.1f us, unanswered %d\n",
              requests, at(0.5), at(0.99), micros.back(), lost);
}

// Sends `total` data bytes in datagrams of 1,024, keeping at most 64 KB in flight (a datagram the server's
// socket cannot hold would be lost), and reads them off the far end of each line.
void data_rate(const UdpClient& client, const std::vector<PtyPair*>& lines, size_t total) {
  // Atomics cannot be moved, so the vector gets its final size here and must not grow.
  std::vector<std::atomic<size_t>> received(lines.size());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (size_t k = 0; k < lines.size(); ++k) {
    // `k` is captured by value because the loop goes on changing it. Everything else is shared by
    // reference and stays alive until the joins below.
    readers.emplace_back([&, k] {
      uint8_t buffer[65536];
      while (!done.load() && received[k].load() < total) {
        const ssize_t n = read(lines[k]->master, buffer, sizeof buffer);
        // A read that gives nothing or fails is tried again after a short sleep; only `total` or
        // `done` ends a reader.
        if (n > 0) received[k].fetch_add(static_cast<size_t>(n));
        else usleep(100);
      }
    });
  }
  const std::string datagram(kUdpDatagramMax, 'd');
  const auto slowest = [&] {
    // Starting from `total` caps the result there, even if a reader's last read overshoots.
    size_t least = total;
    for (auto& r : received) least = std::min(least, r.load());
    return least;
  };
  const auto start = Clock::now();
  size_t sent = 0;
  while (sent < total) {
    // Progress is measured at the far end of the slowest line, so bytes still inside the server or
    // a pty count as in flight too.
    if (sent - slowest() > 65536) {
      std::this_thread::yield();
      continue;
    }
    // The last datagram may be shorter: 2,000,000 bytes make 1,953 full ones and one of 128.
    const size_t n = std::min(datagram.size(), total - sent);
    udp_client_send(client, server_port(), datagram.substr(0, n));
    sent += n;
  }
  // Bytes lost on the way would never arrive, so this wait is bounded.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (slowest() < total && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Must be set before the joins, or a reader short of `total` would keep looping.
  done = true;
  for (std::thread& t : readers) t.join();
  std::printf("data bytes through the server to %zu pty line%s: %zu bytes, %zu reached the slowest line, "
              "%.0f bytes/s\n",
              lines.size(), lines.size() == 1 ? "" : "s", total, slowest(), static_cast<double>(slowest()) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000000;
  udp_core_start();
  PtyPair kasa = pty_pair_open();
  PtyPair komp = pty_pair_open();
  UdpClient client = udp_client_open();
  if (kasa.master < 0 || komp.master < 0 || client.fd < 0 || settings.udp_port == 0) {
    std::printf("no pty lines or no client socket\n");
    return 1;
  }
  if (!udp_server_start_listening()) {
    std::printf("the server did not start\n");
    return 1;
  }
  char kasa_name[64];
  char komp_name[64];
  std::snprintf(kasa_name, sizeof kasa_name, "%s", kasa.path.c_str());
  std::snprintf(komp_name, sizeof komp_name, "%s", komp.path.c_str());
  // Only the first line is open for the round trips and the first rate; the second opens
  // afterwards, so the two rates compare one line with two.
  channel_open(Port1, kasa_name, 115200, 8, 'N', 1);
  round_trip(client, requests);
  data_rate(client, {&kasa}, bytes);
  channel_open(Port2, komp_name, 115200, 8, 'N', 1);
  // Each line is expected to carry all of `bytes`, so the printed rate is per line, not the sum of
  // both.
  data_rate(client, {&kasa, &komp}, bytes);
  udp_server_stop();
  channel_close(Port1);
  channel_close(Port2);
  udp_client_close(client);
  pty_pair_close(kasa);
  pty_pair_close(komp);
  return 0;
}
