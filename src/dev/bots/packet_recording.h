// A bot's packet recording during a bot test: started when the running
// phase begins, then, in the collection, stopped, its statistics fetched,
// the capture exported by the bot's Steward client mod and copied into the
// run folder's `packets` folder as "{bot}.{ext}".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/bots/behaviors.h"
#include "dev/bots/report.h"

namespace varu::dev {

// Asks the bot to start recording; the call's result or error. The runner
// turns a failure into "the recording didn't start: {}".
core::Result<nlohmann::ordered_json> start_packet_recording(const BotToolCall& call, std::string_view client_id);

struct PacketCollection {
  std::optional<PacketStats> packets;
  std::optional<std::string> packets_error;
  std::optional<std::string> recording;  // the copy, else the exported path
  bool operator==(const PacketCollection&) const = default;
};

struct PacketCollectionTask {
  BotToolCall call;
  std::string client_id;
  std::string bot_name;
  bool record_packets = true;
  std::uint64_t stall_ms = 1000;
  std::filesystem::path run_dir;
};

// Stop (when recording), statistics, export and copy, one after another.
// The copy is made only when the exported path names a regular file once
// links are followed; anything else keeps the exported path.
PacketCollection collect_bot_packets(const PacketCollectionTask& task);

// The path after the first "Written to " up to that line's end, trimmed;
// nothing when there is none.
std::optional<std::string> exported_path(std::string_view text);
// The extension the copy takes: the last component's text after its last
// "." (not a leading one, not "..", valid UTF-8), else "txt".
std::string capture_extension(const std::filesystem::path& source);

}  // namespace varu::dev
