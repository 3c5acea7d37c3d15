// A target whose property check traps on one input ("trap"), for the fuzz
// script to check that the driver keeps such an input.
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 4 && std::memcmp(data, "trap", 4) == 0) __builtin_trap();
  return 0;
}
