// Fuzz target: the remote jar reader over a jar held in memory. The first
// byte picks the loader family, the rest is the file: its end record and
// central directory are walked, every entry is extracted from its local
// header on, and the whole ranged reading runs over in-memory fetches.
#include <cstdint>
#include <string>
#include <string_view>

#include "content/content/declared_remote.h"
#include "content/content/declared_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace content = varu::content;
  if (size == 0) return 0;
  const auto family = static_cast<content::LoaderFamily>(data[0] % 4);
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto end = content::declared_find_end(file)) {
    if (std::uint64_t{end->offset} + end->size <= file.size())
      if (auto entries = content::declared_read_entries(file.substr(end->offset, end->size)))
        for (const auto& e : *entries)
          if (e.local_offset < file.size())
            (void)content::declared_remote_reader(file.substr(e.local_offset), e, 1 << 20);
  }

  const content::RangeFetch fetch = [&](std::uint64_t start, std::uint64_t end) -> varu::core::Result<std::string> {
    if (start > end || end > file.size())
      return std::unexpected(varu::core::CoreError::invalid_data("fuzz", "the server sent another range"));
    return std::string(file.substr(start, end - start));
  };
  (void)content::declared_read_ranges(fetch, file.size(), family);
  return 0;
}
