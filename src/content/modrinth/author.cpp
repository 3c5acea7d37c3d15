/*
 * Picks one publisher for a project and turns it into a name and a page link.
 * modrinth_project_author looks in the client's author cache, then asks the organization route,
 * and asks for the members only when that gave no name. parse_organization and parse_team_members
 * go to modrinth_send as the readers of those two answers. A result from either route is cached
 * under the project id, while an error returns before the insert.
 */
#include "content/modrinth/author.h"

#include <algorithm>

#include "base/ascii.h"

namespace varu::content {

namespace {

// A team member's `user`: an object whose `username` is read and whose
// other keys are skipped, or a one-element array.
core::json::Read<User> read_modrinth_user(const core::json::Value& v);

}  // namespace

namespace json = core::json;

namespace {

// Compares the whole role, so "OWNER" counts and "co-owner" doesn't.
bool is_owner(std::string_view role) { return base::equal_ignoring_ascii_case(role, "owner"); }

json::Read<TeamMember> read_member(const json::Value& v) {
  TeamMember m;
  VARU_TRY_VOID(json::read_record(v, {.name = "TeamMember"}, {
      json::custom("user",
                   [&m](const json::Value& u) -> json::ReadStatus {
                     auto user = read_modrinth_user(u);
                     if (!user) return std::unexpected(std::move(user).error());
                     m.user = std::move(*user);
                     return {};
                   }),
      json::field("role", m.role),
      json::field("ordering", m.ordering),
  }));
  return m;
}

json::Read<User> read_modrinth_user(const json::Value& v) {
  User u;
  VARU_TRY_VOID(json::read_record(v, {.name = "User"}, {json::field("username", u.username)}));
  return u;
}

}  // namespace

core::Result<std::vector<TeamMember>> parse_team_members(std::string_view body, std::string_view context) {
  return json::read_document(body, context, [](const json::Value& v) -> json::Read<std::vector<TeamMember>> {
    auto list = v.array();
    if (!list) return std::unexpected(std::move(list).error());
    std::vector<TeamMember> out;
    for (const auto& el : *list) {
      auto m = read_member(el);
      // `out` grows by one per member read, so its size is the index of the element that failed:
      // with two read, the error names element 2.
      if (!m) return std::unexpected(std::move(m.error().in_element(out.size())));
      out.push_back(std::move(*m));
    }
    return out;
  });
}

core::Result<Organization> parse_organization(std::string_view body, std::string_view context) {
  return json::read_document(body, context, [](const json::Value& v) -> json::Read<Organization> {
    Organization o;
    VARU_TRY_VOID(json::read_record(v, {.name = "Organization"}, {
        json::field("name", o.name),
        json::field("slug", o.slug),
    }));
    return o;
  });
}

core::Result<ProjectAuthor> modrinth_project_author(ModrinthClient& client, const Project& project,
                                                    const Cancel& cancel) {
  // The key is the project id alone; a hit is returned without looking at project.organization.
  if (auto hit = client.author_cache.get(project.id)) return std::move(*hit);

  std::optional<ProjectAuthor> author;
  if (project.organization && !project.organization->empty()) {
    const std::string url = endpoint_url_v3(client, {"organization", *project.organization});
    auto org =
        VARU_TRY(modrinth_send(client, url, plain_get(), answer_cap::kOrganization, parse_organization, cancel));
    // A missing organization or one without a name leaves `author` empty and leads on to the
    // members. An empty slug is replaced in the link by the id the project gave.
    if (org && !org->name.empty())
      author = ProjectAuthor{org->name, client.site_base() + "/organization/" +
                                            (org->slug.empty() ? *project.organization : org->slug)};
  }
  if (!author) {
    const std::string url = endpoint_url(client, {"project", project.id, "members"});
    auto members =
        VARU_TRY(modrinth_send(client, url, plain_get(), answer_cap::kMembers, parse_team_members, cancel));
    // Nameless members go before the sort; otherwise an owner without a username could come first
    // and hide a named member.
    std::vector<TeamMember> named;
    if (members)
      for (auto& m : *members)
        if (!m.user.username.empty()) named.push_back(std::move(m));
    // Owners first, then the lower ordering: an owner with ordering 5 beats a member with 0. Equal
    // entries keep the answer's order because the sort is stable.
    std::stable_sort(named.begin(), named.end(), [](const TeamMember& a, const TeamMember& b) {
      const bool ao = is_owner(a.role), bo = is_owner(b.role);
      if (ao != bo) return ao;
      return a.ordering < b.ordering;
    });
    if (named.empty()) return core::fail(core::CoreError::not_found("The project's owner"));
    author = ProjectAuthor{named.front().user.username, client.site_base() + "/user/" + named.front().user.username};
  }
  client.author_cache.insert(project.id, *author);
  return *author;
}

}  // namespace varu::content
