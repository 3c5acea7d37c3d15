// The independent NBT reader and writer of the tests (prismarine-nbt under
// tests/peers/nbt), run as a child process.
#pragma once

#include <filesystem>
#include <string>

namespace varu::testing {

// The peer's folder, or empty with a test failure when it isn't installed.
std::filesystem::path nbt_peer_dir();

// Reads an NBT file with the peer: its simplified JSON on one line (with the
// line feed), or empty when the peer can't run.
std::string read_nbt_with_peer(const std::filesystem::path& file);

}  // namespace varu::testing
