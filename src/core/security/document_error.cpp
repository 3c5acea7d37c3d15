/*
 * Turns each kind of refusal into the one-line text that the document store logs and keeps as its
 * last error.
 */
#include "core/security/document_error.h"

#include <fmt/format.h>

#include "core/overload.h"

namespace varu::core::security {

std::string document_error_display(const DocumentError& error) {
  // Every alternative of the variant needs its own lambda here, or the visit doesn't compile. The
  // store's tests compare these texts word for word.
  return std::visit(
      Overload{
          [](const NotFetched& e) { return fmt::format("not fetched: {}", e.reason); },
          [](const TooLarge& e) { return fmt::format("{} bytes, more than {}", e.size, e.limit); },
          [](const Unverified& e) {
            // Only a file that isn't signed at all carries a reason onward; other signature errors
            // share one fixed sentence.
            return e.error.kind == SignatureError::Kind::NotSigned
                       ? fmt::format("not a signed file: {}", e.error.reason)
                       : std::string("no signature verifies with a trusted key");
          },
          [](const Invalid& e) { return e.reason; },
          [](const Older& e) {
            return fmt::format("sequence {} is older than {}, the one held", e.sequence, e.held);
          },
          [](const Expired& e) { return fmt::format("sequence {} has expired", e.sequence); },
      },
      error);
}

}  // namespace varu::core::security
