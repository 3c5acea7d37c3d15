// Fuzz target: the temporary names of this system's writers. Every file or
// folder name a writer may be given makes a temporary name that reads back
// as this process's, whatever the name looks like.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "core/util/temp_sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  (void)varu::core::temp_name_owner(name);
  // One name of a folder's entry: no "/" or NUL, not "." or "..".
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
    return 0;
  const pid_t self = ::getpid();
  if (varu::core::temp_name_owner(varu::base::temp_name_for(name)) != self) __builtin_trap();
  for (const std::string& made : {fmt::format(".tmp-{}-{}", name, self), fmt::format(".old-{}-{}", name, self),
                                  fmt::format(".varu-{}-{}-0", name, self)}) {
    if (varu::core::temp_name_owner(made) != self) __builtin_trap();
  }
  return 0;
}
