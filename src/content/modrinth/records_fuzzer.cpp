// Fuzz target: the readers of Modrinth's answers (versions, version lists,
// versions keyed by file checksum, projects, project lists, team members,
// error bodies). The first byte picks the reader, the rest is the body.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "content/modrinth/author.h"
#include "content/modrinth/client.h"
#include "content/modrinth/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace content = varu::content;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0: {
      auto v = content::parse_modrinth_version(body, "version");
      if (v)
        for (const auto& d : v->dependencies) (void)content::modrinth_dependency_json(d).dump();
      break;
    }
    case 1: (void)content::parse_modrinth_version_list(body, "versions"); break;
    case 2: (void)content::parse_modrinth_version_map(body, "version_files"); break;
    case 3: (void)content::parse_modrinth_project(body, "project"); break;
    case 4: (void)content::parse_modrinth_project_list(body, "projects"); break;
    case 5: (void)content::parse_team_members(body, "members"); break;
    case 6: (void)content::parse_organization(body, "organization"); break;
    default: (void)content::modrinth_error_body(body); break;
  }
  return 0;
}
