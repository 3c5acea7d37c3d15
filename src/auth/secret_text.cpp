/*
 * Overwrites string buffers with zeros and grows a secret by hand, since a `std::string` that
 * reallocates itself would free its old buffer with the secret still in it.
 */
#include "auth/secret_text.h"

#include <sodium.h>

namespace varu::auth {

void wipe(std::string& s) {
  if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
  s.clear();
}

void SecretText::append(std::string_view more) {
  if (s_.size() + more.size() <= s_.capacity()) {
    s_.append(more);
    return;
  }
  std::string bigger;
  // Reserves twice the needed size: 20 bytes held and 10 more give room for 60, so a run of small
  // appends seldom copies.
  bigger.reserve((s_.size() + more.size()) * 2);
  bigger.append(s_);
  bigger.append(more);
  // Comes after both appends, as `more` may be a view into `s_` itself.
  wipe(s_);
  s_ = std::move(bigger);
}

}  // namespace varu::auth
