/*
 * Builds the start values of an import record and turns a record into a text key and back. Both
 * `new_imported_instance` overloads end in `start_record`, which derives the folder key and the
 * cleaned name. `instance_key` joins kind, source root and folder key, and `split_instance_key`
 * cuts such a text at the same separator, so the two must change together.
 */
#include "content/import/instance_record.h"

#include <algorithm>

#include "content/import/reader_rules.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

constexpr char kKeySeparator = '\x1F';

ImportedInstance start_record(ImportKind kind, const std::filesystem::path& source_root, std::string&& source_id,
                              const std::filesystem::path& game_dir, std::string_view name) {
  ImportedInstance r;
  r.kind = kind;
  r.source_root = source_root;
  r.source_id = std::move(source_id);
  r.game_dir = game_dir;
  // Only the key takes the resolved form; `game_dir` keeps the path as the reader gave it.
  r.folder_key = resolve_existing_path(game_dir).string();
  r.name = clean_import_name(name);
  return r;
}

}  // namespace

// The enum value is the index, so `kImportKindNames` must keep the enum's order. `at` throws for a
// value past the end.
std::string_view import_kind_name(ImportKind kind) { return kImportKindNames.at(static_cast<std::size_t>(kind)); }

std::optional<ImportKind> import_kind_from_name(std::string_view name) {
  const auto it = std::ranges::find(kImportKindNames, name);
  if (it == kImportKindNames.end()) return std::nullopt;
  // The position found is the enum value: "multimc" is at index 2, which is `MultiMc`.
  return static_cast<ImportKind>(it - kImportKindNames.begin());
}

std::string_view import_status_name(ImportStatus status) {
  return kImportStatusNames.at(static_cast<std::size_t>(status));
}

ImportedInstance new_imported_instance(ImportKind kind, const std::filesystem::path& source_root,
                                       const std::string& source_id, const std::filesystem::path& game_dir,
                                       std::string_view name) {
  return start_record(kind, source_root, std::string(source_id), game_dir, name);
}

ImportedInstance new_imported_instance(ImportKind kind, const std::filesystem::path& source_root,
                                       std::string&& source_id, const std::filesystem::path& game_dir,
                                       std::string_view name) {
  return start_record(kind, source_root, std::move(source_id), game_dir, name);
}

std::string instance_key(const ImportedInstance& record) {
  std::string key(import_kind_name(record.kind));
  key += kKeySeparator;
  key += core::utf8_lossy(record.source_root.string());
  key += kKeySeparator;
  key += record.folder_key;
  return key;
}

// The parts are views into `key` and must not outlive it. For "prism", U+001F, "/a", U+001F, "/b"
// the separators are at 5 and 8, so the middle part has 8 - 5 - 1 = 2 characters.
std::optional<InstanceKeyParts> split_instance_key(std::string_view key) {
  const std::size_t first = key.find(kKeySeparator);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = key.find(kKeySeparator, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return InstanceKeyParts{key.substr(0, first), key.substr(first + 1, second - first - 1), key.substr(second + 1)};
}

}  // namespace varu::content
