/*
 * Runs a GTK application whose windows show pages in WebKitGTK views, and routes commands and
 * events between those pages and C++ handlers. `run` registers with GApplication and, in the first
 * instance, starts loading the first window's page; the command line signal then leads to `start`,
 * which starts the plugins, creates the windows and calls the setup hook. Events go out through
 * `emit` to pages and listeners. URI schemes have to be registered before `run`, since the web
 * context is built from them. Work passed to the main thread checks a liveness watch before it
 * touches the App.
 */
#include "desktop/app.h"

#include <unistd.h>

#include <utility>

#include "desktop/restart.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "base/check.h"
#include "desktop/bridge_script.h"
#include "desktop/internal/app_impl.h"
#include "desktop/internal/page_recovery.h"
#include "desktop/log.h"
#include "desktop/main_thread.h"
#include "desktop/single_instance.h"

namespace varu::desktop {


namespace {

// One is allocated for each custom scheme in `build_context`, because WebKit's plain C callback
// can't capture the handler. The web context owns it and deletes it through the destroy callback
// given at registration.
struct SchemeSlot {
  App::Impl* impl;
  SchemeHandler handler;
};

std::vector<std::string> command_line_args(GApplicationCommandLine* cl) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// Accepts `sync:done` and refuses the empty name, spaces, quotes, dots and non-ASCII bytes.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace

App::App(AppConfig config, AssetProvider assets)
    : config_(std::move(config)), assets_(std::move(assets)), impl_(std::make_unique<Impl>(*this)) {}

App::~App() {
  // Ended first, so that work still queued by `emit_text` or `exit` finds the watch dead and
  // returns before touching this object.
  impl_->alive.end();
  for (auto& w : windows_) {
    // The handlers carry the raw Window pointer as their data. Disconnecting them before the
    // destroy keeps the "destroy" handler from erasing from `windows_` while this loop walks it,
    // and from calling `exit`.
    g_signal_handlers_disconnect_matched(w->gtk_window(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, w.get());
    gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  }
  windows_.clear();
}

bool App::display_available() { return gtk_init_check(nullptr, nullptr); }

void App::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void App::register_command(std::string name, CommandHandler handler) {
  // A name registered twice keeps the later handler.
  commands_.insert_or_assign(std::move(name), std::move(handler));
}

void App::set_command_entry(std::function<bool(Invocation&)> entry) { entry_ = std::move(entry); }

void App::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

void App::on_setup(std::function<void(App&)> hook) { setup_ = std::move(hook); }
void App::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  window_event_ = std::move(handler);
}
void App::on_exit(std::function<void(App&)> hook) { exit_hook_ = std::move(hook); }

bool App::uses_single_instance() const {
  for (const auto& p : plugins_)
    if (dynamic_cast<const SingleInstancePlugin*>(p.get())) return true;
  return false;
}

Window* App::window(std::string_view label) {
  // The pointers handed out here and by `windows` are borrowed: the "destroy" handler frees the
  // Window.
  VARU_DCHECK(on_main_thread());
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> App::windows() {
  VARU_DCHECK(on_main_thread());
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::filesystem::path App::app_data_dir() const {
  if (!config_.data_dir.empty()) return config_.data_dir;
  return std::filesystem::path(g_get_user_data_dir()) / config_.identifier;
}
std::filesystem::path App::app_config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / config_.identifier;
}

// ---- events ---------------------------------------------------------------

bool App::emit(std::string_view event, const nlohmann::json& payload) {
  // `replace` turns ill-formed UTF-8 into U+FFFD, where the default handler would throw.
  return emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
bool App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// True means the event was accepted for delivery, not that a page or listener received it.
bool App::emit_text(std::string_view event, std::string payload_json) {
  // The payload becomes part of a script: it must be JSON and nothing else.
  if (!valid_event_name(event) || !nlohmann::json::accept(payload_json)) return false;
  run_on_main([this, alive = impl_->alive.watch(), ev = std::string(event), payload = std::move(payload_json)] {
    if (!alive.alive()) return;
    deliver_event(ev, payload);
  });
  return true;
}

void App::deliver_event(const std::string& event, const std::string& payload) {
  const std::string script = dispatch_event_script(nlohmann::json(event).dump(), payload);
  // The final slash makes the prefix test stop at a whole host name: without it, a host `app`
  // would also match `app.other`.
  const std::string own = impl_->origin() + "/";
  for (auto& w : windows_) {
    // Only our own pages hear events, not a page the view was led to.
    const char* uri = webkit_web_view_get_uri(w->web_view());
    if (uri && std::string_view(uri).starts_with(own)) w->eval(script);
  }
  // The listeners are copied before the first is called, so one may call `listen` or `unlisten`
  // without breaking the iteration. A listener removed by an earlier one in the same round is
  // still called this once.
  std::vector<EventListener> targets;
  auto [lo, hi] = listeners_.equal_range(event);
  for (auto it = lo; it != hi; ++it) targets.push_back(it->second.second);
  for (auto& t : targets) t(payload);
}

std::uint64_t App::listen(std::string event, EventListener listener) {
  const auto id = next_listener_++;
  listeners_.emplace(std::move(event), std::make_pair(id, std::move(listener)));
  return id;
}

void App::unlisten(std::uint64_t id) {
  // The map is keyed by event name, so an id is found by a scan; an unknown id changes nothing.
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->second.first == id) {
      listeners_.erase(it);
      return;
    }
}

// ---- commands -------------------------------------------------------------

void App::dispatch(Invocation call, Window* window) {
  const std::string& name = call.command();
  if (name.starts_with("plugin:")) {
    // Checked before any lookup, so a refused command gets the refusal whether or not something
    // handles it.
    if (auto refusal = config_.permissions.check(name)) {
      call.reject_message(*refusal);
      return;
    }
    const auto bar = name.find('|');
    if (bar != std::string::npos) {
      // 7 is the length of `plugin:`. In `plugin:window|show` the bar is at 13, so the group is
      // the 6 characters `window` and the command is `show`.
      const std::string_view group = std::string_view(name).substr(7, bar - 7);
      const std::string_view command = std::string_view(name).substr(bar + 1);
      // Core commands are tried first and win over a plugin of the same group name.
      if (handle_core_command(*this, window, group, command, call)) return;
      for (auto& p : plugins_)
        if (p->name() == group && p->handle(*this, window, command, call)) return;
    }
    call.reject_message(fmt::format("Command {} not found", name));
    return;
  }
  if (auto it = commands_.find(name); it != commands_.end()) {
    it->second(std::move(call));
    return;
  }
  // The fallback entry sees only names without a registered handler, and true means it took the
  // call.
  if (entry_ && entry_(call)) return;
  call.reject_message(fmt::format("Command {} not found", name));
}

// Has to run before `new_view`, which needs both `context` and `content`. `start_first_page` calls
// it, or `start` when that didn't.
void App::Impl::build_context() {
  context = app.config_.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, app.config_.app_scheme.c_str(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sec, app.config_.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(sec, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "ipc");
  if (!app.config_.asset_scope.patterns().empty()) {
    app.config_.asset_scope.expand("APPDATA", app.app_data_dir());
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "asset");
  }
  for (auto& [scheme, handler] : app.schemes_) {
    auto* slot = new SchemeSlot{this, handler};
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* s = static_cast<SchemeSlot*>(data);
          s->handler(SchemeRequest(request));
        },
        slot, [](gpointer data) { delete static_cast<SchemeSlot*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  }

  if (app.config_.automation) allow_automation();

  content = webkit_user_content_manager_new();
  // Limits the bridge script to top frames of the app's own origin; injection at document start
  // puts it in place before the page's scripts run.
  const std::string allow = origin() + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void App::Impl::set_default_icon() {
  if (icon_set || app.config_.icon_png.empty()) return;
  // Set before decoding, so the second call, from `start`, doesn't decode again, even after a
  // failure.
  icon_set = true;
  // The stream borrows the bytes in `config_`, with no free function, and is released before this
  // returns.
  GInputStream* in = g_memory_input_stream_new_from_data(app.config_.icon_png.data(),
                                                         static_cast<gssize>(app.config_.icon_png.size()), nullptr);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  g_object_unref(in);
}

void App::Impl::allow_automation() {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, self->app.config_.product_name.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // The session gets the main window's view, not a new one:
                     // the launcher has one window.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                        auto* self = static_cast<Impl*>(data);
                                        if (self->app.windows_.empty()) return nullptr;
                                        Window& main = *self->app.windows_.front();
                                        // A window configured as hidden is shown here, as the
                                        // session is about to drive it.
                                        gtk_widget_show(GTK_WIDGET(main.gtk_window()));
                                        return main.web_view();
                                      }),
                                      self);
                     log::info("automation session started");
                   }),
                   this);
}

