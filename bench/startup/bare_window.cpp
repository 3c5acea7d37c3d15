// The reference for the start-up benchmark: a bare WebKitGTK window that
// serves the launcher's built page from a folder under the same kind of
// custom origin, hidden until the page has loaded, then shown.
//   varu_bare_webkit_window <dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string g_root;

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
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer w) {
                     if (e == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(w));
                   }),
                   window);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_main();
  return 0;
}
