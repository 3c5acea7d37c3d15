// A window whose page's web process ended (a crash, the memory limit, a
// kill) shows only its last frame and takes no input. The first end reloads
// the page; an end within kPageEndRepeat of the one before asks first, in a
// native message with Reload and Quit, since the page may end again on its
// own. Each end is logged with its reason and sent to the window-event hook
// as `PageEnded` first.
#pragma once

#include <chrono>

namespace varu::desktop {

class Window;

inline constexpr std::chrono::seconds kPageEndRepeat{60};

// Watches the window's view; main thread, once per window.
void recover_page_on_process_end(Window& window);

}  // namespace varu::desktop
