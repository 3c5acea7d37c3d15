/*
 * A mutex-guarded queue carries requests to serve_queue(), which drains it on the main thread. One
 * run may serve several requests, so a later run can find the queue empty and just return.
 */
#include "desktop/clipboard.h"

#include <gtk/gtk.h>

#include <deque>
#include <mutex>

#include "desktop/main_thread.h"

namespace varu::desktop {

namespace {

struct Request {
  std::string text;
  std::function<void(std::optional<std::string>)> done;
};

std::mutex g_mutex;
std::deque<Request> g_queue;

void serve_queue() {
  for (;;) {
    Request r;
    {
      // The lock covers only the queue: done() runs outside it, so a callback may call
      // copy_to_clipboard() again without a deadlock.
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) return;
      r = std::move(g_queue.front());
      g_queue.pop_front();
    }
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clip = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!clip) {
      r.done("The selected clipboard is not supported with the current system configuration.");
      continue;
    }
    // GTK copies the text, so the request may end with this pass.
    gtk_clipboard_set_text(clip, r.text.data(), static_cast<gint>(r.text.size()));
    r.done(std::nullopt);
  }
}

}  // namespace

void copy_to_clipboard(std::string text, std::function<void(std::optional<std::string>)> done) {
  {
    std::lock_guard lock(g_mutex);
    g_queue.push_back({std::move(text), std::move(done)});
  }
  run_on_main(serve_queue);
}

}  // namespace varu::desktop
