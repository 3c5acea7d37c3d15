// Connection floods against a loopback server, for the tests that check that
// real calls are still answered beside them. A flood runs on one thread of
// its own and is bounded by a count of connections it opens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace varu::testing {

// A connection to 127.0.0.1:`port` whose connect gives up after `bound` (a
// full accept queue drops the handshake, which the system would retry for
// minutes); empty when it fails.
base::UniqueFd dial_loopback(std::uint16_t port, std::chrono::milliseconds bound);

// The CPU time of a clock (a thread's or the process's).
std::chrono::nanoseconds cpu_time(clockid_t clock);

class Flood {
 public:
  enum class Kind {
    // `clients` connections that each send a head's start, opened again as
    // soon as the server closes them.
    SlowHeads,
    // Connections that send nothing, opened one after another as fast as
    // the thread can, the last `clients` of them held.
    Opener,
    // `clients` connections that each send a whole head without a token
    // and then hold the socket without reading, for `kHeldFor`, then close
    // and come again.
    RefusedHeads,
    // `clients` connections that send nothing, opened again as soon as the
    // server closes them.
    Silent,
  };
  // How long a refused head holds its connection: longer than a server may
  // spend on a refusal's end.
  static constexpr std::chrono::milliseconds kHeldFor{600};

  Flood(std::uint16_t port, Kind kind, std::size_t clients, std::size_t max_opens,
        std::string head = "GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n");
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() { stop(); }

  // Connections opened so far.
  std::size_t opens() const { return opens_; }
  // Connections the server answered or closed (each counted once).
  std::size_t answered() const { return answered_; }
  // Ends the flood and closes its connections; its thread's CPU time.
  std::chrono::nanoseconds stop();

 private:
  bool more() const { return !stopping_ && opens_ < max_opens_; }
  base::UniqueFd open();
  void run();
  void run_opener();
  void run_held();

  std::uint16_t port_;
  Kind kind_;
  std::size_t clients_;
  std::size_t max_opens_;
  std::string head_;
  base::UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opens_{0};
  std::atomic<std::size_t> answered_{0};
  std::chrono::nanoseconds cpu_{0};
  std::thread thread_;
};

// `calls` real calls one after the other beside a flood, each made once the
// flood has opened more connections since the last one, each on a new
// connection: `request` sent whole, the answer read until `answered` holds
// on it or the server closes (bounded by `bound`). The calls answered; a
// call not answered is reported as a test failure with what came.
std::size_t calls_beside(const Flood& flood, std::uint16_t port, const std::string& request, std::size_t calls,
                         const std::function<bool(const std::string&)>& answered, std::chrono::milliseconds bound);

// Raises the soft descriptor limit to `files` when the hard one allows it;
// whether the process may now hold that many.
bool raise_file_limit(std::size_t files);

}  // namespace varu::testing
