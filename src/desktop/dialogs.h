// Native dialogs (GTK): messages, OK/Cancel questions and file choosers.
//
// The dialog plugin also makes the page's alert() a native message dialog
// and its confirm() a native OK/Cancel dialog whose answer is true exactly
// when OK was chosen. Front-end commands:
//   "plugin:dialog|message" {title?, message, kind?: "info"|"warning"|"error",
//                            buttons?: "ok"|"okCancel"} -> true when OK was chosen
//   "plugin:dialog|open" {title?, directory?, multiple?, defaultPath?,
//                         filters?: [{name, extensions: [..]}]}
//       -> a path, a list of paths (multiple) or null when cancelled
//   "plugin:dialog|save" {title?, defaultPath?, filters?} -> a path or null
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/plugin.h"

namespace varu::desktop {

enum class MessageLevel { Info, Warning, Error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  std::vector<FileFilter> filters;
};

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void on_window_created(App& app, Window& window) override;
  bool handle(App& app, Window* window, std::string_view command, const Invocation& call) override;
};

}  // namespace varu::desktop
