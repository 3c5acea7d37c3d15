#include "app/play/close_guard.h"

#include <glib.h>

#include "app/play/play_state.h"
#include "core/log.h"
#include "desktop/main_thread.h"

namespace varu::app {

void CloseGuard::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

bool CloseGuard::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::optional<std::uint64_t> CloseGuard::ask(Leaving what) {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  if (pending_ && pending_->what == Leaving::Quit) what = Leaving::Quit;
  // A question asked again (a second click on ×) waits for its own
  // acknowledgement: a page that hung after the first one lets it go on.
  pending_ = Pending{what, next_++, false};
  return pending_->number;
}

std::optional<Leaving> CloseGuard::answer(PageAnswer answer) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  switch (answer) {
    case PageAnswer::Asking: pending_->acknowledged = true; return std::nullopt;
    case PageAnswer::Stay: pending_.reset(); return std::nullopt;
    case PageAnswer::Close: break;
  }
  const Leaving what = pending_->what;
  pending_.reset();
  held_ = false;
  return what;
}

std::optional<Leaving> CloseGuard::wait_ended(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (!pending_ || pending_->number != number || pending_->acknowledged) return std::nullopt;
  const Leaving what = pending_->what;
  pending_.reset();
  held_ = false;
  return what;
}

void CloseGuard::page_ended() {
  std::lock_guard lock(mutex_);
  held_ = false;
  pending_.reset();
}

nlohmann::ordered_json close_asked_json(Leaving what) {
  nlohmann::ordered_json out;
  out["quit"] = what == Leaving::Quit;
  return out;
}

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib::window";

void carry_out(desktop::App& app, Leaving what) {
  if (what == Leaving::Quit) {
    // As the tray's Quit: the games keep running.
    app.exit(0);
    return;
  }
  // The guard no longer holds: this close goes the way any close goes.
  if (auto* main = app.window("main")) main->close();
}

struct WaitEnd {
  desktop::App* app;
  std::uint64_t number;
};

}  // namespace

bool ask_page_before(desktop::App& app, Leaving what) {
  auto guard = app.state().try_get<CloseGuard>();
  if (!guard) return false;
  const auto number = guard->ask(what);
  if (!number) return false;
  core::log::info(kTarget, "the page holds an edit that isn't saved: asking it before the {}",
                  what == Leaving::Quit ? "quit" : "close");
  // A quit from the tray may come while the window is hidden there: the
  // question is shown with it.
  bring_launcher_back(app);
  app.emit("close_asked", close_asked_json(what));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kCloseAskWait.count()),
      +[](gpointer data) -> gboolean {
        const auto* end = static_cast<WaitEnd*>(data);
        if (auto guard = end->app->state().try_get<CloseGuard>())
          if (auto what = guard->wait_ended(end->number)) {
            core::log::warn(kTarget, "the page didn't answer the question about its edit: going on");
            carry_out(*end->app, *what);
          }
        return G_SOURCE_REMOVE;
      },
      new WaitEnd{&app, *number}, +[](gpointer data) { delete static_cast<WaitEnd*>(data); });
  return true;
}

void quit_unless_page_asked(desktop::App& app) {
  if (!ask_page_before(app, Leaving::Quit)) carry_out(app, Leaving::Quit);
}

bool post_quit_unless_page_asked(desktop::App& app) {
  auto guard = app.state().try_get<CloseGuard>();
  const bool asks = guard && guard->held();
  desktop::run_on_main([&app] { quit_unless_page_asked(app); });
  return asks;
}

void take_page_answer(desktop::App& app, CloseGuard& guard, PageAnswer answer) {
  if (auto what = guard.answer(answer)) carry_out(app, *what);
}

}  // namespace varu::app
