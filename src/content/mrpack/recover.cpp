#include "content/mrpack/recover.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/ascii.h"
#include "content/modrinth/lookups.h"
#include "core/util/fs.h"
#include "core/util/hash.h"

namespace varu::content {

namespace {
constexpr std::size_t kChunk = 262'144;
}  // namespace

core::Result<std::string> pack_file_sha1(const std::filesystem::path& file) {
  const base::UniqueFd fd = VARU_TRY(core::open_regular_file(file));
  core::Hasher sha1(core::HashKind::Sha1);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::io_errno(file, errno));
    }
    if (n == 0) break;
    sha1.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return core::digest_hex(std::move(sha1).finish());
}

core::Result<std::unordered_map<std::string, PackLink>> recover_modpack_record(ModrinthClient& client,
                                                                               const std::vector<std::string>& hashes,
                                                                               const Cancel& cancel) {
  std::unordered_map<std::string, PackLink> out;
  if (hashes.empty()) return out;
  const VersionsByHash found = VARU_TRY(modrinth_version_files(client, hashes, cancel));
  for (const auto& [hash, version] : found) {
    const std::string wanted = base::lower_ascii(hash);
    for (const VersionFile& file : version.files) {
      if (!file.hashes.sha1 || base::lower_ascii(*file.hashes.sha1) != wanted) continue;
      if (file.filename.ends_with(".mrpack")) out.emplace(hash, PackLink{version.project_id, version.id});
      break;
    }
  }
  return out;
}

}  // namespace varu::content
