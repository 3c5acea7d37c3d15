// How the commands hand links and folders to the desktop. Registered as
// managed state by tests; without it the desktop's default handlers are
// used.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/app.h"
#include "desktop/error.h"

namespace varu::app {

struct Opener {
  std::function<desktop::Result<void>(const std::string& url)> open_url;
  std::function<desktop::Result<void>(const std::filesystem::path& path)> open_path;
};

// The managed `Opener`, else the desktop's default handlers.
Opener opener_of(desktop::App& app);

}  // namespace varu::app
