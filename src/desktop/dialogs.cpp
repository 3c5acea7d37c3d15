/*
 * Dialogs are reached by two routes. The page's script dialogs arrive through a WebKit signal and
 * are answered before the handler returns, so they wait in a nested GTK loop; front-end commands
 * arrive through handle and are answered later, from a response callback. Both build their message
 * boxes with message_dialog. File choosers pass from file_options through chooser to run_chooser,
 * which reports the paths and then releases the chooser. Whatever a late answer needs is copied,
 * since handle has returned by then.
 */
#include "desktop/dialogs.h"

#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "base/check.h"
#include "desktop/app.h"
#include "desktop/main_thread.h"

namespace varu::desktop {

namespace {

// Shows an OK/Cancel question; true when OK was chosen.
bool show_confirm(Window* parent, const std::string& title, const std::string& message);

// Shows a message with one OK button and returns when it is dismissed.
// Without a display the message goes to standard error instead.
void show_message(Window* parent, const std::string& title, const std::string& message, MessageLevel level);

using nlohmann::json;

// A null window is allowed and gives a dialog without a parent.
GtkWindow* parent_of(Window* w) { return w ? w->gtk_window() : nullptr; }

GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::Info: return GTK_MESSAGE_INFO;
    case MessageLevel::Warning: return GTK_MESSAGE_WARNING;
    case MessageLevel::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

GtkWidget* message_dialog(Window* parent, const std::string& title, const std::string& message, MessageLevel level,
                          GtkButtonsType buttons) {
  // The text goes in as an argument of "%s", so percent signs in a message, which may come from
  // the page, are shown as they are and not read as format specifiers.
  GtkWidget* d = gtk_message_dialog_new(parent_of(parent), GTK_DIALOG_MODAL, message_type(level), buttons, "%s",
                                        message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  return d;
}

// Absent keys take the defaults given here. Filters that aren't objects and extensions that aren't
// strings are skipped, and the rest are kept.
FileDialogOptions file_options(const json& args) {
  FileDialogOptions o;
  o.title = args.value("title", "");
  o.directory = args.value("directory", false);
  o.multiple = args.value("multiple", false);
  o.default_path = args.value("defaultPath", "");
  if (auto f = args.find("filters"); f != args.end() && f->is_array())
    for (const auto& filter : *f) {
      if (!filter.is_object()) continue;
      FileFilter ff;
      ff.name = filter.value("name", "");
      for (const auto& e : filter.value("extensions", json::array()))
        if (e.is_string()) ff.extensions.push_back(e.get<std::string>());
      o.filters.push_back(std::move(ff));
    }
  return o;
}

GtkFileChooserNative* chooser(Window* parent, const FileDialogOptions& o, GtkFileChooserAction action) {
  // The two null labels leave the accept and cancel buttons to GTK's default texts.
  GtkFileChooserNative* c = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                                        parent_of(parent), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(c);
  gtk_file_chooser_set_select_multiple(fc, o.multiple);
  // The default path may name a folder or a file. Saving with "/home/u/a.txt", when that isn't a
  // folder, starts in "/home/u" if it exists and proposes the name "a.txt" either way; opening
  // selects the file itself.
  if (!o.default_path.empty()) {
    if (g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, o.default_path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* dir = g_path_get_dirname(o.default_path.c_str());
      gchar* base = g_path_get_basename(o.default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, o.default_path.c_str());
    }
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    // The chooser takes over the new filter's floating reference, so the filter isn't released
    // here.
    gtk_file_chooser_add_filter(fc, filter);
  }
  return c;
}

// Returns as soon as the chooser is shown. A C signal handler carries a single data pointer, so
// the callback is moved to the heap; the handler calls it, then deletes it and drops the reference
// that creating the chooser gave. Every response other than accept passes on an empty list.
void run_chooser(GtkFileChooserNative* c, std::function<void(std::vector<std::string>)> done) {
  auto* cb = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(c, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* l = files; l; l = l->next) {
                         paths.emplace_back(static_cast<char*>(l->data));
                         // Each name is a separate allocation, freed once copied; g_slist_free
                         // releases only the list nodes.
                         g_free(l->data);
                       }
                       g_slist_free(files);
                     }
                     (*cb)(std::move(paths));
                     delete cb;
                     g_object_unref(d);
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(c));
}

// TRUE tells WebKit that the dialog was dealt with here. FALSE leaves the other kinds, such as
// prompt(), to WebKit's own handling.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const std::string text = webkit_script_dialog_get_message(dialog);
  const std::string title = window->app().config().product_name;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      show_message(window, title, text, MessageLevel::Info);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // The page's confirm() reads this flag once the handler returns, so the question has to
      // block until it is answered.
      webkit_script_dialog_confirm_set_confirmed(dialog, show_confirm(window, title, text));
      return TRUE;
    default:
      return FALSE;
  }
}

