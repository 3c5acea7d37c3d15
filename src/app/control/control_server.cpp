#include "app/control/control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "online/local_http/gate.h"

namespace varu::app {

namespace local_http = online::local_http;

struct ControlServer::Impl {
  httplib::Server server;
  std::shared_ptr<const ControlInfo> info;
  ControlCall call;

  // The listening socket as the library made it, and a duplicate of ours
  // through which the accept side is shut down without the library's stop
  // (which would also end every kept connection after its current request).
  int listen_fd = -1;
  std::mutex mutex;
  int own_fd = -1;        // the duplicate; -1 once the accept side is shut
  bool listening = false;  // the library's listen loop was started

  ~Impl() {
    if (own_fd >= 0) ::close(own_fd);
    // A listener bound but never served is the library's to close only
    // inside its listen loop.
    if (!listening && listen_fd >= 0) ::close(listen_fd);
  }
};

namespace {

// Connections run as tasks of the elastic blocking pool; the server lives
// while any of them does.
class BlockingQueue : public httplib::TaskQueue {
 public:
  explicit BlockingQueue(std::weak_ptr<ControlServer::Impl> owner) : owner_(std::move(owner)) {}
  void enqueue(std::function<void()> fn) override {
    core::async::Runtime::current_or_global().blocking_pool().submit(
        [fn = std::move(fn), keep = owner_.lock()]() mutable { fn(); });
  }
  void shutdown() override {}

 private:
  std::weak_ptr<ControlServer::Impl> owner_;
};

void put(httplib::Response& res, const local_http::Answer& a) {
  res.status = a.status;
  std::string type;
  for (const auto& [k, v] : a.headers) {
    if (k == "Content-Type") type = v;
    else res.set_header(k, v);
  }
  if (!a.body.empty() || !type.empty()) res.set_content(a.body, type.empty() ? "text/plain" : type);
}

nlohmann::json info_object(const ControlInfo& i) {
  return nlohmann::json{{"pid", i.pid}, {"startedAt", i.started_at}, {"url", i.url}, {"version", i.version}};
}

nlohmann::json call_envelope(core::Result<nlohmann::json> result) {
  if (result) return nlohmann::json{{"ok", true}, {"result", std::move(*result)}};
  return nlohmann::json{
      {"error", nlohmann::json(core::command_error_json(core::command_error_from_core(result.error())))},
      {"ok", false}};
}

}  // namespace

core::Result<std::shared_ptr<ControlServer>> ControlServer::bind() {
  std::shared_ptr<ControlServer> out(new ControlServer());
  out->impl_ = std::make_shared<Impl>();
  Impl* impl = out->impl_.get();
  impl->server.set_socket_options([impl](int fd) {
    impl->listen_fd = fd;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  const int err = errno;
  if (port <= 0 || impl->listen_fd < 0) {
    impl->listen_fd = -1;  // the library closed it
    return core::fail(core::CoreError::area("control_failed", "The launcher's control API couldn't listen.", {},
                                            std::string(err ? std::strerror(err) : "the socket couldn't be bound")));
  }
  impl->own_fd = ::fcntl(impl->listen_fd, F_DUPFD_CLOEXEC, 0);
  if (impl->own_fd < 0) {
    const int dup_err = errno;
    return core::fail(core::CoreError::area("control_failed", "The launcher's control API couldn't listen.", {},
                                            std::string(std::strerror(dup_err))));
  }
  out->port_ = static_cast<std::uint16_t>(port);
  return out;
}

ControlServer::~ControlServer() { stop_accepting(); }

void ControlServer::serve(std::shared_ptr<const ControlInfo> info, ControlCall call) {
  impl_->info = std::move(info);
  impl_->call = std::move(call);
  auto& svr = impl_->server;
  std::weak_ptr<Impl> weak = impl_;
  svr.new_task_queue = [weak] { return new BlockingQueue(weak); };
  svr.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  Impl* self = impl_.get();
  // The gate, then the routes; only the call route goes on to its body (the
  // library skips the body of a request answered here).
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const auto status = local_http::check_local_origin(
        [&req](std::string_view name) -> std::optional<std::string_view> {
          // The first of repeated headers counts.
          const auto [first, last] = req.headers.equal_range(std::string(name));
          if (first == last) return std::nullopt;
          return std::string_view(first->second);
        },
        self->info->token);
    if (status != 0) {
      put(res, local_http::status_answer(status));
      return R::Handled;
    }
    if (req.method == "GET" && req.path == "/api/info") {
      put(res, local_http::json_response(info_object(*self->info)));
      return R::Handled;
    }
    if (req.method == "POST" && req.path == "/api/call") return R::Unhandled;
    put(res, local_http::status_answer(404));
    return R::Handled;
  });
  svr.Post("/api/call", [self](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    std::string body;
    local_http::BodyLimit limit(kMaxControlBody);
    // Without a length or chunks the body is empty (the library would read
    // to the connection's end).
    const bool framed = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    const bool whole = !framed || read([&](const char* data, std::size_t n) { return limit.take(body, {data, n}); });
    if (!whole || limit.exceeded()) {
      put(res, local_http::status_answer(413));
      res.set_header("Connection", "close");
      return;
    }
    const auto doc = core::json::Document::parse(body);
    if (!doc) {
      put(res, local_http::status_answer(400));
      return;
    }
    const core::json::Value root = doc->root();
    std::string method;
    std::optional<core::json::Value> params;
    if (root.is_object()) {
      if (auto m = root.find("method"); m && m->is_string()) method = m->string().value_or("");
      params = root.find("params");
    }
    put(res, local_http::json_response(call_envelope(self->call(method, params))));
  });
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->own_fd < 0) return;  // stopped before it served
    impl_->listening = true;
  }
  std::shared_ptr<Impl> keep = impl_;
  core::async::Runtime::current_or_global().blocking_pool().submit([keep] {
    // Returns once the accept side is shut down; the library then closes
    // the listener.
    (void)keep->server.listen_after_bind();
  });
}

void ControlServer::stop_accepting() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  if (impl_->own_fd < 0) return;
  // A listening socket shut down makes a waiting accept fail at once.
  ::shutdown(impl_->own_fd, SHUT_RDWR);
  ::close(impl_->own_fd);
  impl_->own_fd = -1;
}

}  // namespace varu::app
