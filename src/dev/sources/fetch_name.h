// The name of what a fetch was for, carried by its network failure, so that
// the failure says what couldn't be fetched ("… doesn't have the latest Paper
// 1.21.4 build") rather than only the host.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev::sources {

// `r` with `what` as its network failure's file, unless the failure names
// one already (a download names its own file).
template <class T>
core::Result<T> name_fetch(core::Result<T> r, std::string_view what) {
  if (!r) {
    if (auto* n = r.error().template get<core::NetworkError>(); n && !n->file) n->file = std::string(what);
  }
  return r;
}

}  // namespace varu::dev::sources
