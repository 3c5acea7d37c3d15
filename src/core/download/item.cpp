/*
 * Derives the values that go with a download item: its SHA-1 digest, its temporary name and the
 * key its path is compared by.
 */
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

std::string download_path_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (text.starts_with('/')) out.push_back('/');
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") {
      // Testing the last character keeps the root slash single: for "//a", `out` is already "/"
      // when "a" arrives, and the result is "/a".
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
    }
    at = end + 1;
  }
  return out;
}

bool is_download_path_key(std::string_view text) {
  // The root is the one key that ends in a slash, so it must be accepted before the trailing-slash
  // test below.
  if (text == "/" || text.empty()) return true;
  if (text == "." || text.starts_with("./") || text.ends_with("/.") || text.ends_with('/')) return false;
  return text.find("//") == std::string_view::npos && text.find("/./") == std::string_view::npos;
}

}  // namespace varu::core
