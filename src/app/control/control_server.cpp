#include "app/control/control_server.h"

#include <nlohmann/json.hpp>

#include "online/local_http/gate.h"
#include "online/local_http/loopback_server.h"

namespace varu::app {

namespace local_http = online::local_http;

struct ControlServer::Impl {
  std::shared_ptr<local_http::LoopbackServer> server;
};

namespace {

nlohmann::ordered_json info_object(const ControlInfo& i) {
  return nlohmann::ordered_json{{"pid", i.pid}, {"startedAt", i.started_at}, {"url", i.url}, {"version", i.version}};
}

}  // namespace

core::Result<std::shared_ptr<ControlServer>> ControlServer::bind() {
  auto bound = local_http::LoopbackServer::bind({.max_body = kMaxControlBody});
  if (!bound)
    return core::fail(
        core::CoreError::area("control_failed", "The launcher's control API couldn't listen.", {}, bound.error()));
  std::shared_ptr<ControlServer> out(new ControlServer());
  out->impl_ = std::make_shared<Impl>();
  out->impl_->server = std::move(*bound);
  out->port_ = out->impl_->server->port();
  return out;
}

ControlServer::~ControlServer() { stop_accepting(); }

void ControlServer::serve(std::shared_ptr<const ControlInfo> info, ControlCall call) {
  // What the handlers read, held by each of them: the server's threads may
  // still check a head or serve a call once this object is gone.
  struct Handled {
    std::shared_ptr<const ControlInfo> info;
    ControlCall call;
  };
  const auto self = std::make_shared<const Handled>(Handled{std::move(info), std::move(call)});
  auto& svr = impl_->server->http();
  // The gate, on the head alone; then the routes, of which only the call
  // route goes on to its body.
  impl_->server->set_head_check([self](const local_http::RequestHead& head) -> std::optional<local_http::Answer> {
    if (const auto status = local_http::check_local_origin(head.header, self->info->token); status != 0)
      return local_http::status_answer(status);
    return std::nullopt;
  });
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.method == "GET" && req.path == "/api/info") {
      local_http::put_answer(res, local_http::json_response(info_object(*self->info)));
      return R::Handled;
    }
    if (req.method == "POST" && req.path == "/api/call") return R::Unhandled;
    local_http::put_answer(res, local_http::status_answer(404));
    return R::Handled;
  });
  impl_->server->set_call_route("/api/call", kMaxControlBody,
                                [self](std::string_view method, const std::optional<core::json::Value>& params) {
                                  return self->call(method, params);
                                });
  svr.Post("/api/call", [self](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    local_http::serve_call_route(req, res, read, kMaxControlBody, self->call);
  });
  impl_->server->start();
}

void ControlServer::stop_accepting() {
  if (impl_) impl_->server->stop_accepting();
}

}  // namespace varu::app
