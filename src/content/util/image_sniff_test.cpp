/*
 * Feeds full, cut and foreign signatures to the image check.
 */
#include "content/util/image_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::content {
namespace {

TEST(ImageSniff, TellsTheFourSignaturesFromEverythingElse) {
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes, where a plain literal would end the string. The "WEB" row
  // has 11 bytes, one short of the 12 needed.
  const struct {
    std::string bytes;
    bool image;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, true},
      {"\xFF\xD8\xFF\xE0"s, true},
      {"GIF89a..."s, true},
      {"GIF87a"s, true},
      {"RIFF\x10\0\0\0WEBPVP8 "s, true},
      {"RIFF\x10\0\0\0WAVEfmt "s, false},
      {"RIFF\0\0\0\0WEB"s, false},
      {"<!doctype html><html>"s, false},
      {"\x89PNG\r\n"s, false},
      {""s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_icon_image(c.bytes), c.image) << c.bytes;
}

}  // namespace
}  // namespace varu::content
