// Errors of the desktop layer: a plain English sentence, returned as a value.
// The application turns them into its own error type at the seam.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace varu::desktop {

struct Error {
  std::string message;
};

// `std::expected<T, Error>` that can't be dropped unread.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}             // NOLINT: the monadic operations give a plain expected
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

template <class... A>
std::unexpected<Error> fail(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected(Error{fmt::format(f, std::forward<A>(args)...)});
}

}  // namespace varu::desktop
