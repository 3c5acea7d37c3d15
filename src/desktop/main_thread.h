// Hands work to the GTK main thread (the default main context). Safe from any
// thread; runs at once when called on the main thread inside the loop.
#pragma once

#include <functional>

namespace varu::desktop {

void run_on_main(std::function<void()> fn);

// True on the thread that runs the main loop (it owns the default main
// context), and on any thread while no thread runs it: before the loop starts
// and after it ends, the thread that sets up or tears down acts as the main
// thread. Main-thread-only entry points check it with `VARU_DCHECK`.
bool on_main_thread();

}  // namespace varu::desktop
