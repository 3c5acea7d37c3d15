/*
 * Runs names through the sanitizer and compares the whole results.
 */
#include "content/util/download_name.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

TEST(DownloadName, MakesSafeNames) {
  // The two bytes of "é" are the 200th and 201st, across the limit, so the character goes whole.
  const std::string long_name = std::string(199, 'a') + "\xC3\xA9" + std::string(99, 'b');  // 300 bytes
  // C2 85 is one control character, U+0085, and so becomes one "_", not two.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a:b?.jar", "a_b_.jar"},
      {"con.zip", "_con.zip"},
      {".hidden.jar", "_.hidden.jar"},
      {"mod.jar. . ", "mod.jar"},
      {"...", "_"},
      {"", "_"},
      {"a\tb\x7F" "c\xC2\x85.jar", "a_b_c_.jar"},
      {"x/y\\z|\"<>*.jar", "x_y_z_____.jar"},
      {"sodium-fabric-0.5.8+mc1.20.1.jar", "sodium-fabric-0.5.8+mc1.20.1.jar"},
      {long_name, std::string(199, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varu::content
