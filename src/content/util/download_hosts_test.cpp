/*
 * Checks the host list and the URL rule against separate endpoint tables: the built-in one, one
 * whose file host is moved to a loopback address, and one moved to an https mirror. No request is
 * sent; the functions just judge the texts.
 */
#include "content/util/download_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::content {
namespace {

TEST(DownloadHosts, TrustsTheFourExactlyAndFollowsTheFileHost) {
  const core::Endpoints builtin = core::Endpoints::builtin();
  for (const char* host : {"cdn.modrinth.com", "github.com", "raw.githubusercontent.com", "gitlab.com"})
    EXPECT_TRUE(is_trusted_download_host(host, builtin)) << host;
  // A name before or after a listed host makes another host, and so does the bare parent domain.
  for (const char* host : {"evil.cdn.modrinth.com", "cdn.modrinth.com.evil", "gitlab.org", "modrinth.com", ""})
    EXPECT_FALSE(is_trusted_download_host(host, builtin)) << host;

  core::Endpoints moved = core::Endpoints::builtin();
  moved.set(core::Endpoint::ModrinthCdn, "http://127.0.0.1:4321");
  EXPECT_TRUE(is_trusted_download_host("127.0.0.1", moved));
  EXPECT_FALSE(is_trusted_download_host("cdn.modrinth.com", moved));
}

TEST(DownloadHosts, SecureIsHttpsOrLoopbackWhileTheFileHostIsOverriddenToLoopback) {
  const core::Endpoints builtin = core::Endpoints::builtin();
  core::Endpoints loopback = core::Endpoints::builtin();
  loopback.set(core::Endpoint::ModrinthCdn, "http://127.0.0.1:4321");
  // An override alone doesn't admit plain http: its host must be loopback, so this column equals
  // the built-in one.
  core::Endpoints mirror = core::Endpoints::builtin();
  mirror.set(core::Endpoint::ModrinthCdn, "https://mirror.example");
  const struct {
    std::string url;
    bool builtin, loopback, mirror;
  } cases[] = {
      {"https://example.com/a.jar", true, true, true},
      {"HTTPS://example.com/a.jar", true, true, true},
      {"http://127.0.0.1:9/a.jar", false, true, false},
      {"http://localhost/a.jar", false, true, false},
      {"http://[::1]:9/a.jar", false, true, false},
      {"http://10.0.0.1/a.jar", false, false, false},
      {"http://cdn.modrinth.com/a.jar", false, false, false},
      {"ftp://127.0.0.1/a.jar", false, false, false},
      {"https://", false, false, false},
      {"not a url", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_secure_download_url(c.url, builtin), c.builtin) << c.url;
    EXPECT_EQ(is_secure_download_url(c.url, loopback), c.loopback) << c.url;
    EXPECT_EQ(is_secure_download_url(c.url, mirror), c.mirror) << c.url;
  }
}

}  // namespace
}  // namespace varu::content
