// Errors of the desktop layer: a plain English sentence, returned as a value.
// The application turns them into its own error type at the seam.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/expected.h"

namespace varu::desktop {

struct Error {
  std::string message;
};

// `std::expected<T, Error>` that can't be dropped unread.
template <class T>
using Result = base::Expected<T, Error>;

template <class... A>
std::unexpected<Error> fail(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected(Error{fmt::format(f, std::forward<A>(args)...)});
}

}  // namespace varu::desktop
