// The visitor made of several lambdas, one per alternative of a variant:
// std::visit(Overload{[](const A&) {…}, [](const B&) {…}}, value).
#pragma once

namespace varu::core {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace varu::core
