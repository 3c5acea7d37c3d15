// Hands work to the GTK main thread (the default main context). Safe from any
// thread; runs at once when called on the main thread inside the loop.
#pragma once

#include <functional>

namespace varu::desktop {

void run_on_main(std::function<void()> fn);

// True on the thread that owns the default main context (the GTK thread
// while the loop runs).
bool on_main_thread();

}  // namespace varu::desktop
