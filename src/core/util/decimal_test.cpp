#include "core/util/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varu::core {
namespace {

TEST(ParseDecimal, ReadsWholeUnsignedNumbersInRange) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint16_t> u16;
  } cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"+42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, 65536, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u, std::nullopt},
      {"4294967296", 4294967296u, std::nullopt, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt, std::nullopt},
      {"\xd9\xa1", std::nullopt, std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.u64) << '"' << c.text << '"';
    EXPECT_EQ(parse_decimal<std::uint32_t>(c.text), c.u32) << '"' << c.text << '"';
    EXPECT_EQ(parse_decimal<std::uint16_t>(c.text), c.u16) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace varu::core
