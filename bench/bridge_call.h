// Sends one front-end command through the application's bridge (the
// dispatcher's gate and the command table) on a desktop that isn't running,
// and waits for its answer: what the benchmarks of command paths time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "desktop/app.h"
#include "desktop/invocation.h"

namespace varu::bench {

struct Answer {
  bool ok = false;
  std::string json;
};

inline Answer send(desktop::App& desktop, const std::string& name, const std::string& args) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Answer answer;
  };
  auto w = std::make_shared<Wait>();
  desktop::Invocation call(name, args, "main", [w](bool ok, std::string json) {
    std::lock_guard lock(w->m);
    w->answer = {ok, std::move(json)};
    w->done = true;
    w->cv.notify_all();
  });
  if (!app::invoke_gate(desktop, app::command_table(), call)) return {false, "not handled"};
  std::unique_lock lock(w->m);
  w->cv.wait(lock, [&] { return w->done; });
  return w->answer;
}

}  // namespace varu::bench
