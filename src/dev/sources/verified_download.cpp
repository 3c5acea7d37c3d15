#include "dev/sources/verified_download.h"

#include <array>
#include <span>
#include <system_error>

#include "base/ascii.h"
#include "core/secure_url.h"
#include "core/util/hash.h"

namespace varu::dev::sources {

namespace {

core::Result<core::ExpectedDigest> engine_digest(const std::optional<ExpectedDigest>& digest) {
  if (!digest || digest->kind == ExpectedDigest::Kind::Sha256) return core::ExpectedDigest{};
  const auto kind = digest->kind == ExpectedDigest::Kind::Sha1 ? core::HashKind::Sha1 : core::HashKind::Sha512;
  std::array<std::uint8_t, 64> bytes{};
  const std::span<std::uint8_t> out(bytes.data(), core::digest_size(kind));
  VARU_TRY_VOID(core::parse_hex_digest(digest->hex, out));
  return core::ExpectedDigest(core::Digest(kind, out));
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out.push_back(c == '/' || c == ':' || c == '\\' || c == '\0' ? '_' : c);
  out.erase(0, out.find_first_not_of('.'));
  return out.empty() ? "download.jar" : out;
}

core::Result<std::filesystem::path> download_verified_file(const std::filesystem::path& cache_dir,
                                                           const core::Downloader& downloader,
                                                           const RemoteFile& file, const core::TaskHandle& task) {
  const std::string name = safe_file_name(file.name);
  const std::filesystem::path target = cache_dir / name;
  if (!core::is_secure_url(file.url))
    return core::fail(core::CoreError::invalid_data(file.url, "only https downloads are allowed"));
  auto digest = VARU_TRY(engine_digest(file.digest));

  std::error_code ec;
  if (!file.digest && std::filesystem::is_regular_file(target, ec)) return target;

  core::DownloadItem item;
  item.size = file.size;
  item.urls = {file.url};
  item.dest = target.string();
  item.digest = std::move(digest);
  VARU_TRY_VOID(core::download_batch(downloader, {std::move(item)}, task, false));

  if (file.digest && file.digest->kind == ExpectedDigest::Kind::Sha256) {
    auto actual = VARU_TRY(core::sha256_file_hex(target));
    if (!base::equal_ignoring_ascii_case(actual, file.digest->hex)) {
      std::filesystem::remove(target, ec);
      return core::fail(core::CoreError::hash_mismatch(name, file.digest->hex, std::move(actual)));
    }
  }
  return target;
}

}  // namespace varu::dev::sources
