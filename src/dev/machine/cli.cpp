/*
 * Finds a runnable `varu` command, checks its published file and keeps the installed copy under
 * the data folder. The lookups come in pairs: one takes the process's own path and the data
 * folder, the other decides from paths it is given, which tests can choose. Install, removal and
 * status work on the same two files, the executable and the JSON stamp recording its version, and
 * what is installed is read from disk each time.
 */
#include "dev/machine/cli.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include <fmt/format.h>

#include "core/json/document.h"
#include "core/util/fs.h"
#include "core/util/paths.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The running executable's path, none when it can't be read.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  // Linux appends " (deleted)" to this link once the running file was replaced or removed. The
  // stem is then `varu (deleted)`, so the lookup below goes on to the sibling `varu`, which after
  // an install is the new file.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

}  // namespace

std::optional<fs::path> cli_binary_path_for(const fs::path& self) {
  // Decided by name alone, without a look at the disk. Just the last extension is dropped:
  // `varu.exe` matches, while `varu.1.old` has the stem `varu.1` and doesn't.
  if (self.stem() == "varu") return self;
  fs::path beside = self.parent_path() / "varu";
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

std::optional<fs::path> cli_binary_path() {
  auto self = running_executable();
  if (!self) return std::nullopt;
  return cli_binary_path_for(*self);
}

std::optional<fs::path> cli_command_path_for(const std::optional<fs::path>& self, const std::optional<fs::path>& data_root) {
  if (self) {
    if (auto beside = cli_binary_path_for(*self)) return beside;
  }
  if (!data_root) return std::nullopt;
  fs::path installed = *data_root / "bin" / "varu";
  if (regular_file(installed)) return installed;
  return std::nullopt;
}

std::optional<fs::path> cli_command_path() {
  auto root = core::data_root();
  return cli_command_path_for(running_executable(), root ? std::optional<fs::path>(*root) : std::nullopt);
}

core::Result<std::string> check_cli_published(const core::HttpClient& client, std::string_view url) {
  auto response = core::send_checked(client, core::HttpRequest{.url = std::string(url)});
  if (!response) {
    // Null when the error is of another kind; that one and every status but 404 go out unchanged.
    const auto* net = response.error().get<core::NetworkError>();
    if (net && net->status == 404)
      return core::fail(core::CoreError::area("cli_not_published", "This version's varu command isn't published yet.", {},
                                              std::string(url)));
    return core::fail(std::move(response).error());
  }
  return std::move(response->body);
}

std::optional<std::string> cli_platform_tag() {
#if defined(__linux__) && defined(__x86_64__)
  return std::string("linux-x86_64");
#else
  return std::nullopt;
#endif
}

std::optional<std::string> cli_asset_name(std::string_view version) {
  auto tag = cli_platform_tag();
  if (!tag) return std::nullopt;
  return fmt::format("varu-{}-{}", version, *tag);
}

CliUrls cli_download_urls(std::string_view base, std::string_view version, std::string_view asset) {
  while (base.ends_with('/')) base.remove_suffix(1);
  CliUrls urls;
  urls.tool = fmt::format("{}/{}/{}", base, version, asset);
  urls.signature = urls.tool + ".sig";
  return urls;
}

nlohmann::ordered_json write_cli_status(const CliStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["supported"] = status.supported;
  out["path"] = status.path;
  if (status.installed) out["installed"] = *status.installed;
  out["current"] = status.current;
  if (status.bundled) out["bundled"] = *status.bundled;
  return out;
}

std::optional<std::string> parse_cli_stamp(std::string_view text) {
  // Text after the value fails the parse too, so `{"version":"0.2.0"} x` names no version.
  auto doc = core::json::Document::parse(text);
  if (!doc) return std::nullopt;
  const core::json::Value root = doc->root();
  std::optional<core::json::Value> version;
  if (root.is_object()) {
    auto members = root.object();
    if (!members) return std::nullopt;
    for (const auto& m : *members) {
      // Other keys are passed over. The loop doesn't stop at the first match, since a second
      // `version` makes the whole stamp void.
      if (m.key != "version") continue;
      if (version) return std::nullopt;  // repeated
      version = m.value();
    }
  } else if (root.is_array() && root.size() == 1) {
    auto items = root.array();
    if (!items) return std::nullopt;
    version = (*items)[0];
  }
  if (!version || !version->is_string()) return std::nullopt;
  auto value = version->string();
  if (!value) return std::nullopt;
  return std::move(*value);
}

CliStatus read_cli_stamp(const fs::path& data_root, std::string_view version, const std::optional<fs::path>& bundled) {
  const fs::path tool = data_root / "bin" / "varu";
  CliStatus status;
  status.supported = cli_asset_name(version).has_value();
  status.path = tool.string();
  status.current = std::string(version);
  if (bundled) status.bundled = bundled->string();
  // A stamp counts only beside its executable: one left alone, or next to a folder named `varu`,
  // reports nothing installed. An unreadable or malformed stamp gives the same empty value.
  if (regular_file(tool)) {
    if (auto text = core::read_whole_file(data_root / "bin" / "varu.json")) status.installed = parse_cli_stamp(*text);
  }
  return status;
}

core::Status install_cli_files(const fs::path& data_root, std::string_view bytes, std::string_view version) {
  const fs::path bin = data_root / "bin";
  const fs::path tool = bin / "varu";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return core::fail(core::CoreError::io(bin, ec));
  // Runnable by all unless the user narrowed the installed one.
  VARU_TRY_VOID(core::write_file_with_mode(tool, bytes, 0755));
  // The stamp comes last, so a failed write of the tool leaves no stamp naming a version that
  // isn't there. If this write fails, the new tool is already in place.
  return core::write_atomic(bin / "varu.json", nlohmann::json{{"version", version}}.dump());
}

void remove_stale_cli_copies(const fs::path& path) {
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  if (folder.empty() || name.empty()) return;
  const std::string prefix = name + ".";
  for (const fs::path& path : core::folder_paths(folder)) {
    const std::string entry = path.filename().string();
    // For `varu` this asks for 8 characters: `varu.old` just passes, its one dot serving both
    // prefix and suffix. `varu.json` and `varu.older` fail on the ending.
    if (entry.size() >= name.size() + 4 && entry.starts_with(prefix) && entry.ends_with(".old")) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
}

core::Status remove_cli_files(const fs::path& data_root) {
  const fs::path bin = data_root / "bin";
  auto remove = [](const fs::path& p) -> core::Status {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return core::fail(core::CoreError::io(p, ec));
    return {};
  };
  // The stamp goes last: when the executable can't be removed, the early return keeps the stamp
  // that describes it.
  if (auto r = remove(bin / "varu"); !r) return r;
  remove_stale_cli_copies(bin / "varu");
  return remove(bin / "varu.json");
}

}  // namespace varu::dev
