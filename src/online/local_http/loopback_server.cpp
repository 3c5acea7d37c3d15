#include "online/local_http/loopback_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/json/writer.h"

namespace varu::online::local_http {

struct LoopbackServer::Impl {
  httplib::Server server;

  // The listening socket as the library made it, and a duplicate of ours
  // through which the accept side is shut down without the library's stop
  // (which would also end every kept connection after its current request).
  int listen_fd = -1;
  std::mutex mutex;
  base::UniqueFd own_fd;   // the duplicate; none once the accept side is shut
  bool listening = false;  // the library's listen loop was started

  ~Impl() {
    // The library owns the listener but closes it only inside its listen
    // loop: one bound but never served is closed here.
    if (!listening && listen_fd >= 0) ::close(listen_fd);
  }
};

namespace {

// Connections run as tasks of the elastic blocking pool; the server lives
// while any of them does.
class BlockingQueue : public httplib::TaskQueue {
 public:
  explicit BlockingQueue(std::weak_ptr<LoopbackServer::Impl> owner) : owner_(std::move(owner)) {}
  void enqueue(std::function<void()> fn) override {
    core::async::Runtime::current_or_global().blocking_pool().submit(
        [fn = std::move(fn), keep = owner_.lock()]() mutable { fn(); });
  }
  void shutdown() override {}

 private:
  std::weak_ptr<LoopbackServer::Impl> owner_;
};

}  // namespace

core::TextResult<std::shared_ptr<LoopbackServer>> LoopbackServer::bind() {
  std::shared_ptr<LoopbackServer> out(new LoopbackServer());
  out->impl_ = std::make_shared<Impl>();
  Impl* impl = out->impl_.get();
  impl->server.set_socket_options([impl](int fd) {
    impl->listen_fd = fd;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit it. The library writes an answer's head
    // and body apart: without it the body waits for the client's delayed
    // acknowledgement (about 40 ms a call on a kept connection).
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  errno = 0;
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  const int err = errno;
  if (port <= 0 || impl->listen_fd < 0) {
    impl->listen_fd = -1;  // the library closed it
    return std::unexpected(std::string(err ? std::strerror(err) : "the socket couldn't be bound"));
  }
  impl->own_fd.reset(::fcntl(impl->listen_fd, F_DUPFD_CLOEXEC, 0));
  if (!impl->own_fd) return std::unexpected(std::string(std::strerror(errno)));
  out->port_ = static_cast<std::uint16_t>(port);
  std::weak_ptr<Impl> weak = out->impl_;
  impl->server.new_task_queue = [weak] { return new BlockingQueue(weak); };
  impl->server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  return out;
}

LoopbackServer::~LoopbackServer() { stop_accepting(); }

httplib::Server& LoopbackServer::http() { return impl_->server; }

void LoopbackServer::start() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->own_fd) return;  // stopped before it served
    impl_->listening = true;
  }
  std::shared_ptr<Impl> keep = impl_;
  core::async::Runtime::current_or_global().blocking_pool().submit([keep] {
    // Returns once the accept side is shut down; the library then closes
    // the listener.
    core::ignore(keep->server.listen_after_bind(), "it returns when serving stops, which ends the task either way");
  });
}

void LoopbackServer::stop_accepting() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->own_fd) return;
  // A listening socket shut down makes a waiting accept fail at once.
  ::shutdown(impl_->own_fd.get(), SHUT_RDWR);
  impl_->own_fd.reset();
}

void LoopbackServer::stop() {
  if (!impl_) return;
  // The library's stop marks its listener as closed, which kept connections
  // look at between requests; then our duplicate goes too.
  impl_->server.stop();
  stop_accepting();
}

void put_answer(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  std::string type;
  for (const auto& [k, v] : a.headers) {
    if (k == "Content-Type")
      type = v;
    else
      res.set_header(k, v);
  }
  if (!a.body.empty() || !type.empty()) res.set_content(a.body, type.empty() ? "text/plain" : type);
}

HeaderLookup request_headers(const httplib::Request& req) {
  return [&req](std::string_view name) -> std::optional<std::string_view> {
    const auto [first, last] = req.headers.equal_range(std::string(name));
    if (first == last) return std::nullopt;
    return std::string_view(first->second);
  };
}

std::optional<std::string> read_limited_body(const httplib::Request& req, const httplib::ContentReader& read,
                                             std::size_t limit) {
  std::string body;
  BodyLimit counter(limit);
  const bool framed = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  const bool whole = !framed || read([&](const char* data, std::size_t n) { return counter.take(body, {data, n}); });
  if (!whole || counter.exceeded()) return std::nullopt;
  return body;
}

nlohmann::ordered_json call_envelope(core::Result<nlohmann::ordered_json> result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (result) {
    out["ok"] = true;
    out["result"] = std::move(*result);
    return out;
  }
  out["error"] = core::command_error_json(core::command_error_from_core(result.error()));
  core::json::sort_keys(out["error"]);
  out["ok"] = false;
  return out;
}

void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const CallHandler& call) {
  const auto body = read_limited_body(req, read, limit);
  if (!body) {
    put_answer(res, status_answer(413));
    res.set_header("Connection", "close");
    return;
  }
  const auto doc = core::json::Document::parse(*body);
  if (!doc) {
    put_answer(res, status_answer(400));
    return;
  }
  const core::json::Value root = doc->root();
  std::string method;
  std::optional<core::json::Value> params;
  if (root.is_object()) {
    if (auto m = root.find("method"); m && m->is_string()) method = m->string().value_or("");
    params = root.find("params");
  }
  put_answer(res, json_response(call_envelope(call(method, params))));
}

}  // namespace varu::online::local_http
