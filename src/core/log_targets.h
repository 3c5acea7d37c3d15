// The log targets that name the command layer's modules but are written by
// the code those commands call into, in other areas: the log's readers look
// for these names, so they stay as they are wherever the code lives.
#pragma once

#include <string_view>

namespace varu::core::log {

inline constexpr std::string_view kContentTarget = "varu_launcher_lib::commands::content";
inline constexpr std::string_view kFeedbackTarget = "varu_launcher_lib::commands::feedback";
inline constexpr std::string_view kGameTarget = "varu_launcher_lib::commands::game";
inline constexpr std::string_view kModpackTarget = "varu_launcher_lib::commands::modpack";
inline constexpr std::string_view kServersTarget = "varu_launcher_lib::commands::servers";
inline constexpr std::string_view kShareLinksTarget = "varu_launcher_lib::commands::share_links";
inline constexpr std::string_view kUpdatesTarget = "varu_launcher_lib::commands::updates";

}  // namespace varu::core::log
