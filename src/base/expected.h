// `Expected<T, E>`: `std::expected<T, E>` that can't be dropped unread (a
// call whose value is ignored is a warning). Each area names it for its own
// error type (`core::Result`, `core::TextResult`, `desktop::Result`); a plain
// `std::expected` of the same types, which the monadic operations give,
// converts back implicitly.
#pragma once

#include <expected>
#include <utility>

namespace varu::base {

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Expected() = default;
  Expected(const Base& other) : Base(other) {}        // NOLINT: the monadic operations give a plain expected
  Expected(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

}  // namespace varu::base
