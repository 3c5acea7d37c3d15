// Who publishes a Modrinth project: the organization that owns it, else the
// owner among its team members, with a link to their page on the website.
#pragma once

#include <cstdint>
#include <string>

#include "content/modrinth/client.h"
#include "core/json/record.h"

namespace varu::content {

struct User {
  std::string username;
};

struct TeamMember {
  User user;
  std::string role;
  std::int64_t ordering = 0;
};

struct Organization {
  std::string name;
  std::string slug;
};

core::Result<std::vector<TeamMember>> parse_team_members(std::string_view body, std::string_view context);
core::Result<Organization> parse_organization(std::string_view body, std::string_view context);

// Kept ten minutes per project id; failures are never kept. Without an
// organization or an owner with a name: NotFound "The project's owner".
core::Result<ProjectAuthor> modrinth_project_author(ModrinthClient& client, const Project& project,
                                                    const Cancel& cancel = {});

}  // namespace varu::content
