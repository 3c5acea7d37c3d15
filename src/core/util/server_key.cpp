#include "core/util/server_key.h"

#include "core/util/utf8.h"

namespace varu::core {

std::string server_address_key(std::string_view address) {
  std::string key(trim_unicode(address));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (key.ends_with(":25565")) key.resize(key.size() - 6);
  return key;
}

}  // namespace varu::core
