#include "desktop/main_thread.h"

#include <glib.h>

namespace varu::desktop {

void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) return true;
  // Acquired only when no other thread holds it: nobody runs the loop.
  if (!g_main_context_acquire(context)) return false;
  g_main_context_release(context);
  return true;
}

}  // namespace varu::desktop
