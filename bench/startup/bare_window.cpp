// The reference for the start-up benchmark: a bare WebKitGTK window that
// serves the launcher's built page from a folder under the same kind of
// custom origin, on the same background, hidden until the page says it is
// ready, then shown.
//
// The page says so by its `app_ready` call once its shell is mounted, as in
// the launcher. WebKit's "load finished" comes before the page's module
// script has even run, so showing the window then would time a page that
// has done none of its own work. A stand-in for the launcher's bridge takes
// the page's calls instead: `app_ready` reaches the window through a script
// message, every other call is refused (the page shows its errors after the
// window is up, which the benchmark doesn't time).
//   varu_bare_webkit_window <dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string g_root;

// The page's transport: its ready call shows the window, the rest refused.
constexpr const char* kBridgeStandIn = R"JS((function () {
  function invoke(command) {
    if (command === 'app_ready') window.webkit.messageHandlers.ready.postMessage(0);
    return Promise.reject('not in the bare window');
  }
  function listen() { return Promise.resolve(function () {}); }
  Object.defineProperty(window, '__VARU__', { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();)JS";

const char* mime_of(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::filesystem::path file = std::filesystem::path(g_root) / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const gsize size = body.size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), size), size, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s <dist folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Varu Launcher");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer w) {
                     gtk_widget_show(GTK_WIDGET(w));
                   }),
                   window);
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  const GdkRGBA background{8 / 255.0, 9 / 255.0, 12 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_main();
  return 0;
}
