/*
 * Checks what the page hands over before it reaches the desktop, and turns failures into command
 * errors. Opening a folder takes two steps: `resolve_folder_target` works out the path, then
 * `prepare_folder` looks at the disk, and only its result goes to the opener. Links have to pass
 * `is_web_link` first. Copying hands the text to the clipboard with a callback and blocks on a
 * watch channel until the callback has reported.
 */
#include "app/commands/app/desktop_links.h"

#include <curl/curl.h>


#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "base/ascii.h"
#include "core/async/watch.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "desktop/clipboard.h"
#include "game/instance/instance_config.h"

namespace varu::app {

namespace fs = std::filesystem;

namespace {

core::CommandError with_detail(std::string code, std::string message, std::string detail) {
  return core::CommandError{std::move(code), {}, std::move(message), std::move(detail)};
}

// Has the code and message of other failed copies; only the detail tells them apart.
core::CommandError clipboard_stopped_error() {
  return with_detail("copy_failed", "Couldn't copy to the clipboard.", "the clipboard thread stopped");
}

// The id becomes part of a path, so a separator is refused, as are the two names that mean the
// folder itself and its parent: "a/b" fails at the slash, "a.b" passes.
bool valid_instance_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = base::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) { return base::trim_ascii_space(s); }

// With the error code a path that can't be examined counts as no folder, instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::unexpected<CommandFailure> failed(core::CommandError e) { return std::unexpected<CommandFailure>(std::move(e)); }

}  // namespace

bool is_web_link(std::string_view text) {
  if (text.size() > 2048) return false;
  CURLU* url = curl_url();
  if (!url) return false;
  bool ok = false;
  const std::string owned(text);
  // Without flags curl guesses no scheme, so a text such as "example.org" fails here.
  if (curl_url_set(url, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    const bool web = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
                     (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    const bool has_host = curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    // Passes only when curl reports the part as absent; any other result, a user name or a
    // failure, refuses the link.
    const bool no_user = curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_NO_USER;
    const bool no_password = curl_url_get(url, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD;
    ok = web && has_host && no_user && no_password;
    // Parts that weren't found are still null, which `curl_free` accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(url);
  return ok;
}

core::Result<FolderTarget> resolve_folder_target(const core::Paths& paths, const std::optional<std::string>& instance_id,
                                                 const std::optional<std::string>& sub) {
  FolderTarget target;
  fs::path base = paths.root;
  if (instance_id) {
    if (!valid_instance_id(*instance_id)) return core::fail(core::CoreError::not_found("This instance"));
    base = game::instance_game_dir(paths, *instance_id);
    // Set only for an instance. `prepare_folder` takes its presence as leave to create the target.
    target.instance_dir = paths.instance_dir(*instance_id);
  }
  // Trimmed before the path check, so "   " opens the base folder and " /etc " is judged as
  // "/etc".
  const std::string_view wanted = sub ? trim(*sub) : std::string_view();
  if (wanted.empty()) {
    target.folder = base;
  } else {
    target.folder = VARU_TRY(core::checked_relative_path(base, wanted));
  }
  return target;
}

core::Result<fs::path> prepare_folder(const FolderTarget& target) {
  if (target.instance_dir) {
    // Has to come before the creation: `create_directories` makes missing parents too, and would
    // leave a folder for an instance that doesn't exist.
    if (!is_dir(*target.instance_dir)) return core::fail(core::CoreError::not_found("This instance"));
    std::error_code ec;
    fs::create_directories(target.folder, ec);
    if (ec) return core::fail(core::CoreError::io(target.folder, ec));
  }
  // For a target in the data folder this is the only check, and nothing is created.
  if (!is_dir(target.folder)) return core::fail(core::CoreError::not_found("This folder"));
  return target.folder;
}

std::optional<std::uint64_t> parse_task_id(std::string_view text) { return core::parse_decimal<std::uint64_t>(text); }

namespace {

struct CopyTextArgs {
  std::string text;
};
constexpr auto kCopyTextParams =
    core::json::param_list<CopyTextArgs>(core::json::required_param<&CopyTextArgs::text>("text"));

CommandOutput copy_text_command(CommandCall&, const CopyTextArgs& args) {
  auto text = args.text;
  // Nothing: no answer yet; then the answer (nothing on success).
  using Reply = std::optional<std::optional<std::string>>;
  auto [tx, rx] = core::async::watch_channel<Reply>(std::nullopt);
  auto sender = std::make_shared<core::async::WatchSender<Reply>>(std::move(tx));
  // The callback shares ownership of the sender, so it can report from another thread.
  desktop::copy_to_clipboard(std::move(text), [sender](std::optional<std::string> error) {
    sender->send(Reply(std::move(error)));
    sender->close();
  });
  // Waits without a time limit. The clipboard is served on the main thread, so this has to run on
  // another one, or the wait would hold up the very work it waits for.
  auto reply = rx.wait_for([](const Reply& r) { return r.has_value(); }, core::async::Until::forever());
  if (!reply || !reply->has_value()) return failed(clipboard_stopped_error());
  // The inner optional holds the error's text; empty means the copy succeeded.
  if (const auto& error = **reply) return failed(with_detail("copy_failed", "Couldn't copy to the clipboard.", *error));
  return answer_null();
}

struct OpenUrlArgs {
  std::string url;
};
constexpr auto kOpenUrlParams =
    core::json::param_list<OpenUrlArgs>(core::json::required_param<&OpenUrlArgs::url>("url"));

CommandOutput open_url_command(CommandCall& call, const OpenUrlArgs& args) {
  auto url = args.url;
  if (!is_web_link(url)) return command_failed(core::CoreError::invalid_input("Only web links can be opened."));
  // The page gets a fixed message; the opener's own goes into the detail.
  if (auto opened = opener_of(call.app()).open_url(url); !opened)
    return failed(with_detail("open_link_failed", "Couldn't open the link.", opened.error().message));
  return answer_null();
}

struct OpenFolderArgs {
  std::optional<std::string> instance_id;
  std::optional<std::string> sub;
};
constexpr auto kOpenFolderParams =
    core::json::param_list<OpenFolderArgs>(core::json::optional_param<&OpenFolderArgs::instance_id>("instanceId"),
                                           core::json::optional_param<&OpenFolderArgs::sub>("sub"));

CommandOutput open_folder_command(CommandCall& call, const OpenFolderArgs& args) {
  auto instance_id = args.instance_id;
  auto sub = args.sub;
  auto core = VARU_TRY(call.state<CoreState>());
  auto target = resolve_folder_target(core::Paths{core->root()}, instance_id, sub);
  if (!target) return command_failed(target.error());
  auto folder = prepare_folder(*target);
  if (!folder) return command_failed(folder.error());
  if (auto opened = opener_of(call.app()).open_path(core::utf8_lossy(folder->string())); !opened)
    return failed(with_detail("open_folder_failed", "Couldn't open the folder.", opened.error().message));
  return answer_null();
}

}  // namespace

void add_desktop_link_commands(CommandTable& table) {
  table.add("copy_text", RunMode::Task, kCopyTextParams, copy_text_command);
  table.add("open_url", RunMode::Task, kOpenUrlParams, open_url_command);
  table.add("open_folder", RunMode::Task, kOpenFolderParams, open_folder_command);
}

}  // namespace varu::app
