// The Boost agent's jar as a file: the jar built into the launcher is put
// into `<data>/boost` under a name taken from its content
// ("varu-boost-<first 12 hex digits of its SHA-256>.jar"), so jars of other
// launcher builds sit beside it under other names until the start-up
// refresh deletes them. Also the version gate: the agent is offered to
// Minecraft 26.1 and newer only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::game::boost {

// The jar built into the launcher.
std::span<const std::uint8_t> agent_jar_bytes();

// "varu-boost-" + the first 12 lowercase hex digits of the SHA-256 of
// `bytes` + ".jar".
std::string jar_name_for(std::span<const std::uint8_t> bytes);
// The built-in jar's name, worked out once per process.
const std::string& boost_jar_name();

// Makes sure `<data>/boost/<name>` holds the jar: a file whose length equals
// the jar's is taken as it is (nothing else is compared); otherwise the jar
// is written to ".<name>.<pid>" beside it and renamed over it. Gives the
// path, or the I/O error of the step that failed. Blocking.
core::Result<std::filesystem::path> boost_agent_jar(const std::filesystem::path& data);
// The same, then deletes every other "varu-boost-*" entry of the folder
// (failures ignored; hidden temporary files are kept). Blocking.
core::Result<std::filesystem::path> boost_agent_refresh(const std::filesystem::path& data);

// The start-up step of the game side: `boost_agent_refresh`, with a failure
// only logged (WARN "Varu Boost's jar not written: {}", target
// `varu_game::game`). Blocking.
void refresh_agent_jar_at_start(const std::filesystem::path& data);

// The two operations for any jar bytes (the built-in ones above).
core::Result<std::filesystem::path> write_agent_jar(const std::filesystem::path& data, std::string_view name,
                                                     std::span<const std::uint8_t> bytes);
core::Result<std::filesystem::path> refresh_agent_jar(const std::filesystem::path& data, std::string_view name,
                                                       std::span<const std::uint8_t> bytes);

// The version text's "<major>.<minor>" from its start is 26.1 or later:
// the major part an unsigned 32-bit number (an optional leading "+"), the
// minor part the digits right after the first ".".
bool boost_supported_version(std::string_view version);

}  // namespace varu::game::boost
