/*
 * Edits one copy in steps, trimming first because a space after ":25565" would hide that ending
 * from the last step.
 */
#include "core/util/server_key.h"

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::core {

std::string server_address_key(std::string_view address) {
  std::string key(trim_unicode(address));
  for (char& c : key) c = base::to_ascii_lower(c);
  if (key.ends_with(":25565")) key.resize(key.size() - 6);
  return key;
}

}  // namespace varu::core
