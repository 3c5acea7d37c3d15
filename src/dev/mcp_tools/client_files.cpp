/*
 * Finds the endpoints that running games announce in files. A scan goes through the instance
 * folders, finds each one's game folder and reads the endpoint file in it. Reading parses the
 * bytes into a record and then checks state, token, host and process in turn; the first check that
 * fails ends it with none. The functions share no state, and a result is a snapshot: the process
 * can end right after it was looked up.
 */
#include "dev/mcp_tools/client_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "dev/process/server_files.h"
#include "game/instance/instance_config.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// The members as parsed, before they are judged. A missing `pid` or `state` still parses:
// read_client_file then refuses the missing pid but takes a missing state as not stopped.
struct ClientFile {
  std::optional<std::uint32_t> pid;
  std::string url;
  std::string token;
  std::optional<std::string> state;
};

json::Read<ClientFile> read_client_record(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(v.invalid_type("struct ClientFile"));
  ClientFile f;
  // A repeated member refuses the whole file, so a second `token` can't replace the first. Unknown
  // members are skipped, so a file that says more still reads.
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ClientFile", .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip},
      {json::field("pid", f.pid), json::required("url", f.url), json::required("token", f.token),
       json::field("state", f.state)}));
  return f;
}

// The file's creation time when the file system keeps one, else its
// modification time.
std::optional<std::string> file_stamp(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  // statx can succeed without filling in a creation time, so the returned mask decides which stamp
  // to use, not the one asked for.
  const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (!(sx.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
  const auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return millis_text(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

}  // namespace

std::string millis_text(std::chrono::system_clock::time_point t) {
  // floor rounds towards the past: half a millisecond before 1970 gives -1 and so the empty text,
  // where a truncating cast would give 0.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0) return {};
  return std::to_string(ms);
}

bool loopback_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  if (host == "localhost") return true;
  // inet_pton needs a terminated string, which a view doesn't promise.
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<EndpointInfo> read_client_file(const fs::path& path) {
  auto bytes = core::read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto file = json::read_document(*bytes, "client-mcp.json", read_client_record);
  if (!file) return std::nullopt;
  // The comparison is exact: "Stopped" or no state at all passes.
  if (file->state == "stopped" || file->token.empty()) return std::nullopt;
  auto url = core::parse_url_parts(file->url);
  if (!url || url->host.empty() || !loopback_host(url->host)) return std::nullopt;
  // The file can outlast its process, so the url alone proves nothing; without a pid there is
  // nothing to check, and the file is refused.
  if (!file->pid || !pid_alive(*file->pid)) return std::nullopt;
  return EndpointInfo{.url = file->url,
                      .token = file->token,
                      .version = std::nullopt,
                      .stamp = file_stamp(path),
                      .state = file->state,
                      .pid = file->pid,
                      .found = "client-mcp.json"};
}

std::optional<EndpointInfo> client_file_endpoint(const fs::path& game_dir) {
  return read_client_file(game_dir / "config" / "steward" / "client-mcp.json");
}

bool has_steward_mod(const fs::path& game_dir) {
  for (const fs::directory_entry& entry : core::list_folder(game_dir / "mods").entries) {
    const std::string name = base::lower_ascii(core::utf8_lossy(entry.path().filename().native()));
    if (name.size() > 7 && name.starts_with("steward-") && name.ends_with(".jar")) return true;
  }
  return false;
}

std::vector<GameCandidate> scan_instance_games(const fs::path& instances_dir) {
  std::vector<GameCandidate> out;
  for (const fs::directory_entry& entry : core::list_folder(instances_dir).entries) {
    auto endpoint = client_file_endpoint(game::instance_game_dir(entry.path()));
    if (!endpoint) continue;
    GameCandidate game{
        .id = core::utf8_lossy(entry.path().filename().native()), .name = {}, .endpoint = std::move(endpoint)};
    // The folder name stands in until `instance.json` gives a string; a missing or unparsable file
    // or a name of another type leaves it.
    game.name = game.id;
    if (auto record = core::read_whole_file(entry.path() / "instance.json")) {
      if (auto doc = json::Document::parse(*record); doc && doc->root().is_object()) {
        if (auto name = doc->root().find("name"); name && name->is_string()) game.name = *name->string();
      }
    }
    out.push_back(std::move(game));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

}  // namespace varu::dev
