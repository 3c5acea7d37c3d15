#include "core/security/fetch.h"

#include <gtest/gtest.h>

#include "core/http/factories.h"
#include "core/security/build_keys.h"
#include "core/security/content_manifest.h"
#include "core/security/security_rules.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::core::security {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::TempDir;
using testing::TestSigner;

HttpClient client() { return *HttpClient::build(build_http_client()); }

std::string shown(const std::expected<std::string, DocumentError>& r) {
  return r ? "ok" : document_error_display(r.error());
}

TEST(FetchSignedDocument, RefusesFailuresAndOversizedAnswers) {
  HttpServer server;
  server.route("/missing", Reply{.status = 404});
  server.route("/broken", Reply{.status = 500, .body = "oops"});
  server.route("/big", Reply{.body = std::string(2'000'000, 'x')});
  server.route("/big-chunked", Reply{.body = std::string(1'048'577, 'x'), .chunked = true});
  server.route("/ok", Reply{.body = "signed bytes"});
  server.route("/slow", Reply{.body = "late", .delay = std::chrono::minutes(10)});
  const auto c = client();

  EXPECT_EQ(shown(fetch_signed_document(server.url("/missing"), 100, c)),
            "not fetched: request to " + server.url("/missing") + " failed with status 404");
  EXPECT_EQ(shown(fetch_signed_document(server.url("/broken"), 100, c)),
            "not fetched: request to " + server.url("/broken") + " failed with status 500");
  EXPECT_EQ(shown(fetch_signed_document(server.url("/big"), 1'048'576, c)), "2000000 bytes, more than 1048576");
  EXPECT_EQ(shown(fetch_signed_document(server.url("/big-chunked"), 1'048'576, c)), "1048577 bytes, more than 1048576");
  EXPECT_EQ(*fetch_signed_document(server.url("/ok"), 100, c), "signed bytes");
  EXPECT_EQ(server.requests("/ok").front().header("Cache-Control"), "no-cache");

  const auto start = std::chrono::steady_clock::now();
  auto slow = fetch_signed_document(server.url("/slow"), 100, c, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the fetch outlived its limit";
  ASSERT_FALSE(slow);
  EXPECT_TRUE(std::holds_alternative<NotFetched>(slow.error()));
  server.stop();
}

TEST(RefreshSignedDocument, TakesANewerDocumentFromTheService) {
  HttpServer server;
  TempDir dir;
  TestSigner signer;
  const std::string doc = signer.envelope(
      kContentManifestPrefix,
      R"({"format":1,"channel":"production","sequence":9,"issued":"2020-01-01T00:00:00Z","expires":"2099-01-01T00:00:00Z"})");
  server.route("/launcher/content/v1.json", Reply{.body = doc});
  auto source = content_manifest_state(dir.path(), {server.url("/launcher/content/v1.json"),
                                                    std::vector<TrustedKey>{signer.trusted()}});
  EXPECT_EQ(refresh_signed_document(*source, client()).kind, RefreshOutcome::Kind::Taken);
  EXPECT_EQ(source->held()->sequence, 9u);
  EXPECT_EQ(TempDir::read(dir / "content-manifest.json"), doc);
  EXPECT_EQ(refresh_signed_document(*source, client()).kind, RefreshOutcome::Kind::Unchanged);

  server.route("/launcher/content/v1.json", Reply{.status = 503});
  auto failed = refresh_signed_document(*source, client());
  EXPECT_EQ(failed.kind, RefreshOutcome::Kind::Refused);
  EXPECT_EQ(source->held()->sequence, 9u);
}

}  // namespace
}  // namespace varu::core::security
