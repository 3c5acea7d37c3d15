#include "online/service_api.h"

namespace varu::online {

ServiceApiClient service_api_client(core::HttpClient client, std::optional<std::string> base) {
  if (base)
    while (!base->empty() && base->back() == '/') base->pop_back();
  return {std::move(base), std::move(client)};
}

}  // namespace varu::online
