/*
 * Brings a window's page back after its web process ends. The first end reloads at once; another
 * one soon after asks the user instead, so a page that crashes while loading can't reload in an
 * endless loop. A PageWatch carries the state from the signal handler to the message's response,
 * and is deleted when the signal is disconnected.
 */
#include "desktop/internal/page_recovery.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/internal/app_impl.h"
#include "desktop/log.h"

namespace varu::desktop {

namespace {

// Positive, so they can't collide with GTK's built-in response ids, which are negative.
enum : int { kReload = 1, kQuit = 2 };

// Owned by the signal connection made in recover_page_on_process_end. It holds a plain pointer, so
// the window must outlive that connection.
struct PageWatch {
  Window* window;
  // Empty until the first end, which therefore never counts as a repeat. The steady clock keeps
  // changes of the system time out of the comparison.
  std::optional<std::chrono::steady_clock::time_point> last_end;
  std::string page;               // the view's address when its process ended
  GtkWidget* question = nullptr;  // the Reload/Quit message while it shows
};

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the launcher ended it";
  }
  return "for an unknown reason";
}

// The page the view showed as its process ended (the view forgets it once
// the end is handled), or the window's own first page when the view had
// been led elsewhere.
void reload(const PageWatch& watch) {
  Window& window = *watch.window;
  const std::string own = window.app().config().app_scheme + "://localhost/";
  if (watch.page.starts_with(own)) {
    webkit_web_view_load_uri(window.web_view(), watch.page.c_str());
    return;
  }
  const std::string& page = window.config().page;
  // `own` already ends in a slash, so "/index.html" and "index.html" give the same address.
  webkit_web_view_load_uri(window.web_view(), (own + (page.starts_with('/') ? page.substr(1) : page)).c_str());
}

void ask(PageWatch& watch) {
  Window& window = *watch.window;
  const std::string& product = window.app().config().product_name;
  // Shown without blocking: the main loop runs on, and further process ends can arrive while the
  // message is open.
  GtkWidget* d = gtk_message_dialog_new(window.gtk_window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                        GTK_BUTTONS_NONE, "%s", "The window's page stopped again.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(d), "%s",
      fmt::format("It stopped twice within a minute. Reload it to go on, or quit {}.", product).c_str());
  gtk_window_set_title(GTK_WINDOW(d), product.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), "Quit", kQuit, "Reload", kReload, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), kReload);
  watch.question = d;
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* watch = static_cast<PageWatch*>(data);
                     // Cleared before the reload, so that an end of the new page is handled afresh
                     // and not taken for one during the question.
                     watch->question = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response == kQuit) {
                       log::info("quitting: chosen after the page's web process ended again");
                       watch->window->app().exit(0);
                       return;
                     }
                     // Reload, or the message closed without a choice: a
                     // window without its page is of no use.
                     log::info("reloading the page: chosen after its web process ended again");
                     reload(*watch);
                   }),
                   &watch);
  gtk_widget_show(d);
}

}  // namespace

void recover_page_on_process_end(Window& window) {
  g_signal_connect_data(
      window.web_view(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* watch = static_cast<PageWatch*>(data);
        // The page that went knew what it was told; the next one starts over.
        App::Impl::send_window_event(*watch->window, WindowEventKind::PageEnded);
        const auto now = std::chrono::steady_clock::now();
        // Measured from the latest end, not the first. With a limit of 60 s, ends at 0, 40 and 80
        // s make the second and the third repeats, while ends at 0 and 90 s both just reload.
        const bool again = watch->last_end && now - *watch->last_end < kPageEndRepeat;
        watch->last_end = now;
        // When the view reports no address, the one from an earlier end is kept.
        if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) watch->page = uri;
        // One message at a time: whatever is answered, the page is reloaded or the app quits, so
        // this end needs no action of its own.
        if (watch->question) {
          log::warn("the page's web process ended ({}) while the window asks what to do", reason_text(reason));
          return;
        }
        if (!again) {
          log::warn("the page's web process ended ({}): reloading the page", reason_text(reason));
          reload(*watch);
          return;
        }
        log::warn("the page's web process ended ({}) again within {} s: asking whether to reload or quit",
                  reason_text(reason), kPageEndRepeat.count());
        ask(*watch);
      }),
      new PageWatch{&window, std::nullopt}, [](gpointer data, GClosure*) { delete static_cast<PageWatch*>(data); },
      G_CONNECT_DEFAULT);
}

}  // namespace varu::desktop
