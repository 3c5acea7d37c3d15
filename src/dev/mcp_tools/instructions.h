// What the bench MCP tells an agent at `initialize`: how to work with the
// bench, its Steward tools, test clients and bot tests.
#pragma once

#include <string_view>

namespace varu::dev {

extern const std::string_view kMcpInstructions;

}  // namespace varu::dev
