#include "core/json/writer.h"

#include <nlohmann/json.hpp>

namespace varu::core::json {

namespace {

Result<std::string> dump(const ordered_json& value, int indent, std::string_view context) {
  try {
    return value.dump(indent, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& ex) {
    // nlohmann prefixes its texts with "[json.exception.<kind>.<id>] ".
    std::string_view what = ex.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return fail(CoreError::json(std::string(context), std::string(what)));
  }
}

}  // namespace

Result<std::string> write_compact(const ordered_json& value, std::string_view context) {
  return dump(value, -1, context);
}

Result<std::string> write_pretty(const ordered_json& value, std::string_view context) {
  return dump(value, 2, context);
}

}  // namespace varu::core::json
