/*
 * Finds a dev server's folder and the endpoint and token of its Steward plugin.
 * read_steward_endpoint tries the plugin's mcp.json first and, if that can't be used and the
 * caller allows it, builds an endpoint from the configured port and a token from the configuration
 * or the plugin's own files. config.yml is scanned line by line for its mcp section, not parsed as
 * YAML, so only plain `key: value` lines are understood.
 */
#include "dev/process/server_files.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/split.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// A missing or unreadable file reads as empty, so steward_plugin_token treats it like one without
// a token.
std::string read_text_or_empty(const fs::path& p) {
  auto bytes = core::read_whole_file(p);
  return bytes ? std::move(*bytes) : std::string();
}


// Removes whole runs of either quote from each end, matched or not: `''ab"` gives `ab`.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// Only a space counts as indentation: text after a leading tab ends the section, while a blank
// line stays inside it.
bool in_section(std::string_view line) { return line.starts_with(' ') || core::trim_unicode(line).empty(); }

// The lines after the first top-level "mcp:" header.
std::optional<std::size_t> section_start(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with("mcp:")) return i + 1;
  return std::nullopt;
}

struct ServerFile {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> version;
  std::optional<std::string> started_at;
};

json::Read<ServerFile> read_server_file(const json::Value& v) {
  ServerFile f;
  // Serves both spellings of the key. A string is kept as it is, and another value as its JSON
  // text, so the number 1700 becomes "1700".
  auto started = [&f](const json::Value& s) -> json::ReadStatus {
    if (s.is_string()) f.started_at = *s.string();
    else f.started_at = json::write_canonical(s);
    return {};
  };
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ServerFile", .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip},
      {json::field("url", f.url), json::field("token", f.token), json::field("port", f.port), json::field("pid", f.pid),
       json::field("version", f.version), json::custom("started_at", started), json::custom("startedAt", started)}));
  return f;
}

}  // namespace

// A managed server's folder is derived from its id, and a folder location is used as given.
// Another kind of location has no folder here.
std::optional<fs::path> server_files_dir(const ServerConfig& config, const fs::path& servers_dir) {
  if (std::holds_alternative<ManagedLocation>(config.location)) return servers_dir / config.id / kManagedServerFolder;
  if (const auto* folder = std::get_if<FolderLocation>(&config.location)) return fs::path(folder->path);
  return std::nullopt;
}

McpSectionLine next_mcp_section_value(std::string_view key, std::string_view line) {
  const std::string_view trimmed = core::trim_unicode(line);
  // Tested before the key, so a top-level key of the same name after the section is not taken for
  // a value. A comment in the first column doesn't end the section here.
  if (!in_section(line) && !trimmed.starts_with('#')) return {McpSectionLine::Kind::End, {}};
  // The colon must follow the key at once: for `port`, the line `port-range: 1` is passed over.
  // The size test keeps the index in range.
  if (trimmed.size() > key.size() && trimmed.starts_with(key) && trimmed[key.size()] == ':') {
    std::string_view rest = trimmed.substr(key.size() + 1);
    // A # starts a comment only after a space, so ` ab#1 # note` is cut to ` ab#1`. Searching
    // before the trim lets a value that is only a comment come out empty.
    if (auto comment = rest.find(" #"); comment != std::string_view::npos) rest = rest.substr(0, comment);
    return {McpSectionLine::Kind::Value, std::string(strip_quotes(core::trim_unicode(rest)))};
  }
  return {McpSectionLine::Kind::Pass, {}};
}

std::optional<std::string> mcp_section_value(std::string_view text, std::string_view key) {
  const auto lines = core::split_lines(text);
  auto start = section_start(lines);
  if (!start) return std::nullopt;
  for (std::size_t i = *start; i < lines.size(); ++i) {
    McpSectionLine step = next_mcp_section_value(key, lines[i]);
    if (step.kind == McpSectionLine::Kind::End) return std::nullopt;
    // An empty value also ends the search and is returned as an empty string, distinct from none
    // for a key that wasn't found.
    if (step.kind == McpSectionLine::Kind::Value) return step.value;
  }
  return std::nullopt;
}

std::optional<std::string> steward_plugin_token(const fs::path& server_dir) {
  const fs::path steward = server_dir / "plugins" / "Steward";
  const std::string config = read_text_or_empty(steward / "config.yml");
  const auto lines = core::split_lines(config);
  if (auto start = section_start(lines)) {
    for (std::size_t i = *start; i < lines.size(); ++i) {
      if (!in_section(lines[i])) break;  // also a comment in the first column
      const std::string_view t = core::trim_unicode(lines[i]);
      if (!t.starts_with("token:")) continue;
      const std::string_view value = strip_quotes(core::trim_unicode(t.substr(6)));
      // The first token line settles the scan: if its value is empty, later lines are not tried
      // and mcp-token.txt is next.
      if (!value.empty()) return std::string(value);
      break;
    }
  }
  const std::string file = read_text_or_empty(steward / "mcp-token.txt");
  const std::string_view token = core::trim_unicode(file);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<StewardEndpoint> read_steward_endpoint(const fs::path& server_dir, bool use_configured,
                                                     const std::optional<ConfiguredSteward>& configured) {
  auto bytes = core::read_whole_file(server_dir / "plugins" / "Steward" / "mcp.json");
  if (bytes) {
    if (auto file = json::read_document(*bytes, "mcp.json", read_server_file)) {
      std::optional<std::string> url = file->url;
      // The port matters only when the file gives no url; it is then taken on the loopback
      // address.
      if (!url && file->port) url = fmt::format("http://127.0.0.1:{}/mcp", *file->port);
      const bool token = file->token && !file->token->empty();
      // A file without a pid counts as alive. One whose process has gone is passed over, so its
      // old token isn't handed out.
      const bool alive = !file->pid || core::proc::process_running(*file->pid);
      if (url && token && alive)
        return StewardEndpoint{*url, *file->token, file->version, file->started_at, file->pid, "mcp.json"};
    }
  }
  // Reached for a missing or invalid mcp.json and also for a valid one that lacks a url and port,
  // a token or a running process.
  if (!use_configured || !configured) return std::nullopt;
  std::optional<std::string> token = configured->token ? configured->token : steward_plugin_token(server_dir);
  if (!token) return std::nullopt;
  // Version, start time and pid come only from mcp.json, so they stay empty. Nothing here checks
  // that a server answers on the port.
  return StewardEndpoint{fmt::format("http://127.0.0.1:{}/mcp", configured->port), *token, std::nullopt, std::nullopt,
                         std::nullopt, "config"};
}

}  // namespace varu::dev
