// A stand-in for a running dev host on loopback: its info route answers a
// host record with the pid `pid()` gives and the protocol set, when the
// token is right; its call route answers `on_call`'s reply, by default
// {"ok": true, "result": "pong"}. Every answer names the pid `pid()` gives
// in `Varu-Host-Pid`, as a host's do. Every request is recorded by its
// server.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "dev/host/host_info.h"
#include "tests/support/http_server.h"

namespace varu::testing {

// Every answer of `server` names the host whose pid `pid()` gives, as a
// host's answers do.
inline void answer_as_host(HttpServer& server, std::function<std::uint32_t()> pid) {
  server.set_answer_headers([pid = std::move(pid)] {
    return HeaderList{{std::string(dev::kHostPidHeader), std::to_string(pid())}};
  });
}

class FakeHost {
 public:
  FakeHost(std::string token, std::function<std::uint32_t()> pid, std::uint32_t protocol = 1)
      : token_(std::move(token)), pid_(std::move(pid)), protocol_(protocol) {
    answer_as_host(server_, [this] { return pid_(); });
    server_.route("/api/info", [this](const RecordedRequest& r) {
      if (r.header("Authorization") != "Bearer " + token_) return Reply{.status = 401};
      dev::HostInfo info{.url = server_.url(),
                         .pid = pid_(),
                         .protocol = protocol_,
                         .version = "0.3.0",
                         .started_at = "2026-12-27T16:00:00Z",
                         .exe = ""};
      return Reply{.body = dev::write_host_info(info).dump(), .content_type = "application/json"};
    });
    server_.route("/api/call", [this](const RecordedRequest& r) { return answer_call(r); });
  }

  HttpServer& server() { return server_; }
  std::string url() const { return server_.url(); }
  const std::string& token() const { return token_; }
  void set_on_call(std::function<Reply(const RecordedRequest&)> fn) {
    std::lock_guard lock(mutex_);
    on_call_ = std::move(fn);
  }

  // `host.json` in `dev_folder` naming this host with `pid`.
  bool announce(const std::filesystem::path& dev_folder, std::uint32_t pid) const {
    dev::HostInfo info{.url = url(),
                       .token = token_,
                       .pid = pid,
                       .protocol = protocol_,
                       .version = "0.3.0",
                       .started_at = "2026-12-27T16:00:00Z",
                       .exe = ""};
    return static_cast<bool>(dev::write_host_info_file(dev_folder, info));
  }

 private:
  Reply answer_call(const RecordedRequest& r) {
    std::function<Reply(const RecordedRequest&)> fn;
    {
      std::lock_guard lock(mutex_);
      fn = on_call_;
    }
    if (fn) return fn(r);
    return Reply{.body = R"({"ok":true,"result":"pong"})", .content_type = "application/json"};
  }

  std::string token_;
  std::function<std::uint32_t()> pid_;
  std::uint32_t protocol_;
  std::mutex mutex_;
  std::function<Reply(const RecordedRequest&)> on_call_;
  HttpServer server_;  // last: it stops before the rest goes
};

}  // namespace varu::testing
