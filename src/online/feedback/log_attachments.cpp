/*
 * Gathers the ends of the logs that go with a feedback report and keeps them together within one
 * byte budget. collect_feedback_logs picks the files; each goes through read_log_tail, which reads
 * its last bytes and mends the text, then through feedback_log_attachment, which redacts it and
 * cuts again. The second cut is needed because mending and redaction can both lengthen the text.
 * The launcher log goes first, since its final size decides what is left for the instance's log.
 */
#include "online/feedback/log_attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"

namespace varu::online {

namespace {


}  // namespace

std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t limit) {
  // A game's log folder is the game's to write: only a regular file is read.
  auto opened = base::open_regular_file(path.c_str());
  if (!opened) return std::nullopt;
  const base::UniqueFd file = std::move(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A 10-byte file with limit 4 is read from byte 6; one within the limit from byte 0.
  const std::uint64_t start = size > limit ? size - limit : 0;
  if (::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // After a short read the rest of the buffer is still zero filling, which must not pass for log
  // text.
  bytes.resize(got);
  if (bytes.empty()) return std::nullopt;
  return core::utf8_lossy(bytes);
}

LogAttachment feedback_log_attachment(std::string name, std::string_view text, const RedactionContext& context,
                                      std::size_t limit) {
  std::string redacted = redact_log_text(text, context);
  if (redacted.size() <= limit) return {std::move(name), std::move(redacted)};
  // With limit 3, the 5 bytes of "xéyz" give start 2, inside "é"; the loop moves on to 3 and
  // leaves "yz".
  std::size_t start = redacted.size() - limit;
  while (start < redacted.size() && (static_cast<unsigned char>(redacted[start]) & 0xC0) == 0x80) ++start;
  std::string_view window = std::string_view(redacted).substr(start);
  if (const auto line = window.find('\n'); line != std::string_view::npos && line + 1 < window.size())
    window.remove_prefix(line + 1);
  return {std::move(name), std::string(window)};
}

std::vector<LogAttachment> collect_feedback_logs(const core::Paths& paths, bool include_launcher,
                                                 const std::optional<std::string>& instance_id) {
  const RedactionContext context = user_redaction_list();
  std::vector<LogAttachment> out;
  if (include_launcher) {
    const std::size_t limit = instance_id ? kFeedbackLauncherLogShare : kFeedbackLogsLimit;
    if (auto text = read_log_tail(paths.logs_dir() / "launcher.log", limit))
      out.push_back(feedback_log_attachment("launcher.log", *text, context, limit));
  }
  if (instance_id) {
    // The launcher's share is only a ceiling: a launcher attachment of 100,000 bytes leaves
    // 391,520 for the instance's log.
    const std::size_t limit = kFeedbackLogsLimit - (out.empty() ? 0 : out.front().content.size());
    std::string name = "latest.log";
    auto text = read_log_tail(game::instance_game_dir(paths, *instance_id) / "logs" / name, limit);
    if (!text) {
      // The name changes along with the file, so the attachment is labelled with the log it came
      // from.
      name = "varu-console.log";
      text = read_log_tail(paths.instance_dir(*instance_id) / "logs" / name, limit);
    }
    if (text) out.push_back(feedback_log_attachment(std::move(name), *text, context, limit));
  }
  return out;
}

}  // namespace varu::online
