/*
 * Turns fixed settings into HTTP clients. The outward client reports a failed build to its caller,
 * while the two local ones go through one helper that retries with plainer settings and so return
 * a client or end the process.
 */
#include "core/http/factories.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "core/endpoints.h"
#include "core/sys.h"
#include "core/util/paths.h"

namespace varu::core {

std::string user_agent() {
  return "varu-launcher/" + std::string(kLauncherVersion) + " (+" +
         std::string(endpoint_info(Endpoint::MakerSite).builtin) + ")";
}

HttpClientConfig build_http_client() {
  install_tls_provider();
  HttpClientConfig c;
  c.user_agent = user_agent();
  c.connect_timeout = std::chrono::seconds(10);
  c.read_timeout = std::chrono::seconds(30);
  c.gzip = true;
  c.idle_timeout = std::chrono::seconds(90);
  c.tcp_keepalive = std::chrono::seconds(60);
  return c;
}

Result<HttpClient> http_client_or_error() { return HttpClient::build(build_http_client()); }

Result<Http> http_new(const Paths& paths) {
  auto client = VARU_TRY(http_client_or_error());
  return Http{std::move(client), paths.root / "meta"};
}

namespace {

HttpClient local_client(std::chrono::milliseconds connect, std::optional<std::chrono::seconds> keepalive) {
  install_tls_provider();
  HttpClientConfig c;
  c.env_proxies = false;
  c.connect_timeout = connect;
  c.tcp_keepalive = keepalive;
  // A failed first build drops the caller's time-out and keep-alive but still keeps proxies off,
  // so local calls don't go through a proxy from the environment.
  if (auto client = HttpClient::build(c)) return std::move(*client);
  HttpClientConfig plain;
  plain.env_proxies = false;
  auto fallback = HttpClient::build(plain);
  if (!fallback) std::terminate();  // libcurl can't make even a bare share: nothing works
  return std::move(*fallback);
}

}  // namespace

HttpClient shared_http_client() {
  // Built once, on the first call, even when several threads arrive together; every call returns a
  // copy of that one client.
  static const HttpClient client = local_client(std::chrono::seconds(5), std::chrono::seconds(30));
  return client;
}

HttpClient loopback_http_client() { return local_client(std::chrono::seconds(2), std::nullopt); }

}  // namespace varu::core
