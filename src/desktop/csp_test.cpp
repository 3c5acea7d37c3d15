/*
 * Builds one policy through chained calls and compares the whole header string, which pins
 * directive order, source order, separators and quoting together.
 */
#include "desktop/csp.h"

#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

TEST(ContentSecurityPolicy, WritesDirectivesInNameOrderWithInlineHashes) {
  ContentSecurityPolicy csp;
  csp.add("style-src", {"'self'", "'unsafe-inline'"})
      .add("default-src", {"'self'"})
      .add("img-src", {"'self'", "asset:", "'self'"})
      .add("script-src", {"'self'"})
      .add("object-src", {"'none'"})
      .add_inline_hashes({"sha256-AAA="}, {"sha256-BBB="});
  // img-src was given 'self' twice and shows it once; each hash follows the sources its directive
  // already had.
  EXPECT_EQ(csp.header(),
            "default-src 'self'; img-src 'self' asset:; object-src 'none'; script-src 'self' 'sha256-AAA='; "
            "style-src 'self' 'unsafe-inline' 'sha256-BBB='");
  EXPECT_TRUE(ContentSecurityPolicy().empty());
}

}  // namespace
}  // namespace varu::desktop
