// Closing the main window, quitting from the tray or the page's own Quit, or
// the launcher quitting on its own (after the last game once the window was
// closed, or once a game is up with "keep the launcher open: close"), while
// the page holds an edit that isn't saved: the page says so while it
// holds one (`window_close_hold`{held}), and a close or quit then asks it
// first (the `close_asked` event {quit}) and waits for its answer
// (`window_close_answer`{answer}): "asking" while the user chooses, then
// "close" or "stay". A page that doesn't acknowledge the question within
// kCloseAskWait (a dead or hung page) doesn't keep the launcher open: the
// close goes on. A quit on a signal never asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace varu::app {

inline constexpr std::chrono::milliseconds kCloseAskWait{5000};

enum class Leaving { Close, Quit };
enum class PageAnswer { Asking, Close, Stay };

// The question's state; every member is safe from any thread.
class CloseGuard {
 public:
  void hold(bool held);
  bool held() const;
  // A close or quit asked for: the number of the question to put to the
  // page, or none when it goes on at once. A quit asked while a close waits
  // makes the answer quit.
  std::optional<std::uint64_t> ask(Leaving what);
  // The page's answer: what to carry out now, if anything.
  std::optional<Leaving> answer(PageAnswer answer);
  // The wait for question `number` ran out: what to carry out when the page
  // never acknowledged it.
  std::optional<Leaving> wait_ended(std::uint64_t number);
  // The page ended: its edits are gone with it, and so is its question.
  void page_ended();

 private:
  struct Pending {
    Leaving what;
    std::uint64_t number;
    bool acknowledged;
  };
  mutable std::mutex mutex_;
  bool held_ = false;
  std::optional<Pending> pending_;
  std::uint64_t next_ = 1;
};

// The `close_asked` event's payload.
nlohmann::ordered_json close_asked_json(Leaving what);

// Asks the page when it holds an edit (the window shown, the event sent, the
// wait started on the main loop) and returns true; false when the close or
// quit may go on. Main thread.
bool ask_page_before(desktop::App& app, Leaving what);
// Quits, unless the page is asked first.
void quit_unless_page_asked(desktop::App& app);
// The launcher's own quit, from any thread: `quit_unless_page_asked` on the
// main loop. True when the page holds an edit, so the launcher stays at
// least until it answers.
bool post_quit_unless_page_asked(desktop::App& app);

// The page's answer to the question: the close or quit goes on at Close.
void take_page_answer(desktop::App& app, CloseGuard& guard, PageAnswer answer);

}  // namespace varu::app
