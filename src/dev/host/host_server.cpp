#include "dev/host/host_server.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/document.h"
#include "core/json/writer.h"
#include "dev/host/action_route.h"
#include "dev/host/dispatch.h"
#include "dev/host/event_stream.h"
#include "online/local_http/loopback_server.h"

namespace varu::dev {

namespace local_http = online::local_http;

struct HostServer::Impl {
  std::shared_ptr<local_http::LoopbackServer> server;
  std::shared_ptr<HostState> state;
};

namespace {

local_http::Answer serve_action(HostState& host, const httplib::Request& req,
                                std::function<std::optional<std::string>(std::size_t)> read_body) {
  return serve_server_list_action(
      *host.manager, host.server_list,
      ActionRouteRequest{.method = req.method, .header = local_http::request_headers(req), .read_body = std::move(read_body)});
}

// The request's path as it was sent, its query cut off: the path the head
// check saw. The library's own path is percent-decoded, so routing on it
// would let "/api/%69nfo" reach a route the checks never named.
std::string_view sent_path(const httplib::Request& req) {
  const std::string_view target = req.target;
  return target.substr(0, target.find('?'));
}

local_http::Answer info_answer(const HostState& state) {
  HostInfo copy = state.info;
  copy.token.clear();
  auto record = write_host_info(copy);
  core::json::sort_keys(record);
  return local_http::json_response(record);
}

}  // namespace

core::Result<std::unique_ptr<HostServer>> HostServer::bind() {
  auto bound = local_http::LoopbackServer::bind();
  if (!bound)
    return core::fail(core::CoreError::area("dev_host_failed", "The dev host couldn't listen.", {}, bound.error()));
  std::unique_ptr<HostServer> out(new HostServer());
  out->impl_ = std::make_shared<Impl>();
  out->impl_->server = std::move(*bound);
  return out;
}

HostServer::~HostServer() { stop(); }

std::uint16_t HostServer::port() const { return impl_->server->port(); }

void HostServer::serve(std::shared_ptr<HostState> state) {
  impl_->state = std::move(state);
  auto& svr = impl_->server->http();
  // The handlers hold the state; the server outlives no request of it.
  std::shared_ptr<HostState> host = impl_->state;
  // Every answer names this host, so that a client tells it from another
  // program on the port of a host that is gone.
  impl_->server->set_answer_headers({{std::string(kHostPidHeader), std::to_string(host->info.pid)}});
  // The checks, on the head alone (the server list's route has its own);
  // then the routes, of which only the call route goes on to its body.
  impl_->server->set_head_check([host](const local_http::RequestHead& head) -> std::optional<local_http::Answer> {
    if (head.path == kServerListActionPath) {
      if (const auto refused = check_server_list_request(head.header, host->server_list->control.token))
        return local_http::json_error_response(refused->status, refused->message);
      return std::nullopt;
    }
    if (const auto status = local_http::check_local_origin(head.header, host->info.token); status != 0)
      return local_http::status_answer(status);
    return std::nullopt;
  });
  svr.set_pre_routing_handler([host](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const std::string_view path = sent_path(req);
    if (path == kServerListActionPath) {
      // A POST goes on to its body.
      if (req.method == "POST") return R::Unhandled;
      local_http::put_answer(res, serve_action(*host, req, [](std::size_t) { return std::nullopt; }));
      return R::Handled;
    }
    if (req.method == "GET" && path == "/api/events") {
      event_stream_response(host->events, host->streams_end.value_or(host->shutdown), host->streams,
                            target_query(req.target), res);
      return R::Handled;
    }
    if (req.method == "GET" && path == "/api/info") {
      local_http::put_answer(res, info_answer(*host));
      return R::Handled;
    }
    if (req.method == "POST" && path == "/api/call") return R::Unhandled;
    local_http::put_answer(res, local_http::status_answer(404));
    return R::Handled;
  });
  // A caller that closes its connection mid-call cancels the methods that
  // stop on it (a deploy's build).
  const local_http::WatchedCallHandler call = [host](std::string_view method,
                                                     const std::optional<core::json::Value>& params,
                                                     local_http::CallerWatch& caller) {
    return dispatch_host_call(*host, method, params, [&caller] { return caller.token(); });
  };
  impl_->server->set_call_route("/api/call", kMaxCallBody, call);
  svr.Post("/api/call", [call](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& read) {
    local_http::serve_call_route(req, res, read, kMaxCallBody, call);
  });
  svr.Post(std::string(kServerListActionPath),
           [host](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
             local_http::put_answer(res, serve_action(*host, req, [&req, &read](std::size_t limit) {
                                      return local_http::read_limited_body(req, read, limit);
                                    }));
           });
  impl_->server->start();
}

void HostServer::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
}

}  // namespace varu::dev
