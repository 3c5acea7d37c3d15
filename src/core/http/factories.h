// The clients everything else uses: the shared one (`http_client_or_error`,
// in `Http`), the process-wide local one (`shared_http_client`) and one made
// for each local process talked to (`loopback_http_client`); the local ones
// use no proxy and short connection time-outs.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/http/client.h"

namespace varu::core {

struct Paths;

// The HTTP context handed to everything that fetches from outside.
struct Http {
  HttpClient client;
  std::filesystem::path cache_dir;  // meta under the data folder
};

// The User-Agent of the shared client: "varu-launcher/<launcher version> (+<maker site>)".
std::string user_agent();

// The shared client's configuration.
HttpClientConfig build_http_client();
// The shared client, or `Area` "http_client" ("The network couldn't be
// initialized.") with the library's text as detail.
Result<HttpClient> http_client_or_error();
Result<Http> http_new(const Paths& paths);
// The process-wide local client (no proxy, 5 s to connect); never fails.
HttpClient shared_http_client();
// A new client for calls to a local process (no proxy, 2 s to connect, no
// overall time-out); never fails.
HttpClient loopback_http_client();

}  // namespace varu::core
