/*
 * Decides which class-data-sharing archives the clients of one spawn map, and dumps the base
 * archive when it is missing. prepare_cds drives the rest: it gets the base archive first, because
 * the top archive's name carries the base key, and then looks whether that top file exists. What
 * is known between spawns lives in the file names, so another Java or mods hash leads to another
 * name instead of an overwritten file.
 */
#include "dev/clients/client_cds.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/random_token.h"
#include "dev/clients/quiet_run.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::clients::launch";

}  // namespace

fs::path cds_folder(const fs::path& dev_home) { return dev_home / "cds"; }

std::optional<std::string> base_archive_key(const fs::path& java) {
  struct stat st {};
  // stat follows symbolic links: for a linked java the time is that of the executable behind the
  // link, while the path in the key stays the link's.
  if (::stat(java.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return core::sha1_hex(fmt::format("{}|{}", java.string(), static_cast<long long>(st.st_mtim.tv_sec))).substr(0, 12);
}

std::optional<fs::path> ensure_base_archive(const fs::path& java, const fs::path& dev_home,
                                            std::chrono::milliseconds dump_limit) {
  auto key = base_archive_key(java);
  if (!key) return std::nullopt;
  const fs::path dir = cds_folder(dev_home);
  const fs::path archive = dir / fmt::format("base-{}.jsa", *key);
  std::error_code ec;
  if (fs::exists(archive, ec)) return archive;
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // The dump goes to a randomly named file in the same folder. A rename within one folder is
  // atomic, so a half-written archive never shows under the final name, and two dumps at the same
  // time don't write into one file.
  const fs::path tmp = dir / fmt::format("base-{}.{}.tmp", *key, core::random_hex_token(4));
  bool made = run_quietly({java.string(), "-Xshare:dump", "-XX:SharedArchiveFile=" + tmp.string(), "-Xlog:cds=off",
                           "-Xlog:cds+map=off", "-version"},
                          dump_limit) &&
              fs::exists(tmp, ec);
  if (made) {
    // A failed rename counts as a failed dump: the temporary file is removed and the warning
    // logged.
    fs::rename(tmp, archive, ec);
    made = !ec;
  }
  if (made) return archive;
  fs::remove(tmp, ec);
  core::log::warn(kTarget, "{} couldn't make a CDS archive: test clients start without one", java.string());
  return std::nullopt;
}

std::string cds_template_name(std::string_view template_key) {
  std::string name(template_key);
  for (char& c : name)
    if (!base::is_ascii_alnum(c) && c != '.') c = '_';
  return name;
}

fs::path cds_archive_path(const fs::path& dev_home, std::string_view template_name, std::string_view mods_hash,
                          const std::optional<fs::path>& base_archive) {
  std::string tag = "nobase";
  if (base_archive) {
    const std::string stem = base_archive->stem().string();
    // "base-0123456789ab.jsa" has the stem "base-0123456789ab"; without its first five characters
    // the tag is "0123456789ab".
    if (stem.size() >= 5 && stem.starts_with("base-")) tag = stem.substr(5);
  }
  return cds_folder(dev_home) / fmt::format("{}-{}-{}.jsa", template_name, mods_hash, tag);
}

void prune_stale_archives(const fs::path& top_archive) {
  const std::string name = top_archive.filename().string();
  // The first dash ends the template name, which holds none itself because cds_template_name turns
  // dashes into `_`. "1.20.4-new-0123456789ab.jsa" gives the prefix "1.20.4-", which
  // "1.20.4_ws-new-0123456789ab.jsa" doesn't start with.
  const auto dash = name.find('-');
  if (dash == std::string::npos) return;
  const std::string prefix = name.substr(0, dash + 1);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : core::list_folder(top_archive.parent_path()).entries) {
    const std::string other = entry.path().filename().string();
    if (other != name && other.ends_with(".jsa") && other.starts_with(prefix)) stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) fs::remove(path, ec);
}

CdsPlan prepare_cds(const CdsRequest& request) {
  CdsPlan plan;
  if (request.java_major < 19) return plan;
  auto base = ensure_base_archive(request.java, request.dev_home, request.dump_limit);
  if (!base) return plan;
  plan.top = cds_archive_path(request.dev_home, cds_template_name(request.template_key), request.mods_hash, base);
  std::error_code ec;
  plan.warm = fs::exists(plan.top, ec);
  if (plan.warm) {
    plan.first = ClientCds{*base, plan.top, CdsMode::Use};
    plan.later = plan.first;
  } else {
    prune_stale_archives(plan.top);
    plan.first = ClientCds{*base, plan.top, CdsMode::Create};
    plan.later = ClientCds{*base, plan.top, CdsMode::BaseOnly};
  }
  return plan;
}

}  // namespace varu::dev
