// Results dropped on purpose, with the reason in the code. A bare `(void)`
// says nothing of why a failure may go unheard; these say it:
//
//   core::ignore(core::write_atomic(path, text), "the next start writes it again");
//   core::log_if_failed(write_config(paths, id, config), kTarget, "the playtime correction");
//
// `ignore` for a failure that changes nothing for anyone (a best-effort
// clean-up, a wait whose end is all that matters, a write the next one
// repeats); `log_if_failed` for one that changes nothing for the caller but
// that someone reading the log should see.
#pragma once

#include <expected>
#include <string_view>

#include "core/error.h"
#include "core/log.h"

namespace varu::core {

// Drops `value` (a `Result`, a wait's outcome, any answer that must not go
// unread). `why` is for the reader: it is not used.
template <class T>
void ignore(const T& value, std::string_view why) noexcept {
  static_cast<void>(value);
  static_cast<void>(why);
}

// Drops `result`; when it failed, logs a warning under `target`:
// "<what> failed: <the error's text>".
template <class T>
void log_if_failed(const std::expected<T, CoreError>& result, std::string_view target, std::string_view what) {
  if (!result) log::warn(target, "{} failed: {}", what, result.error().to_string());
}

}  // namespace varu::core
