// Files dropped on a window from other programs. WebKitGTK hands the page a
// drop's files without their paths, so this plugin reads the drop's URI list
// itself and sends the event named at construction with the local paths and
// the point of the drop in the page's CSS pixels:
// {"paths": [...], "x": number, "y": number}. The page tells what the files
// are for by what lies under that point. Drags that start inside the
// application are the page's own and send nothing. The web view never goes
// to a local file ("file:" URI) of its own accord, as it would for a file
// dropped where the page doesn't take it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/plugin.h"

namespace varu::desktop {

class FileDropPlugin : public Plugin {
 public:
  explicit FileDropPlugin(std::string event) : event_(std::move(event)) {}
  std::string_view name() const override { return "file-drop"; }
  void on_window_created(App& app, Window& window) override;

 private:
  std::string event_;
};

// The local file paths among a drop's URIs, in order: "file:" URIs without
// a host, or naming "localhost" or this computer. Others are left out.
std::vector<std::string> local_paths_of(const std::vector<std::string>& uris);

// The event's payload: the dropped paths and the drop's point in CSS pixels.
nlohmann::json file_drop_json(const std::vector<std::string>& paths, double x, double y);

}  // namespace varu::desktop
