/*
 * Reads `accounts.json` in two steps, raw bytes first and then a JSON check, so that a missing
 * file, an unreadable one and a damaged one end differently.
 */
#include "app/accounts_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace varu::app {

namespace {

// The whole file; nothing when it doesn't exist.
core::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  // `exists` also gives false when the lookup itself fails; only `ec` tells that from a missing
  // file.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return core::fail(core::CoreError::io(path, ec));
    return std::optional<std::string>();
  }
  // Tested apart because opening a directory as a stream can succeed on POSIX systems and fail
  // only at the read.
  if (std::filesystem::is_directory(path, ec))
    return core::fail(core::CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(core::CoreError::io_errno(path, errno ? errno : EACCES));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail(core::CoreError::io_errno(path, EIO));
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

core::Result<Accounts> load_accounts_file(const std::filesystem::path& root) {
  const auto path = root / "accounts.json";
  auto bytes = VARU_TRY(read_if_present(path));
  Accounts out;
  if (!bytes) return out;
  std::string why;
  try {
    const auto doc = nlohmann::json::parse(*bytes);
    if (!doc.is_object()) why = "the file isn't a JSON object";
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
  }
  // Malformed text and valid JSON of another kind both leave a reason in `why`; empty means
  // usable.
  if (why.empty()) {
    out.document = std::move(*bytes);
    return out;
  }
  core::log::warn("varu_auth::accounts", "{} is damaged, starting with no accounts: {}", path.string(), why);
  auto aside = path;
  aside += ".corrupt";
  // On POSIX this replaces an earlier `.corrupt` file.
  if (std::rename(path.c_str(), aside.c_str()) != 0) return core::fail(core::CoreError::io_errno(path, errno));
  return out;
}

}  // namespace varu::app