WindowEvent App::Impl::send_window_event(Window& window, WindowEventKind kind) {
  // Returned after the handler has seen it, so the caller can read what the handler set, such as
  // `prevent_close`.
  WindowEvent ev{kind};
  if (window.app().window_event_) window.app().window_event_(window, ev);
  return ev;
}

// The signal's data pointer already carries the window, so the kind of event is a template
// argument, with one callback instantiated for each.
template <WindowEventKind Kind>
gboolean App::Impl::on_focus_change(GtkWidget*, GdkEvent*, gpointer window) {
  send_window_event(*static_cast<Window*>(window), Kind);
  return FALSE;
}

void App::Impl::create_window(const WindowConfig& wc) {
  GtkWidget* w = gtk_application_window_new(gapp);
  GtkWindow* gw = GTK_WINDOW(w);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, wc.decorations);
  gtk_window_set_resizable(gw, wc.resizable);

  // The first window takes the view whose page is already loading.
  const bool loading = early_view != nullptr;
  WebKitWebView* view = loading ? std::exchange(early_view, nullptr) : new_view(wc);
  // The window itself in the same colour, for the moments before the view maps.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", wc.background.r,
                                       wc.background.g, wc.background.b, wc.background.a / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  if (loading) g_object_unref(view);  // the window holds it now
  gtk_widget_show(GTK_WIDGET(view));

  auto window = std::make_unique<Window>(app, wc, gw, view);
  // Stays valid as the callbacks' data while `windows_` grows, because the vector moves the owning
  // pointers and not the Window.
  Window* win = window.get();
  app.windows_.push_back(std::move(window));

  g_signal_connect(w, "delete-event", reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     const WindowEvent ev = send_window_event(*win, WindowEventKind::CloseRequested);
                     // Plugins are told even when the handler has prevented the close. Returning
                     // true from the callback keeps GTK from destroying the window.
                     for (auto& p : win->app().plugins_) p->on_window_closing(win->app(), *win);
                     return ev.prevent_close;
                   }),
                   win);
  g_signal_connect(w, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // Taken before the erase below, which frees `win`; the Destroyed event is
                     // sent while the window object still exists.
                     App& app = win->app();
                     send_window_event(*win, WindowEventKind::Destroyed);
                     std::erase_if(app.windows_, [win](const auto& p) { return p.get() == win; });
                     if (app.windows_.empty()) app.exit(0);
                   }),
                   win);
  g_signal_connect(w, "focus-in-event", reinterpret_cast<GCallback>(&on_focus_change<WindowEventKind::Focused>), win);
  g_signal_connect(w, "focus-out-event", reinterpret_cast<GCallback>(&on_focus_change<WindowEventKind::Unfocused>),
                   win);
  g_signal_connect(w, "window-state-event",
                   reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     static_cast<Window*>(data)->state_bits() = e->new_window_state;
                     return FALSE;
                   }),
                   win);
  g_signal_connect(view, "button-press-event", reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto& press = static_cast<Window*>(data)->last_press();
                     press = {true, static_cast<int>(e->button), static_cast<int>(e->x_root),
                              static_cast<int>(e->y_root), e->time};
                     return FALSE;
                   }),
                   win);
  // Pages may not open windows of their own.
  g_signal_connect(view, "create", reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  recover_page_on_process_end(*win);

  // Plugins see the window once its signals are connected and before `show` is called for it.
  for (auto& p : app.plugins_) p->on_window_created(app, *win);
  if (!loading) load_page(view, wc);
  if (wc.visible) {
    win->show();
  } else {
    realize_when_idle(view);
  }
}

