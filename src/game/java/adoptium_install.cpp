/*
 * Turns a downloaded archive into a runtime folder in the store. The order matters: the digest is
 * checked before anything is unpacked, and the marker is written in staging so that a folder moved
 * into place already carries it. The archive is dropped on success or a wrong digest, but stays
 * when unpacking or the move fails.
 */
#include "game/java/adoptium_install.h"

#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/path_name.h"
#include "game/java/archive_unpack.h"

namespace varu::game::java {

namespace fs = std::filesystem;

core::Result<fs::path> install_adoptium_archive(const AdoptiumPlan& plan) {
  const auto& wanted = plan.marker.checksum;
  auto same = [&](const RuntimeMarker& m) { return same_checksum(m.checksum, wanted); };
  std::error_code ignored;
  if (auto m = read_runtime_marker(plan.folder); m && same(*m)) {
    fs::remove(plan.archive, ignored);
    return java_binary_in(plan.folder);
  }
  std::string digest = VARU_TRY(core::sha256_file_hex(plan.archive));
  if (digest != plan.checksum) {
    fs::remove(plan.archive, ignored);
    return core::fail(core::CoreError::hash_mismatch(core::path_display(plan.archive), plan.checksum, digest));
  }
  // Files left by an interrupted run would otherwise be moved into place with the new runtime. A
  // failed removal is ignored here.
  fs::remove_all(plan.staging, ignored);
  std::error_code ec;
  fs::create_directories(plan.staging, ec);
  if (ec) return core::fail(core::CoreError::io(plan.staging, ec));

  std::string name = core::path_display(plan.archive);
  if (name.size() >= 4 && name.ends_with(".zip")) {
    VARU_TRY_VOID(extract_zip_archive(plan.archive, plan.staging));
  } else {
    VARU_TRY_VOID(extract_tar_gz_archive(plan.archive, plan.staging));
  }
  std::string marker = VARU_TRY(runtime_marker_json(plan.marker));
  VARU_TRY_VOID(core::write_atomic(plan.staging / kMarkerFile, marker));
  VARU_TRY_VOID(commit_runtime_folder(plan.staging, plan.folder, same));
  fs::remove(plan.archive, ignored);
  return java_binary_in(plan.folder);
}

}  // namespace varu::game::java
