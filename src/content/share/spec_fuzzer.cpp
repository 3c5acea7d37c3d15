// Fuzz target: a share link's recipe (its `spec`), read, checked for size
// and written canonically.
#include <cstdint>
#include <string_view>

#include "content/share/spec.h"
#include "content/share/spec_json.h"
#include "core/json/document.h"
#include "core/json/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = varu::core::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = [](std::string_view t) {
    return json::read_document(t, "spec",
                               [](const json::Value& v) { return json::Reader<varu::content::Spec>::read(v); });
  };
  auto spec = read(text);
  if (!spec) return 0;
  (void)varu::content::check_share_size(*spec);
  (void)read(varu::content::canonical_spec_json(*spec));
  return 0;
}
