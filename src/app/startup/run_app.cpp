/*
 * Brings the process from its first instruction to the event loop and ends it with the loop's exit
 * code. Logging and crash handling go in first, so that later failures are recorded; then the
 * automation request is judged, and the configuration and page files are built on a helper thread.
 * Their result is moved into the application object, which gets its plugins, hooks and command
 * entry before the loop starts. The set-up hook and the command entry are only registered here and
 * run from inside the loop.
 */
#include "app/startup/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/commands/app/close_guard.h"
#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "app/commands/game/screenshot_commands.h"
#include "app/play/deep_links.h"
#include "app/play/play_state.h"
#include "app/start_clock.h"
#include "app/startup/app_config.h"
#include "app/startup/automation.h"
#include "app/startup/crash_record.h"
#include "app/startup/exit.h"
#include "app/startup/setup.h"
#include "app/startup/startup_failure.h"
#include "app/startup/web_assets.h"
#include "app/startup/window_events.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/util/paths.h"
#include "desktop/bundle.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/file_drop.h"
#include "desktop/log.h"
#include "desktop/opener.h"
#include "desktop/single_instance.h"
#include "desktop/update_signature.h"
#include "desktop/window_state.h"

namespace varu::app {

namespace {

struct Context {
  desktop::AppConfig config;
  desktop::AssetProvider assets;
};

// Builds the configuration and the page's files on a thread with an 8 MiB
// stack, as the embedded page's tables may be large.
std::optional<Context> build_context(std::span<const WebFile> front_end) {
  // Shared between the two threads through one pointer. It lives in this stack frame, so the join
  // below has to come before the function returns.
  struct Job {
    std::span<const WebFile> files;
    std::optional<Context> out;
    bool panicked = false;
  } job{front_end, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception that left a thread's start function would end the process through
        // std::terminate; the flag carries the failure back to the calling thread instead.
        try {
          // Stays empty when no file has the icon's path or its body can't be inflated; the
          // configuration is built either way.
          std::string icon;
          for (const auto& f : j->files)
            if (f.path == "/icons/128x128.png")
              if (auto body = inflate_web_file(f)) icon = std::move(*body);
          j->out = Context{app_config(std::move(icon)), web_asset_provider(j->files)};
        } catch (...) {
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number. Without a thread there is nothing to join, so this
  // check comes before the join.
  if (made != 0) {
    handle_panic("unable to create thread with 8MiB stack");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fputs("the generated context panicked during creation\n", stderr);
    std::exit(101);
  }
  // Holds a value whenever this line is reached, as both failures end the process above; run_app
  // relies on that and dereferences it unchecked.
  return std::move(job.out);
}

void route_desktop_logs() {
  desktop::log::set_sink([](desktop::log::Level level, std::string_view target, std::string_view message) {
    using L = core::log::Level;
    // Debug, Info and Warn map to their namesakes, and whatever else the desktop layer sends is
    // logged as Error.
    const L l = level == desktop::log::Level::Debug  ? L::Debug
                : level == desktop::log::Level::Info ? L::Info
                : level == desktop::log::Level::Warn ? L::Warn
                                                     : L::Error;
    if (core::log::enabled(l, target)) core::log::write(l, target, message);
  });
}

}  // namespace

void run_app(int argc, char** argv, std::span<const WebFile> front_end) {
  mark_process_start();

  // Logging and the log file; without a data folder, standard error only.
  auto root = core::data_root();
  if (auto log_path = core::log::install_app_logging(root ? std::optional(*root) : std::nullopt))
    set_crash_log_path(*log_path);
  route_desktop_logs();
  install_crash_handlers([](const std::string& report) { show_startup_failure(report); });

  // Without a display there is no window to open; say so in the log.
  if (!desktop::App::display_available()) start_failure("no display to open the window on");

  // Automation only for a test data folder; refused outright otherwise.
  const core::SysRoots env;
  const auto automation = automation_request(std::vector<std::string>(argv, argv + argc),
                                             env.getenv("VARU_LAUNCHER_HOME"), env.getenv("TMPDIR"));
  // A refused request ends the process with code 2 before any window exists; a start that didn't
  // ask for automation passes through.
  if (automation.requested && !automation.allowed()) {
    std::fprintf(stderr, "%s\n", automation.refusal.c_str());
    std::exit(2);
  }
  // Has to follow automation_request, which looks for the switch in the full argument list. The
  // shortened count is what the event loop gets.
  argc = strip_automation_switch(argc, argv);
  // The real-window flows of the self-update stand in a package format of
  // their choosing; only a launcher driven by automation takes it.
  if (automation.allowed())
    if (auto bundle = env.getenv("VARU_AUTOMATION_BUNDLE_TYPE")) desktop::use_automation_bundle_type(*bundle);

  auto context = build_context(front_end);
  context->config.automation = automation.allowed();
  // One data folder for the launcher and the desktop layer (its asset scope).
  if (root) context->config.data_dir = *root;
  // Empties the context, so changes to the configuration belong above this line.
  auto app = std::make_unique<desktop::App>(std::move(context->config), std::move(context->assets));
  desktop::App& a = *app;

  // Plugins, in this order.
  a.add_plugin(std::make_unique<desktop::SingleInstancePlugin>(
      [](desktop::App& app, const std::vector<std::string>& args, const std::string&) {
        // PlayState is registered by the set-up, so the lookup allows for its absence.
        if (auto play = app.state().try_get<PlayState>()) play->window_closed.store(false);
        show_main_window(app);
        route_second_launch(app, args);
      }));
  a.add_plugin(std::make_unique<desktop::DeepLinkPlugin>(std::vector<std::string>{"varu"}));
  a.add_plugin(std::make_unique<desktop::OpenerPlugin>());
  a.add_plugin(std::make_unique<desktop::DialogPlugin>());
  a.add_plugin(std::make_unique<desktop::WindowStatePlugin>());
  a.add_plugin(std::make_unique<desktop::UpdaterPlugin>(kUpdaterPublicKey));
  a.add_plugin(std::make_unique<desktop::FileDropPlugin>("file_drop"));

  a.register_uri_scheme("vthumb", [&a](desktop::SchemeRequest request) { thumbnail_scheme_handler(a, std::move(request)); });

  a.on_setup([](desktop::App& app) {
    if (auto done = setup_app(app); !done) start_failure(done.error());
    mark_setup_finished();
  });
  a.state().manage(std::make_shared<CloseGuard>());
  a.on_window_event(handle_window_event);
  a.set_command_entry([&a](desktop::Invocation& call) { return invoke_gate(a, command_table(), call); });
  a.on_exit([](desktop::App& app) { on_app_exit(app); });

  const int code = a.run(argc, argv);
  // std::exit doesn't unwind this frame: the application object isn't destroyed, and the
  // references to it held by the callbacks stay valid while exit handlers run.
  std::exit(code);
}

}  // namespace varu::app