void show_message(Window* parent, const std::string& title, const std::string& message, MessageLevel level) {
  VARU_DCHECK(on_main_thread());
  // Returns true when GTK is already initialised, so the check costs little in a running
  // application and also works before GTK is set up.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
    return;
  }
  GtkWidget* d = message_dialog(parent, title, message, level, GTK_BUTTONS_OK);
  // Runs a nested main loop: other events are still handled while this call waits. It doesn't
  // destroy the dialog, so that is done next.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

bool show_confirm(Window* parent, const std::string& title, const std::string& message) {
  VARU_DCHECK(on_main_thread());
  GtkWidget* d = message_dialog(parent, title, message, MessageLevel::Info, GTK_BUTTONS_OK_CANCEL);
  // Closing the dialog by its window button gives a different response from OK and so counts as a
  // refusal.
  const bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(d);
  return ok;
}

// The chooser runs without blocking; `done` gets the chosen paths (none when
// cancelled).
void open_file_dialog(Window* parent, const FileDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
  VARU_DCHECK(on_main_thread());
  run_chooser(chooser(parent, options,
                      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
              std::move(done));
}

void save_file_dialog(Window* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  VARU_DCHECK(on_main_thread());
  // Adapts the list callback of run_chooser to a single optional path: an empty list, meaning
  // cancelled, becomes nullopt.
  run_chooser(chooser(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE),
              [done = std::move(done)](std::vector<std::string> paths) {
                done(paths.empty() ? std::nullopt : std::optional(paths.front()));
              });
}

}  // namespace

void DialogPlugin::on_window_created(App&, Window& window) {
  // The handler gets the bare Window pointer, so the window has to stay alive for as long as its
  // web view can emit this signal.
  g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

bool DialogPlugin::handle(App&, Window* window, std::string_view command, const Invocation& call) {
  const json args = call.args();
  if (command == "message") {
    const std::string kind = args.value("kind", "info");
    // An unknown kind falls back to Info, just as any `buttons` value but "okCancel" gives a
    // single OK button.
    const MessageLevel level = kind == "error"     ? MessageLevel::Error
                               : kind == "warning" ? MessageLevel::Warning
                                                   : MessageLevel::Info;
    const bool ok_cancel = args.value("buttons", "ok") == "okCancel";
    GtkWidget* d = message_dialog(window, args.value("title", ""), args.value("message", ""), level,
                                  ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK);
    // Unlike show_message, this doesn't wait. The connection owns a heap copy of the Invocation
    // and deletes it through the destroy notifier when the handler goes away with the dialog, so
    // the response code must not delete it as well. Any response other than OK resolves to false.
    g_signal_connect_data(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                            static_cast<Invocation*>(data)->resolve(json(response == GTK_RESPONSE_OK));
                            gtk_widget_destroy(GTK_WIDGET(dlg));
                          }),
                          new Invocation(call),
                          [](gpointer data, GClosure*) { delete static_cast<Invocation*>(data); },
                          G_CONNECT_DEFAULT);
    gtk_widget_show(d);
    return true;
  }
  if (command == "open") {
    const FileDialogOptions o = file_options(args);
    // `call` and `multiple` are captured by value because the callback runs after this function
    // and its locals are gone. With `multiple` set, even one chosen path is sent as an array.
    open_file_dialog(window, o, [call, multiple = o.multiple](std::vector<std::string> paths) {
      if (paths.empty())
        call.resolve(json(nullptr));
      else if (multiple)
        call.resolve(json(paths));
      else
        call.resolve(json(paths.front()));
    });
    return true;
  }
  if (command == "save") {
    save_file_dialog(window, file_options(args), [call](std::optional<std::string> path) {
      call.resolve(path ? json(*path) : json(nullptr));
    });
    return true;
  }
  return false;
}

}  // namespace varu::desktop
