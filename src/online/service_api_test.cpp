#include "online/service_api.h"

#include <gtest/gtest.h>

#include "core/http/factories.h"

namespace varu::online {
namespace {

TEST(ServiceApi, BaseLosesEveryTrailingSlash) {
  const struct {
    std::optional<std::string> in, out;
  } cases[] = {{"http://127.0.0.1:8/api//", "http://127.0.0.1:8/api"}, {"http://x/", "http://x"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(service_api_client(core::shared_http_client(), c.in).base, c.out);
}

}  // namespace
}  // namespace varu::online
