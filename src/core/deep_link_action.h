// What a `varu://` link asks the launcher to do, as the link handling reads
// it and as the front end receives it with the `deep_link` event. Optional
// texts are absent, never empty.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace varu::core {

struct DeepLinkPlay {
  std::string game;
  std::optional<std::string> party;
  std::optional<std::string> referral;
};
struct DeepLinkJoin {
  std::string address;
  std::optional<std::string> referral;
  std::optional<std::string> invite;
};
struct DeepLinkInstallModpack {
  std::string project_id;
  std::optional<std::string> version_id;
};
struct DeepLinkShare {
  std::string code;
};
struct DeepLinkUnknown {};

using DeepLinkAction = std::variant<DeepLinkPlay, DeepLinkJoin, DeepLinkInstallModpack, DeepLinkShare, DeepLinkUnknown>;

}  // namespace varu::core
