/*
 * Runs dnsmasq as a child process and counts it as ready only once something has come back for a
 * probe query over UDP. The constructor makes up to five attempts, each of which picks a port,
 * starts the process and probes it until it answers, exits or ten seconds pass. The child, port
 * and log path belong to the latest attempt, and a new start first stops the child before it. The
 * log is a temporary file that the child writes and log() reads by its path.
 */
#include "tests/support/fake_dns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/unique_fd.h"
#include "core/ignore.h"

namespace varu::testing {

namespace {

// A port free for both UDP and TCP (dnsmasq listens on both) just now.
std::uint16_t free_port(const std::string& address) {
  for (int tries = 0; tries < 20; ++tries) {
    // The UDP socket binds with port 0, so the kernel picks a number, and it stays open while TCP
    // is tried on that same number. When TCP is refused, the next round gets a new pick; after 20
    // rounds the result is 0.
    const base::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ::bind(udp.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    const base::UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool ok = ::bind(tcp.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (ok) return ntohs(sa.sin_port);
  }
  return 0;
}

// One A query for "ready.test" answered in any way within 200 ms.
bool answers(const std::string& address, std::uint16_t port) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'r', 'e', 'a', 'd',
                                 'y',  4,    't',  'e',  's', 't', 0, 0, 1, 0, 1};
  ::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  pollfd p{fd, POLLIN, 0};
  // The reply is not read, so an NXDOMAIN counts too. This wait also paces the loop in start(),
  // which has no sleep of its own.
  const bool ok = ::poll(&p, 1, 200) == 1;
  return ok;
}

}  // namespace

FakeDns::FakeDns(std::vector<std::string> records, std::string address, std::uint16_t port)
    : address_(std::move(address)) {
  // A free port can be taken between the look and dnsmasq's bind: then
  // another one is tried.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
    start(records, port ? port : free_port(address_));
    // A port fixed by the caller gets a single attempt, since another would only use the same
    // number.
    if (port) break;
  }
}

void FakeDns::start(const std::vector<std::string>& records, std::uint16_t port) {
  stop();  // one from an attempt that never answered
  port_ = port;
  char tmpl[] = "/tmp/varu-dns-XXXXXX";
  const base::UniqueFd log_file(::mkostemp(tmpl, O_CLOEXEC));
  // mkostemp writes the real name over the X's in tmpl, so the path can be copied only after that
  // call.
  log_path_ = tmpl;
  core::SpawnSpec spec{.argv = {"dnsmasq",
                                "--keep-in-foreground",
                                "--conf-file=/dev/null",
                                "--no-resolv",
                                "--no-hosts",
                                "--no-negcache",
                                "--bind-interfaces",
                                "--listen-address=" + address_,
                                "--port=" + std::to_string(port_),
                                "--pid-file",
                                "--user=root",
                                "--local=/test/",
                                "--log-queries",
                                "--log-facility=-"},
                       .env = core::environment_without({}),
                       .stdout_fd = log_file.get(),
                       .stderr_fd = log_file.get()};
  spec.argv.insert(spec.argv.end(), records.begin(), records.end());
  for (const char* path : {"/usr/sbin/dnsmasq", "/sbin/dnsmasq"}) {
    if (::access(path, X_OK) != 0) continue;
    spec.argv.front() = path;
    if (auto child = core::ChildProcess::start(spec)) child_.emplace(std::move(*child));
    break;
  }
  if (!child_) return;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    // An early exit, for example on a port already taken, ends the wait at once and leaves ready_
    // false, so the constructor can go on to its next attempt.
    if (child_->try_wait()) {
      child_.reset();
      return;
    }
    if (answers(address_, port_)) {
      ready_ = true;
      return;
    }
  }
}

void FakeDns::stop() {
  if (!child_) return;
  child_->kill(SIGTERM);
  core::ignore(child_->wait(), "dnsmasq is told to stop: only its reaping matters");
  child_.reset();
}

FakeDns::~FakeDns() {
  // The child is reaped before its log file is removed.
  stop();
  if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

std::string FakeDns::servers() const { return address_ + ":" + std::to_string(port_); }

std::string FakeDns::log() const {
  std::ifstream in(log_path_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace varu::testing
