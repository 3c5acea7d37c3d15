// The logs a feedback report may carry: the end of the launcher's own log
// and of the log of the instance the report is about, redacted and cut so
// that the whole set stays within 480 KiB. File work: run it on the
// blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/paths.h"
#include "online/share_links/log_redaction.h"

namespace varu::online {

struct LogAttachment {
  std::string name;     // the log's file name
  std::string content;  // redacted and cut
  bool operator==(const LogAttachment&) const = default;
};

inline constexpr std::size_t kFeedbackLogsLimit = 491'520;
inline constexpr std::size_t kFeedbackLauncherLogShare = 163'840;

// The launcher log first (when asked for and readable), then the instance's
// "latest.log", or its "varu-console.log" when the game log gives nothing.
// A missing, empty or unreadable log is left out; never fails.
std::vector<LogAttachment> collect_feedback_logs(const core::Paths& paths, bool include_launcher,
                                                 const std::optional<std::string>& instance_id);

// At most the last `limit` bytes of a file, invalid UTF-8 replaced by
// U+FFFD; nothing when the file can't be read or is empty.
std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t limit);

// The text redacted, then, when still longer than `limit`, its last `limit`
// bytes from a character boundary, starting after the first line break of
// that window unless the break is the window's last character.
LogAttachment feedback_log_attachment(std::string name, std::string_view text, const RedactionContext& context,
                                      std::size_t limit);

}  // namespace varu::online
