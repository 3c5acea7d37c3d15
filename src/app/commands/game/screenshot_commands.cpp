/*
 * Turns thumbnail requests and delete calls from the front end into calls on the game's screenshot
 * code. A thumbnail URI is reduced to a file path, then served on a blocking task that sends back
 * status, type and bytes. A delete call goes through the command table, which reads its arguments
 * before the handler resolves the instance's folder.
 */
#include "app/commands/game/screenshot_commands.h"

#include <optional>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "base/hex_digit.h"
#include "core/async/runtime.h"
#include "core/util/utf8.h"
#include "game/instance/instance_ops.h"
#include "game/instance/screenshots.h"

namespace varu::app {

namespace fs = std::filesystem;

namespace {

// These 31536000 seconds are 365 days, during which a cached answer needs no new request. A
// changed image therefore needs a different URI, such as a new query, which
// requested_thumbnail_path drops.
constexpr std::string_view kCacheControl = "max-age=31536000, immutable";

}  // namespace

std::string requested_thumbnail_path(std::string_view uri) {
  std::string_view path = "/";
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    const std::string_view rest = uri.substr(scheme + 3);
    const auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Cutting comes before decoding, so an escaped "%3F" stays part of the file name.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty()) path = "/";
  path.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path: "%20" gives 2 * 16 + 0 = 32, a space, while a trailing
    // "%2" is copied as it is.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = base::hex_digit_value(path[i + 1]), lo = base::hex_digit_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return core::utf8_lossy(out);
}

void thumbnail_scheme_handler(desktop::App& app, desktop::SchemeRequest request) {
  std::optional<fs::path> root;
  // Without a CoreState the root stays empty, and serve_thumbnail answers 503.
  if (auto core = app.state().try_get<CoreState>()) root = core->root();
  core::async::spawn_blocking([root = std::move(root), request = std::move(request)] {
    game::ThumbnailAnswer a = game::serve_thumbnail(root, requested_thumbnail_path(request.uri()));
    desktop::SchemeResponse r;
    r.status = a.status;
    if (a.status == 200) {
      r.mime = a.content_type;
      r.body = std::move(a.body);
      r.headers = {{"Content-Type", a.content_type}, {"Cache-Control", std::string(kCacheControl)}};
    } else {
      r.mime = {};
    }
    request.respond(std::move(r));
  }).detach();  // ends with its one answer
}

namespace {

struct ScreenshotDeleteArgs {
  std::string instance_id;
  std::vector<std::string> files;
};
constexpr auto kScreenshotDeleteParams = core::json::param_list<ScreenshotDeleteArgs>(
    core::json::required_param<&ScreenshotDeleteArgs::instance_id>("instanceId"),
    core::json::required_param<&ScreenshotDeleteArgs::files>("files"));

CommandOutput screenshot_delete_command(CommandCall& call, const ScreenshotDeleteArgs& args) {
  auto id = args.instance_id;
  auto files = args.files;
  auto game = VARU_TRY(call.state<game::Game>());
  // Loaded only for its error: an unknown instance is refused even when the file list is empty.
  if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
  const fs::path folder = game::screenshot_folder(game->paths(), id);
  return answer_status(game::delete_screenshots(game->paths(), folder, files));
}

}  // namespace

void add_screenshot_commands(CommandTable& table) {
  table.add("screenshot_delete", RunMode::Task, kScreenshotDeleteParams, screenshot_delete_command);
}

}  // namespace varu::app
