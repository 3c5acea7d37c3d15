/*
 * Answers questions about installed content from the index: which projects are present, what to
 * call a mod, and which hashes an export can use. The first two load the index afresh on each
 * call, while the export works on one its caller passes in. Nothing is written back, so hashes
 * computed for an export reach only the caller.
 */
#include "content/content/installed.h"

#include <atomic>
#include <span>

#include "content/util/parallel_map.h"
#include "core/log.h"
#include "core/util/hash.h"

namespace varu::content {

std::map<std::string, InstalledProject> content_installed_mods(const ContentTarget& target) {
  std::map<std::string, InstalledProject> projects;
  const Index index = load_content_index(content_index_path(target.meta_dir));
  for (const auto& [key, entry] : index.files) {
    if (!entry.modrinth) continue;
    const std::size_t slash = key.find('/');
    if (slash == std::string::npos) continue;
    // For "mods/a.jar" the part before the slash picks the folder and "a.jar" becomes the file
    // name; keys with an unknown folder are skipped.
    const auto folder = content_folder_from_name(std::string_view(key).substr(0, slash));
    if (!folder) continue;
    projects.insert_or_assign(entry.modrinth->project_id,
                              InstalledProject{entry.modrinth->version_id, entry.modrinth->date_published,
                                               entry.modrinth->incompatible, key.substr(slash + 1), *folder});
  }
  return projects;
}

std::string installed_mod_display_name(const ContentTarget& target, std::string_view fallback,
                                       std::string_view file_name) {
  const Index index = load_content_index(content_index_path(target.meta_dir));
  if (const auto it = index.files.find(content_index_key(ContentFolder::Mods, file_name)); it != index.files.end())
    if (it->second.modrinth && it->second.modrinth->title) return *it->second.modrinth->title;
  // Reached when the file has no entry, no link or a link without a title.
  return std::string(file_name.empty() ? fallback : file_name);
}

std::vector<ExportHash> export_hash_files(const std::vector<ExportFile>& files, const Index& index,
                                          const core::TaskHandle* progress, std::size_t* files_read) {
  // The workers are handed positions instead of files, so each result can record where its file
  // stood in the input.
  std::vector<std::size_t> positions(files.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::atomic<std::size_t> read{0};
  std::vector<ExportHash> hashed = parallel_map(std::span<const std::size_t>(positions), [&](std::size_t position) {
    const ExportFile& file = files[position];
    ExportHash out{.position = position, .file = file};
    const auto it = index.files.find(file.key);
    // An entry with only one of the hashes doesn't count: the file is read again and both come
    // from that read.
    if (it != index.files.end() && it->second.size == file.size && it->second.mtime_ns == file.mtime_ns &&
        it->second.sha1 && it->second.sha512) {
      out.sha1 = it->second.sha1;
      out.sha512 = it->second.sha512;
    } else {
      // Counts attempts, failed reads included. Workers share the counter, hence the atomic;
      // relaxed order is enough for a plain total.
      read.fetch_add(1, std::memory_order_relaxed);
      if (auto hashes = core::hash_file_hex(file.path)) {
        out.sha1 = std::move(hashes->sha1);
        out.sha512 = std::move(hashes->sha512);
      } else {
        core::log::warn("varu_content::content", "export: couldn't hash {}: {}", file.key, hashes.error().to_string());
      }
    }
    // Reused and failed files advance it too, so the total reaches files.size().
    if (progress != nullptr) progress->advance(1);
    return out;
  });
  if (files_read != nullptr) *files_read = read.load();
  return hashed;
}

}  // namespace varu::content
