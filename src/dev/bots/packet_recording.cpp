/*
 * Has a bot's client record its packets during a run and gathers the outcome afterwards.
 * `start_packet_recording` comes first; `collect_bot_packets` later stops the recording, reads the
 * statistics, and copies the exported capture into the run's folder. Every request goes through
 * the caller's `BotToolCall`, and the recording itself lives in the client. Collecting never fails
 * as a whole: what could not be had is left out of the result or noted in it.
 */
#include "dev/bots/packet_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/bots/packet_stats.h"
#include "dev/bots/tool_results.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Applies to each call, so collecting, with up to three calls, can take about a minute.
constexpr std::chrono::milliseconds kPacketToolLimit = 20s;

bool is_error_result(const Json& result) {
  if (!result.is_object()) return false;
  const auto it = result.find("isError");
  // A missing `isError`, or one that is not a boolean, counts as success.
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

std::string_view trimmed(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Copies the regular file `source` (links followed) over `dest`.
core::Status copy_capture(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return core::fail(core::CoreError::io(dest.parent_path(), ec));
  // The source is opened before the target, so a source that cannot be read neither creates nor
  // empties the target file.
  auto in = VARU_TRY(core::open_regular_file(source));
  base::UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return core::fail(core::CoreError::io_errno(source, errno));
  if (auto copied = core::copy_remaining_bytes(in.get(), out.get()); !copied)
    return core::fail(core::CoreError::io_errno(source, copied.error()));
  return {};
}

}  // namespace

core::Result<Json> start_packet_recording(const BotToolCall& call, std::string_view client_id) {
  // The tool's answer is handed on as it is; an `isError` in it is not looked at here.
  return call(client_id, "packets_record", Json{{"action", "start"}}, kPacketToolLimit);
}

std::optional<std::string> exported_path(std::string_view text) {
  constexpr std::string_view kMark = "Written to ";
  const auto at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kMark.size());
  // Only the rest of that line is the path. Blanks inside it are kept, those around it trimmed.
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  rest = trimmed(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string capture_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const auto dot = name.rfind('.');
  // "capture.pcap" gives "pcap", while "capture" and ".pcap" give "txt", as a leading dot starts a
  // name and not an extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return "txt";
  const std::string ext = name.substr(dot + 1);
  if (!core::utf8_valid(ext)) return "txt";
  return ext;
}

PacketCollection collect_bot_packets(const PacketCollectionTask& task) {
  PacketCollection out;
  // Stopped before the statistics and the export are asked for. The answer is ignored on purpose:
  // both are still tried when the stop fails.
  if (task.record_packets) (void)task.call(task.client_id, "packets_record", Json{{"action", "stop"}}, kPacketToolLimit);

  // The gap asked for is at least 100 ms: a `stall_ms` of 40 asks for 100, one of 2000 for 2000.
  // `read_packet_stats` still gets `stall_ms` itself.
  const std::uint64_t gap = std::max<std::uint64_t>(task.stall_ms, 100);
  const auto stats = task.call(task.client_id, "packets_stats", Json{{"gap_ms", gap}}, kPacketToolLimit);
  // Covers both a call that failed and a tool that answered with an error.
  if (!stats || is_error_result(*stats))
    out.packets_error = tool_error_text(stats);
  else
    out.packets = read_packet_stats(*stats, task.stall_ms);

  if (!task.record_packets) return out;
  const auto exported = task.call(task.client_id, "packets_export", Json::object(), kPacketToolLimit);
  // From here on a failure leaves `recording` unset and keeps the statistics gathered above.
  if (!exported || is_error_result(*exported)) return out;
  const auto source = exported_path(tool_result_text(*exported));
  if (!source) return out;

  const fs::path from(*source);
  const fs::path dest = task.run_dir / "packets" / fmt::format("{}.{}", task.bot_name, capture_extension(from));
  const core::Status copied = copy_capture(from, dest);
  // When the copy fails, the path the client wrote to is reported, so the capture can still be
  // found.
  out.recording = copied ? dest.string() : *source;
  return out;
}

}  // namespace varu::dev
