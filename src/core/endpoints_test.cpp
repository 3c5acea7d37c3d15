/*
 * Checks the endpoint table, the override rule, URL ownership and is_secure_url using literal
 * URLs, without sending a request. The environment test changes process-wide variables, so it
 * builds its own Endpoints with from_env and doesn't touch the cached process value.
 */
#include "core/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/secure_url.h"

namespace varu::core {
namespace {

TEST(Endpoints, TableIsCompleteAndVariablesAreOurOwn) {
  std::set<std::string_view> names, envs;
  for (std::size_t i = 0; i < kEndpointCount; ++i) {
    const auto& info = endpoint_table()[i];
    // Guards the positional lookup in endpoint_info: a swapped or missing row shows up here as an
    // id that differs from its index.
    EXPECT_EQ(static_cast<std::size_t>(info.id), i);
    // The second member of insert's result is false for a duplicate, so a repeated name fails and
    // is printed.
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    // Built-in bases must meet the same rule as overrides; ApiLocal passes with plain http because
    // its host is 127.0.0.1.
    EXPECT_TRUE(accepted_base_url(info.builtin).has_value()) << info.builtin;
    if (!info.env.empty()) {
      EXPECT_TRUE(envs.insert(info.env).second) << info.env;
    }
  }
  // Variables with a meaning of their own are never one of ours.
  EXPECT_FALSE(envs.contains("VARU_API_URL"));
  EXPECT_FALSE(envs.contains("VARU_CONTENT_MANIFEST_URL"));
}

TEST(Endpoints, OverrideValuesAccepted) {
  struct Case {
    std::string_view value;
    // An empty want marks a value that must be refused.
    std::optional<std::string_view> want;
  } cases[] = {
      {"https://mirror.test/meta/", "https://mirror.test/meta"},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100"},
      {"http://127.9.9.9/", "http://127.9.9.9"},
      {"http://localhost:8080//", "http://localhost:8080"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://mirror.test", std::nullopt},
      {"http://10.0.0.1", std::nullopt},
      {"ftp://mirror.test", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = accepted_base_url(c.value);
    if (c.want)
      EXPECT_EQ(got, std::string(*c.want)) << c.value;
    else
      EXPECT_FALSE(got.has_value()) << c.value;
  }
}

TEST(Endpoints, EnvironmentOverridesAndOwnershipMoveTogether) {
  ::setenv("VARU_MODRINTH_CDN_URL", "http://127.0.0.1:4555/", 1);
  ::setenv("VARU_FABRIC_META_URL", "http://evil.test", 1);
  // The values are copied into strings here, so the variables can be unset before the checks,
  // which keeps them from leaking into other tests even when an expectation fails.
  Endpoints e = Endpoints::from_env();
  ::unsetenv("VARU_MODRINTH_CDN_URL");
  ::unsetenv("VARU_FABRIC_META_URL");

  EXPECT_EQ(e.base(Endpoint::ModrinthCdn), "http://127.0.0.1:4555");
  EXPECT_TRUE(e.overridden(Endpoint::ModrinthCdn));
  // The refused http value leaves both the built-in base and the flag untouched.
  EXPECT_EQ(e.base(Endpoint::FabricMeta), endpoint_info(Endpoint::FabricMeta).builtin);
  EXPECT_FALSE(e.overridden(Endpoint::FabricMeta));

  EXPECT_TRUE(e.owns(Endpoint::ModrinthCdn, "http://127.0.0.1:4555/data/x.jar"));
  // A port that differs by one is enough to lose ownership.
  EXPECT_FALSE(e.owns(Endpoint::ModrinthCdn, "http://127.0.0.1:4556/data/x.jar"));
  // Once overridden, the endpoint no longer owns its built-in address.
  EXPECT_FALSE(e.owns(Endpoint::ModrinthCdn, "https://cdn.modrinth.com/data/x.jar"));

  Endpoints b = Endpoints::builtin();
  EXPECT_TRUE(b.owns(Endpoint::ModrinthCdn, "https://CDN.modrinth.com/data/x.jar"));
  EXPECT_FALSE(b.owns(Endpoint::ModrinthCdn, "http://cdn.modrinth.com/data/x.jar"));
  // The real host is only a prefix here, which a plain text comparison of the URL's start would
  // let through.
  EXPECT_FALSE(b.owns(Endpoint::ModrinthCdn, "https://cdn.modrinth.com.evil.test/x"));
  EXPECT_EQ(b.url(Endpoint::MojangMeta, kVersionManifestPath),
            "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");

  b.set(Endpoint::MojangMeta, "http://127.0.0.1:1/");
  // The slash that set trims and the one leading the path come out as a single slash.
  EXPECT_EQ(b.url(Endpoint::MojangMeta, "/x"), "http://127.0.0.1:1/x");
}

}  // namespace
}  // namespace varu::core

namespace varu::core {
namespace {

TEST(SecureUrl, HttpsOrLoopbackHttpOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com/a.jar", true},  {"http://127.0.0.1:8080/a.jar", true},
      {"http://localhost/a", true},         {"http://[::1]:1/a", true},
      {"http://example.com/a.jar", false},  {"ftp://example.com/a", false},
      {"file:///etc/passwd", false},
      {"", false},                          {"http://127.0.0.1.example.com/a", false},
  };
  // The URL is streamed so that a failure names the case that broke.
  for (const auto& [url, want] : cases) EXPECT_EQ(is_secure_url(url), want) << url;
}

}  // namespace
}  // namespace varu::core
