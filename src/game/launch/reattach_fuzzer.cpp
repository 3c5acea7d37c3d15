// Fuzz target: `running.json`, the marker a game leaves in its instance.
// A marker that reads is written again and must read back the same.
#include <cstdint>
#include <string_view>

#include "game/launch/reattach.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace reattach = varu::game::launch::reattach;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto marker = reattach::read_marker(text);
  if (!marker) return 0;
  auto again = reattach::read_marker(reattach::marker_text(*marker));
  if (!again || *again != *marker) __builtin_trap();
  // The start it names, whatever its size, makes an adopted record.
  (void)reattach::adopted_game("fuzz", marker->pid, marker->started_at, marker->started_ms)->started_ms();
  return 0;
}
