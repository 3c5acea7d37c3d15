// The class-data-sharing archives of test clients, in the `cds` folder of
// the dev home: one base archive per Java runtime ("base-{key}.jsa", the key
// from the executable's path and modification time), dumped once, and one
// top archive per template, its mods hash and base key
// ("{template}-{modsHash}-{baseKey}.jsa"), written by the JVM of the first
// client that starts while it is missing. Nothing here ever fails a spawn:
// every problem means clients start without CDS.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dev/clients/client_command.h"

namespace varu::dev {

// "{dev_home}/cds".
std::filesystem::path cds_folder(const std::filesystem::path& dev_home);

// The first 12 hex digits of the SHA-1 of "{java}|{mtime seconds}"; none
// when the executable's time can't be read or lies before 1970.
std::optional<std::string> base_archive_key(const std::filesystem::path& java);

// The runtime's base archive, dumped first when missing (into a temporary
// "base-{key}.{8 hex}.tmp", renamed once the dump exited 0). A failed dump
// logs "{java} couldn't make a CDS archive: test clients start without one"
// and gives none, as do an unreadable time and a folder that can't be made
// (silently). Blocking.
std::optional<std::filesystem::path> ensure_base_archive(const std::filesystem::path& java,
                                                         const std::filesystem::path& dev_home,
                                                         std::chrono::milliseconds dump_limit = std::chrono::seconds(60));

// The template key with every character but ASCII letters, digits and `.`
// made `_`.
std::string cds_template_name(std::string_view template_key);

// "{cds}/{template_name}-{mods_hash}-{base tag}.jsa": the tag is the base
// archive's key, "nobase" without one.
std::filesystem::path cds_archive_path(const std::filesystem::path& dev_home, std::string_view template_name,
                                       std::string_view mods_hash,
                                       const std::optional<std::filesystem::path>& base_archive);

// Removes the other archives of the top archive's template: every "*.jsa"
// beside it whose name starts with its template name and a `-` (older mods
// hashes, other base keys). Base archives and other templates' archives
// stay. Failures are ignored. Blocking.
void prune_stale_archives(const std::filesystem::path& top_archive);

struct CdsRequest {
  std::filesystem::path java;
  std::uint32_t java_major = 0;
  std::filesystem::path dev_home;
  std::string template_key;  // see `template_key`
  std::string mods_hash;
  std::chrono::milliseconds dump_limit = std::chrono::seconds(60);
};

// The spawn's CDS: the first client's archives and mode, every later
// client's, and whether the top archive existed (`cdsWarm`).
struct CdsPlan {
  std::optional<ClientCds> first;
  std::optional<ClientCds> later;
  bool warm = false;
  std::filesystem::path top;  // the template's archive; empty without CDS
};

// No CDS below Java 19. Else the base archive (see `ensure_base_archive`)
// and the top archive: present, every client uses both; missing, its stale
// siblings are pruned, the first client creates it and the others map the
// base alone. Blocking; never fails.
CdsPlan prepare_cds(const CdsRequest& request);

}  // namespace varu::dev
