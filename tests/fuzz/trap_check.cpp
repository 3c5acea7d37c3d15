// A target whose property check traps on one input ("trap") and that
// throws an exception nothing catches on another ("throw"), for the fuzz
// script to check that the driver keeps such inputs.
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 4 && std::memcmp(data, "trap", 4) == 0) __builtin_trap();
  if (size == 5 && std::memcmp(data, "throw", 5) == 0) throw std::runtime_error("uncaught");
  return 0;
}
