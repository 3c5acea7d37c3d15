// A real DNS server for tests: dnsmasq in the foreground, answering only from
// the records it is given (no upstream, no hosts file, no configuration
// file), authoritative for the names below "test" (an unknown one is
// NXDOMAIN). Stopped when the object goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/child_process.h"

namespace varu::testing {

class FakeDns {
 public:
  // `records` are dnsmasq options ("--srv-host=...", "--host-record=...",
  // "--address=/name/ip"). Listens on `address` at `port` (0: a free one).
  explicit FakeDns(std::vector<std::string> records, std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeDns();
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;

  // False when dnsmasq didn't start or never answered.
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:port", the server list form c-ares takes.
  std::string servers() const;
  // What dnsmasq wrote (its query log included).
  std::string log() const;

 private:
  void start(const std::vector<std::string>& records, std::uint16_t port);
  void stop();

  std::string address_;
  std::uint16_t port_ = 0;
  std::optional<core::ChildProcess> child_;  // dnsmasq while it runs
  std::string log_path_;
  bool ready_ = false;
};

}  // namespace varu::testing
