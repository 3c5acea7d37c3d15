#include "core/download/item.h"

#include <array>

namespace varu::core {

Result<DownloadItem> download_expect_sha1(DownloadItem item, std::string_view hex) {
  std::array<std::uint8_t, 20> bytes{};
  VARU_TRY_VOID(parse_hex_digest(hex, bytes));
  item.digest = Digest(HashKind::Sha1, bytes);
  return item;
}

std::filesystem::path download_temp_path(const std::filesystem::path& dest) {
  std::filesystem::path p = dest;
  p += ".part";
  return p;
}

std::filesystem::path download_path_key(const std::filesystem::path& p) {
  std::filesystem::path out;
  for (const auto& part : p) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace varu::core
