#include "dev/mcp/sse.h"

#include "core/json/document.h"
#include "core/util/utf8.h"

namespace varu::dev {
namespace {

nlohmann::ordered_json data_value(const std::string& text) {
  if (auto doc = core::json::Document::parse(text)) {
    if (auto value = doc->root().to_json(core::json::Duplicates::LastWins)) return std::move(*value);
  }
  return text;
}

}  // namespace

std::vector<SseEvent> read_sse_event(SseBuffer& buffer, std::string_view chunk) {
  buffer.text.append(chunk);
  std::vector<SseEvent> out;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view raw(buffer.text.data() + start, end - start);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    const std::string line = core::utf8_lossy(raw);
    const std::string_view view = line;
    if (view.empty()) {
      if (!buffer.pending_data.empty()) {
        out.push_back({buffer.pending_name.empty() ? "message" : buffer.pending_name, data_value(buffer.pending_data)});
      }
      buffer.pending_name.clear();
      buffer.pending_data.clear();
      buffer.has_data = false;
    } else if (view.starts_with("event:")) {
      buffer.pending_name = std::string(core::trim_unicode(view.substr(6)));
    } else if (view.starts_with("data:")) {
      std::string_view rest = view.substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!buffer.pending_data.empty()) buffer.pending_data += '\n';
      buffer.pending_data.append(rest);
      buffer.has_data = !buffer.pending_data.empty();
    }
  }
  buffer.text.erase(0, start);
  return out;
}

}  // namespace varu::dev
