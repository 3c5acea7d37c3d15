// DocumentError: why a signed document was not taken. Its text goes to the log.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/security/signature.h"

namespace varu::core::security {

struct NotFetched {
  std::string reason;
};
struct TooLarge {
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
};
struct Unverified {
  SignatureError error;
};
struct Invalid {
  std::string reason;
};
struct Older {
  std::uint64_t sequence = 0;
  std::uint64_t held = 0;
};
struct Expired {
  std::uint64_t sequence = 0;
};

using DocumentError = std::variant<NotFetched, TooLarge, Unverified, Invalid, Older, Expired>;

std::string document_error_display(const DocumentError& error);

}  // namespace varu::core::security
