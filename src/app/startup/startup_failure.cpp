/*
 * Ends a start that can't go on: the failure is logged first, so it is recorded even where no
 * dialog can be shown, then a modal GTK dialog blocks until it is dismissed, and the process
 * exits.
 */
#include "app/startup/startup_failure.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "core/log.h"

namespace varu::app {

std::string startup_failure_message(const std::string& text) {
  std::string details;
  if (auto path = core::log::log_file_path()) details = "\n\nThe details are in " + path->string();
  return "Varu Launcher couldn't start: " + text +
         "\n\nCheck that the disk isn't full and that no antivirus is blocking the launcher's folder, then open it "
         "again." +
         details;
}

void show_startup_failure(const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string message = startup_failure_message(text);
  // The message goes through "%s" because this argument is a printf format; a percent sign in the
  // error or the log path stays literal.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Varu Launcher couldn't start");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void start_failure(const std::string& text) {
  core::log::error("varu_launcher_lib", "Varu Launcher couldn't start: {}", text);
  show_startup_failure(text);
  std::exit(1);
}

}  // namespace varu::app
