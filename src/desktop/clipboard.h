// The system clipboard, served on the GTK main thread (the toolkit's
// clipboard belongs to it): requests from any thread are queued and set in
// the order they were made. The text stays available while the application's
// main loop runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace varu::desktop {

// Puts `text` on the standard clipboard (not the primary selection); `done`
// runs on the main thread with nothing on success or the error text.
void copy_to_clipboard(std::string text, std::function<void(std::optional<std::string> error)> done);

}  // namespace varu::desktop
