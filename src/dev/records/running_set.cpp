/*
 * Keeps the list of servers that should run in one JSON file, changing it by reading the whole
 * file, editing the set in memory and writing the whole file back. The reader and the writer share
 * one field table, so the keys and their order can't drift apart. Whatever can't be read becomes
 * an empty set, and the next change then builds on that.
 */
#include "dev/records/running_set.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/ignore.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;

std::optional<std::string> current_boot_id() {
  auto text = core::read_whole_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

template <class Self>
json::FieldsFor<Self> running_set_fields(Self& s) {
  return {json::rows::field("bootId", s.boot_id, json::Absent::Null),
          json::rows::field("updatedAt", s.updated_at, json::Absent::Null), json::rows::field("servers", s.servers)};
}

}  // namespace

fs::path running_set_path(const fs::path& dev_home) { return dev_home / "running.json"; }

RunningSet read_running_set(const fs::path& dev_home) {
  auto bytes = core::read_whole_file(running_set_path(dev_home));
  if (!bytes) return {};
  auto set = json::read_document(*bytes, "running.json", [](const json::Value& v) -> json::Read<RunningSet> {
    // The set is filled locally and handed out only when every field was read. For `{"servers":
    // ["a", 3]}` the 3 fails the read, and "a" is dropped with it.
    RunningSet s;
    VARU_TRY_VOID(running_set_fields(s).read(v, {.name = "RunningSet", .positional = false}));
    return s;
  });
  return set ? std::move(*set) : RunningSet{};
}

void write_running_set(const fs::path& dev_home, const RunningSet& set) {
  const nlohmann::ordered_json o = running_set_fields(set).write();
  auto text = json::write_pretty(o, "running.json");
  if (!text) return;
  core::ignore(core::write_atomic(running_set_path(dev_home), *text), "the set is written again at its next change");
}

void note_server_running(const fs::path& dev_home, const std::string& server_id, bool running,
                         const std::optional<std::string>& boot_id) {
  RunningSet set = read_running_set(dev_home);
  const bool member = std::find(set.servers.begin(), set.servers.end(), server_id) != set.servers.end();
  const bool changes = running != member;
  // Both conditions must hold to skip the write: a server that is already listed still gets the
  // file stamped when the boot id differs.
  if (!changes && set.boot_id == boot_id) return;
  // Erasing before appending keeps an id from being listed twice. It also moves a listed server to
  // the end: noting "b" in {"b", "c"} after a reboot gives {"c", "b"}.
  std::erase(set.servers, server_id);
  if (running) set.servers.push_back(server_id);
  set.boot_id = boot_id;
  set.updated_at = core::now_rfc3339();
  write_running_set(dev_home, set);
}

}  // namespace varu::dev