void App::Impl::realize_when_idle(WebKitWebView* view) {
  // A hidden window is realized (its X window, icon and the view's drawing
  // surface made) while the loop waits for the page, so that showing it
  // later only maps it. A view that left its window meanwhile is skipped.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        // The idle source holds its own reference, so the view is still alive here even if its
        // window is gone; with no window it is its own toplevel.
        auto* v = GTK_WIDGET(data);
        if (gtk_widget_get_toplevel(v) != v && !gtk_widget_get_realized(v)) gtk_widget_realize(v);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// Returns a floating reference: the container in `create_window` takes it over, or
// `g_object_ref_sink` in `start_first_page`.
WebKitWebView* App::Impl::new_view(const WindowConfig& wc) {
  // Under automation the window's view is the one the session drives, which
  // WebKit wants marked from its creation.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            static_cast<gboolean>(app.config_.automation), nullptr));
  GdkRGBA bg{wc.background.r / 255.0, wc.background.g / 255.0, wc.background.b / 255.0, wc.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  return view;
}

void App::Impl::load_page(WebKitWebView* view, const WindowConfig& wc) {
  // `/index.html` and `index.html` lead to the same address, with one slash after the origin.
  const std::string page = wc.page.starts_with('/') ? wc.page.substr(1) : wc.page;
  webkit_web_view_load_uri(view, (origin() + "/" + page).c_str());
}

void App::Impl::start_first_page() {
  if (app.config_.windows.empty() || !gdk_display_get_default()) return;
  build_context();
  const WindowConfig& first = app.config_.windows.front();
  // The owned reference keeps the view alive until `create_window` puts it into the first window
  // and drops this one.
  early_view = WEBKIT_WEB_VIEW(g_object_ref_sink(new_view(first)));
  load_page(early_view, first);
  // The icon (a PNG decode) waits until the page is on its way.
  set_default_icon();
}

void App::Impl::start(const std::vector<std::string>& args) {
  // Set first, so that a later command line goes to `on_second_instance` instead of starting
  // twice.
  started = true;
  // Keeps the main loop alive independently of windows, until `exit` releases it.
  g_application_hold(G_APPLICATION(gapp));
  if (!context) build_context();
  set_default_icon();
  for (auto& p : app.plugins_) p->on_start(app, args);
  for (const auto& wc : app.config_.windows) create_window(wc);
  // Runs last, when the configured windows exist and can be found by label.
  if (app.setup_) app.setup_(app);
}

int App::Impl::on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  auto args = command_line_args(cl);
  if (!g_application_command_line_get_is_remote(cl) && !impl->started) {
    impl->start(args);
    return 0;
  }
  // Reached for a second start's command line, forwarded by GApplication; the working directory is
  // that process's and may be null.
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  for (auto& p : impl->app.plugins_) p->on_second_instance(impl->app, args, cwd ? cwd : "");
  return 0;
}

int App::run(int argc, char** argv) {
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Without the single instance plugin each start runs as an application of its own.
  if (!uses_single_instance()) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // An invalid ID is passed as null, which GApplication accepts and runs without uniqueness.
  const char* id = g_application_id_is_valid(config_.identifier.c_str()) ? config_.identifier.c_str() : nullptr;
  impl_->gapp = gtk_application_new(id, flags);
  g_signal_connect(impl_->gapp, "command-line", G_CALLBACK(Impl::on_command_line), impl_.get());
  argv_.assign(argv, argv + argc);
  // Registering first tells a second start, which only hands its command
  // line to the running one and ends, from the first: only the first loads
  // its page early (a second start's page would spawn web processes and keep
  // the end of its run busy). A failed registration is reported by the run.
  GError* err = nullptr;
  const bool registered = g_application_register(G_APPLICATION(impl_->gapp), nullptr, &err);
  if (err) g_error_free(err);
  if (registered && !g_application_get_is_remote(G_APPLICATION(impl_->gapp))) impl_->start_first_page();
  running_ = true;
  const int status = g_application_run(G_APPLICATION(impl_->gapp), argc, argv);
  running_ = false;
  // A second start ends here, as its command line was handled by the first: nothing was started,
  // so no exit hooks run.
  if (!impl_->started) return status;
  for (auto& p : plugins_) p->on_exit(*this);
  if (exit_hook_) exit_hook_(*this);
  if (restart_.load()) start_again();
  return exit_code_;
}

void App::start_again() {
  char exe[4096];
  // `readlink` adds no terminating NUL; the byte held back leaves room for the one written below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    log::warn("restart: the executable wasn't found");
    return;
  }
  exe[n] = 0;
  if (auto started = start_after_exit(exe, argv_); !started)
    log::warn("restart: {}", started.error().message);
}

void App::restart() {
  // Set before `exit`, so that `run` finds it once the loop has ended.
  restart_.store(true);
  // Without a running loop there is no `run` to finish the job, so the hook and the restart happen
  // here and the process ends.
  if (!running_) {
    if (exit_hook_) exit_hook_(*this);
    start_again();
    std::exit(kRestartExitCode);
  }
  exit(kRestartExitCode);
}

void App::exit(int code) {
  run_on_main([this, alive = impl_->alive.watch(), code] {
    // The first exit code wins: the `exit(0)` sent when the last window closes can't replace a
    // restart code already set.
    if (!alive.alive() || impl_->exiting) return;
    impl_->exiting = true;
    exit_code_ = code;
    if (impl_->gapp) {
      // Balances the hold taken in `start`; the quit then ends the loop even with windows open.
      g_application_release(G_APPLICATION(impl_->gapp));
      g_application_quit(G_APPLICATION(impl_->gapp));
    }
  });
}

}  // namespace varu::desktop
