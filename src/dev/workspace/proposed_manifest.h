// The `varu-dev.yml` proposed for the servers detection found: fixed header
// comments, the server list, the shared ready line, a proxy variant when a
// proxy was found, one override line per server with a comment naming what
// was found, and the port sources. Lines end in a line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct DetectedServer;

std::string proposed_manifest_text(std::string_view name, const std::vector<DetectedServer>& servers);

// The text as a YAML scalar: plain when it is non-empty, made only of ASCII
// letters, digits, "-", ".", "/" and "_", no boolean or null word and no
// number; else single-quoted with inner single quotes doubled.
std::string yaml_scalar(std::string_view text);

}  // namespace varu::dev
