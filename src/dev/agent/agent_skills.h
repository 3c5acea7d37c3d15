// The texts of the two agent skills: names, descriptions and bodies.
#pragma once

#include <string_view>

namespace varu::dev::skills {

inline constexpr std::string_view kDevName = "varu-dev";
inline constexpr std::string_view kWorkspaceName = "varu-dev-workspace";

extern const std::string_view kDevDescription;
extern const std::string_view kDevBody;
extern const std::string_view kWorkspaceDescription;
extern const std::string_view kWorkspaceBody;

}  // namespace varu::dev::skills
