// Minecraft SRV records: the one DNS resolver for them (c-ares, configured
// from the system's resolver configuration), the lookup of one name under a
// time limit, and the order in which SRV answers are tried (RFC 2782:
// priority, then a weighted random draw).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/wait.h"
#include "core/error.h"
#include "online/server_address.h"

namespace varu::online {

struct SrvTarget {
  std::string target;  // host name, trailing dots removed
  std::uint16_t port = 0;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  bool operator==(const SrvTarget&) const = default;
};

struct ConnectTarget {
  std::string host;
  std::uint16_t port = 0;
  bool from_srv = false;
  bool operator==(const ConnectTarget&) const = default;
};

struct SrvLookup {
  enum class Outcome {
    Answer,     // `targets` holds the records (possibly none)
    NoRecords,  // the name doesn't exist, or has no SRV record
    Failed,     // any other resolver error, in `error`
    TimedOut,   // the limit passed first
  };
  Outcome outcome = Outcome::NoRecords;
  std::vector<SrvTarget> targets;
  std::string error;
};

class SrvResolver {
 public:
  // A resolver configured from the system (/etc/resolv.conf). `servers`, in
  // c-ares' "host:port,host:port" form, replaces the configured name servers
  // (for tests against a local DNS server).
  static core::Result<std::shared_ptr<SrvResolver>> create(const std::optional<std::string>& servers = std::nullopt);
  ~SrvResolver();
  SrvResolver(const SrvResolver&) = delete;
  SrvResolver& operator=(const SrvResolver&) = delete;

  // Looks up the SRV records of `name` (absolute, ending in "."), waiting at
  // most until `limit`. Blocks the calling thread; safe from several threads
  // at once (each lookup runs on a copy of the configured channel).
  SrvLookup lookup(const std::string& name, core::async::Deadline limit) const;

 private:
  struct Channel;
  explicit SrvResolver(std::unique_ptr<Channel> channel);
  std::unique_ptr<Channel> channel_;
};

// The resolver from the system configuration, or null (with a warning in the
// log) when that can't be read: pings then go to the typed host directly.
std::shared_ptr<SrvResolver> build_srv_resolver();

// "_minecraft._tcp.{host without trailing dots}."
std::string srv_query_name(std::string_view host);

// The targets to try in order: the answers without empty or "." targets,
// lowest priority first, weighted-random within a priority; the address
// itself (from_srv false) when no answer is left. Never empty.
std::vector<ConnectTarget> order_srv_targets(const ServerAddress& address, std::vector<SrvTarget> answers,
                                             std::mt19937_64& random);
std::vector<ConnectTarget> order_srv_targets(const ServerAddress& address, std::vector<SrvTarget> answers);

}  // namespace varu::online
