// Reading one of the launcher's own small data files whole, with the one way
// a damaged file is handled: the store says why in its own words, the file
// is set aside (`set_aside_damaged`) so that the next save starts afresh
// while the user keeps the bytes, and the read goes on as if there were no
// file. Writing goes through `write_atomic`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"

namespace varu::core {

// What a set-aside that fails does to the read.
enum class SetAsideFailure {
  Fails,    // the read fails with the rename's `Io` error
  Ignored,  // the read goes on; the file stays for the next save to replace
};

// The record in the file at `path`, through `parse(bytes)` (a
// `std::expected<T, E>` for any error type E); none when the file doesn't
// exist. When `parse` fails, `log_damage(error)` logs it, the file is set
// aside (logged under `log_target`) and the read gives none. A file that
// can't be read is its `Io` error. Blocking.
template <class Parse, class LogDamage>
auto read_data_file(const std::filesystem::path& path, std::string_view log_target, Parse&& parse,
                    LogDamage&& log_damage, SetAsideFailure on_failure = SetAsideFailure::Fails)
    -> Result<std::optional<typename std::invoke_result_t<Parse&, std::string_view>::value_type>> {
  using T = typename std::invoke_result_t<Parse&, std::string_view>::value_type;
  auto bytes = read_file_if_present(path);
  if (!bytes) return fail(std::move(bytes).error());
  if (!*bytes) return std::optional<T>();
  auto parsed = parse(std::string_view(**bytes));
  if (parsed) return std::optional<T>(std::move(*parsed));
  log_damage(parsed.error());
  auto moved = set_aside_damaged(path, log_target);
  if (!moved && on_failure == SetAsideFailure::Fails) return fail(std::move(moved).error());
  return std::optional<T>();
}

}  // namespace varu::core
