/*
 * Keeps all accounts' secrets in one JSON file and picks which store the process uses. Each change
 * reads the whole file into a sorted map, alters the map and writes the whole file again under the
 * store's lock. A file that can't be read from disk is an error, while one that reads but doesn't
 * parse is flagged as damaged, and a save moves it aside before writing. At startup
 * `open_secret_store` tries the keychain and moves records left in the file into it.
 */
#include "auth/secrets/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "auth/secrets/keychain.h"
#include "auth/text.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"
#include "core/util/utf8.h"

namespace varu::auth {

namespace {

constexpr std::string_view kTarget = "varu_auth::secrets::file";

// One bad record fails the whole map, with the account's key added to the error's path, so a
// partly readable file counts as damaged and isn't rewritten without the bad record.
core::json::Read<std::map<std::string, Secrets>> read_map(const core::json::Value& root) {
  auto members = root.object();
  if (!members) return std::unexpected(std::move(members).error());
  std::map<std::string, Secrets> out;
  for (const auto& m : *members) {
    auto record = internal::read_secrets(m.value());
    if (!record) return std::unexpected(std::move(record.error().in_member(m.key)));
    out.insert_or_assign(std::string(m.key), std::move(*record));
  }
  return out;
}

}  // namespace

core::Result<FileStore::Contents> FileStore::read_all() {
  auto bytes = VARU_TRY(core::read_file_if_present(path_));
  Contents out;
  if (!bytes) return out;
  // Takes the raw bytes over at once, so the tokens in them are wiped on each way out of this
  // function.
  SecretText text = SecretText::take(*bytes);
  auto records = core::json::read_secret_document(text.view(), path_.string(), read_map);
  if (!records) {
    core::log::warn(kTarget, "{} is damaged, ignoring it: {}", path_.string(), records.error().to_string());
    out.damaged = true;
    return out;
  }
  out.records = std::move(*records);
  return out;
}

core::Status FileStore::write_all(const std::map<std::string, Secrets>& records) {
  // No records means no file. Removing a file that isn't there sets no error, so this also works
  // on an empty store.
  if (records.empty()) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) return core::fail(core::CoreError::io(path_, ec));
    return {};
  }
  // The JSON is built in a `SecretText`, whose growth wipes the outgrown buffers, because the text
  // holds the tokens.
  SecretText buffer;
  buffer.append("{");
  bool first = true;
  for (const auto& [id, record] : records) {
    buffer.append(first ? "\n  " : ",\n  ");
    first = false;
    std::string quoted = "\"";
    // Escapes the id as a JSON string: a quote or backslash gets a backslash in front, and a
    // control character such as tab (9) becomes a u escape with the four hex digits 0009. Other
    // bytes are copied as they are.
    for (char c : id) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      if (static_cast<unsigned char>(c) < 0x20) {
        quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        continue;
      }
      quoted.push_back(c);
    }
    quoted += "\": ";
    buffer.append(quoted);
    // Indented one level deep, to line up inside the outer object.
    buffer.append(secrets_to_json(record, true, 1).view());
  }
  buffer.append("\n}");
  std::error_code ec;
  const auto parent = path_.parent_path();
  // A bare file name has an empty parent, which can't be created as a folder.
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return core::fail(core::CoreError::io(parent, ec));
  }
  return core::write_private_file(path_, buffer.view());
}

core::Status FileStore::set_aside() {
  auto moved = core::set_aside_damaged(path_, kTarget);
  if (!moved) return core::fail(std::move(moved).error());
  // The copy holds tokens: owner-only, whatever the damaged file's mode was.
  if (::chmod(moved->c_str(), 0600) != 0) return core::fail(core::CoreError::io_errno(*moved, errno));
  return {};
}

core::Result<std::optional<Secrets>> FileStore::load(const std::string& id) {
  base::MutexLock lock(lock_);
  auto all = VARU_TRY(read_all());
  auto it = all.records.find(id);
  if (it == all.records.end()) return std::optional<Secrets>();
  // The map is a local copy, so the record can be moved out of it.
  return std::optional<Secrets>(std::move(it->second));
}

core::Status FileStore::save(const std::string& id, const Secrets& record) {
  base::MutexLock lock(lock_);
  auto all = VARU_TRY(read_all());
  // Writing over a damaged file would lose every other account's tokens:
  // move it aside first, and write nothing when that fails.
  if (all.damaged) VARU_TRY_VOID(set_aside());
  all.records.insert_or_assign(id, record);
  return write_all(all.records);
}

core::Status FileStore::remove(const std::string& id) {
  base::MutexLock lock(lock_);
  auto all = VARU_TRY(read_all());
  // An id without a record returns before the write, which leaves the file and its time stamp
  // untouched.
  if (all.records.erase(id) == 0) return {};
  return write_all(all.records);
}

core::Status FileStore::migrate_into(SecretStore& target) {
  base::MutexLock lock(lock_);
  auto all = VARU_TRY(read_all());
  if (all.damaged) return set_aside();
  if (all.records.empty()) return {};
  // The first refused save returns here, before the file is touched. The file then still holds
  // every record, including those the target has already taken, and the next start tries again.
  for (const auto& [id, record] : all.records) VARU_TRY_VOID(target.save(id, record));
  core::log::info(kTarget, "moved {} account(s) from secrets.json into the keychain", all.records.size());
  // An empty map makes `write_all` delete the file; by now every record is in the target.
  return write_all({});
}

std::shared_ptr<SecretStore> open_secret_store(const std::filesystem::path& data_dir) {
  constexpr std::string_view kStoreTarget = "varu_auth::secrets";
  const char* raw = std::getenv("VARU_SECRET_STORE");
  // Trimmed, so " memory " chooses the memory store. An unset variable becomes an empty text and,
  // like an unknown value, leads on to the keychain.
  const std::string choice = core::trimmed_unicode(raw ? raw : "");
  const auto file_path = data_dir / "secrets.json";
  if (choice == "memory") return std::make_shared<MemoryStore>();
  if (choice == "file") return std::make_shared<FileStore>(file_path);
  auto keychain = KeychainStore::open(data_dir / "secrets");
  if (!keychain) {
    core::log::warn(kStoreTarget, "no usable OS keychain, keeping tokens in secrets.json: {}",
                    core::error_detail(keychain.error()).value_or(""));
    return std::make_shared<FileStore>(file_path);
  }
  std::shared_ptr<SecretStore> store = std::move(*keychain);
  FileStore legacy(file_path);
  // A failed move gives a warning only: the keychain store is still the one returned, and the file
  // is left for a later start.
  if (auto moved = legacy.migrate_into(*store); !moved)
    core::log::warn(kStoreTarget, "couldn't move secrets.json into the keychain: {}",
                    core::error_detail(moved.error()).value_or(""));
  return store;
}

}  // namespace varu::auth
