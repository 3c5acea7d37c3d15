// The schemes every application has: its pages ("<app_scheme>://localhost"),
// the command channel ("ipc://localhost/<command>") and, when configured,
// the asset scheme ("asset://localhost/<percent-encoded path>").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "desktop/internal/app_impl.h"
#include "desktop/log.h"

namespace varu::desktop {
namespace {

Window* window_of_view(App& app, const void* view) {
  for (Window* w : app.windows())
    if (w->web_view() == view) return w;
  return nullptr;
}

}  // namespace

void App::Impl::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  SchemeRequest req(request);
  std::string path = req.path();
  if (path == "/") path = "/index.html";  // an undecodable path stays empty: not found
  std::optional<Asset> asset = impl->app.assets_ ? impl->app.assets_(path) : std::nullopt;
  if (!asset) {
    req.fail(404, "not found");
    return;
  }
  SchemeResponse r{200, asset->mime, std::move(asset->body), {}};
  if (!impl->app.config_.csp.empty()) r.headers.emplace_back("Content-Security-Policy", impl->app.config_.csp.header());
  req.respond(std::move(r));
}

void App::Impl::on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  SchemeRequest req(request);
  const std::string origin = impl->origin();
  // The request reaches us even when the page's CORS check would later
  // hide the answer, so only our own pages may call.
  Window* window = window_of_view(impl->app, req.web_view());
  if (req.method() != "POST" || req.header("Origin") != origin || !req.page_uri().starts_with(origin + "/") ||
      !window) {
    log::warn("refused a command call from {} (page {})", req.header("Origin"), req.page_uri());
    req.fail(403, "forbidden");
    return;
  }
  std::string command = req.path().size() > 1 ? req.path().substr(1) : std::string();
  auto finish = [req, origin](bool ok, std::string json) {
    req.respond({200, "application/json", (ok ? "{\"ok\":" : "{\"err\":") + json + "}",
                 {{"Access-Control-Allow-Origin", origin}}});
  };
  std::string body = req.body();
  std::string error;
  if (!body.empty()) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) error = "the arguments aren't a JSON object";
  }
  Invocation call(command, std::move(body), window->label(), std::move(finish));
  if (!error.empty()) {
    call.reject_message(fmt::format("invalid args for command `{}`: {}", command, error));
    return;
  }
  impl->app.dispatch(std::move(call), window);
}

void App::Impl::on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  SchemeRequest req(request);
  // "asset://localhost/<percent-encoded absolute path>": the file's path
  // follows the URL's own leading slash.
  const std::string& url_path = req.path();
  const std::filesystem::path path(url_path.size() > 1 ? url_path.substr(1) : std::string());
  // Served from the resolved path, so what was checked is what is read.
  const auto real = req.method() == "GET" ? impl->app.config_.asset_scope.resolve(path) : std::nullopt;
  if (!real) {
    log::warn("asset: refused {}", path.string());
    req.fail(403, "forbidden");
    return;
  }
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  req.respond_file(real->string(), mime ? mime : "application/octet-stream",
                   {{"Access-Control-Allow-Origin", impl->origin()}});
  g_free(mime);
  g_free(type);
}

}  // namespace varu::desktop
