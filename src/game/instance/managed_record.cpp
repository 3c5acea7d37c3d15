/*
 * Converts the managed mods record between JSON and `ManagedRecord`, and decides from it whether
 * the mods folder already matches a wanted list. Reading and writing share the field table of
 * `installed_fields`, so both use the same keys. Dependency ids are compared as sorted lists,
 * which is why `managed_dependency_ids` fixes their order. The check trusts the recorded SHA-1 and
 * looks only at whether files exist; no jar is opened or hashed.
 */
#include "game/instance/managed_record.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"

namespace varu::game {

namespace json = core::json;
namespace fs = std::filesystem;

namespace {

// A map of text keys; a key given twice is refused.
template <class T, class ReadValue>
json::ReadStatus read_map(const json::Value& value, std::map<std::string, T>& out, ReadValue&& read_value) {
  auto members = VARU_TRY(value.members());
  // Entries are added as they are read, so after a failure `out` holds those before the bad one.
  out.clear();
  for (const json::Member& m : members) {
    std::string key(m.key);
    // `emplace` would silently keep the first of two equal keys, so the repeat is caught here:
    // {"a": {}, "a": {}} fails with "duplicate field `a`".
    if (out.contains(key)) return std::unexpected(m.error(fmt::format("duplicate field `{}`", key)));
    T item{};
    auto read = read_value(m.value(), item);
    if (!read) return std::unexpected(std::move(read.error().in_member(m.key)));
    out.emplace(std::move(key), std::move(item));
  }
  return {};
}

// `Self` is deduced as const when writing and non-const when reading, so one table serves both.
// The order of the rows is the order of the keys in the file.
template <class Self>
json::FieldsFor<Self> installed_fields(Self& m) {
  namespace rows = json::rows;
  return {rows::field("version", m.version), rows::field("file", m.file), rows::field("sha1", m.sha1),
          rows::field("size", m.size), rows::field("dependencies", m.dependencies)};
}

bool file_exists(const fs::path& path) {
  // With the error code overload a failing check, such as a folder that can't be searched, gives
  // false and doesn't throw.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

json::ReadStatus managed_mods_read(const json::Value& value, std::map<std::string, ManagedInstalled>& mods) {
  return read_map(value, mods, [](const json::Value& v, ManagedInstalled& m) {
    return installed_fields(m).read(v, {.name = "ManagedInstalled"});
  });
}

core::Result<ManagedRecord> managed_record_read(const fs::path& path) {
  auto text = VARU_TRY(core::read_file_if_present(path));
  // Only a missing file is the empty record; a file that is there but empty goes on to the parser
  // and is refused.
  if (!text) return ManagedRecord{};
  return json::read_document(*text, path.string(), [](const json::Value& v) -> json::Read<ManagedRecord> {
    ManagedRecord record;
    VARU_TRY_VOID(json::read_record(
        v, {.name = "ManagedRecord"},
        {json::custom("mods", [&](const json::Value& m) { return managed_mods_read(m, record.mods); }),
         json::custom("foreign", [&](const json::Value& f) {
           return read_map(f, record.foreign, [](const json::Value& e, std::string& file) -> json::ReadStatus {
             file = VARU_TRY(e.string());
             return {};
           });
         })}));
    return record;
  });
}

std::string managed_record_text(const ManagedRecord& record) {
  nlohmann::ordered_json mods = nlohmann::ordered_json::object();
  // The map iterates by ascending id, so equal records give equal text.
  for (const auto& [id, m] : record.mods) mods[id] = installed_fields(m).write();
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["mods"] = std::move(mods);
  if (!record.foreign.empty()) doc["foreign"] = record.foreign;
  return doc.dump(2);
}

core::Status managed_record_write(const fs::path& path, const ManagedRecord& record) {
  std::string text;
  try {
    // `dump` throws on strings that aren't valid UTF-8. The text is complete before the write
    // starts, so such a failure leaves the old file as it was.
    text = managed_record_text(record);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::CoreError::json(path.string(), e.what()));
  }
  return core::write_atomic(path, text);
}

std::vector<std::string> managed_dependency_ids(const ManagedMod& mod) {
  std::vector<std::string> ids;
  for (const ManagedDependency& d : mod.dependencies) ids.push_back(d.modrinth);
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

bool managed_record_current(const ManagedRecord& record, const std::vector<ManagedMod>& wanted,
                            const fs::path& mods_dir) {
  if (wanted.empty()) return record.mods.empty();
  // A recorded mod that is no longer wanted calls for a sync, even when all the wanted ones are in
  // place.
  for (const auto& [id, _] : record.mods)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const ManagedMod& m) { return m.id == id; })) return false;
  for (const ManagedMod& mod : wanted) {
    // The player's own file satisfies the mod without a look at its hash or dependencies. Once
    // that file is gone, the mod must pass the checks below like any other.
    if (const auto f = record.foreign.find(mod.id); f != record.foreign.end() && file_exists(mods_dir / f->second)) continue;
    const auto entry = record.mods.find(mod.id);
    if (entry == record.mods.end()) return false;
    if (entry->second.sha1 != mod.sha1) return false;
    if (entry->second.dependencies != managed_dependency_ids(mod)) return false;
    const std::string& file = entry->second.file;
    // An empty name must be refused first: joined to `mods_dir` it names the folder itself, which
    // exists and would pass for the jar.
    if (file.empty() || (!file_exists(mods_dir / file) && !file_exists(mods_dir / (file + ".disabled")))) return false;
  }
  return true;
}

}  // namespace varu::game
