/*
 * Registers one GLib source per signal, so the quit runs as a main loop callback, outside signal
 * handler context, where logging would be unsafe.
 */
#include "app/startup/quit_on_signal.h"

#include <glib-unix.h>
#include <signal.h>

#include "app/commands/app/tray_menu.h"
#include "core/log.h"

namespace varu::app {

void quit_on_signal(desktop::App& app) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          core::log::info("varu_launcher_lib::control", "signal: quitting");
          tray_quit(*static_cast<desktop::App*>(data));
          // Drops this signal's source only; the other two stay registered.
          return G_SOURCE_REMOVE;
        },
        &app);
  }
}

}  // namespace varu::app
