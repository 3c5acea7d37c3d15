// Hosts the signed documents' URL checks accept.
#pragma once

#include <string>
#include <vector>

namespace varu::core::security {

// The maker's download host: serves both signed documents and the managed
// mods. A host name without scheme or port.
std::string maker_download_host();

// The hosts a library replacement may come from, in the order the refusal
// sentence lists them; the maker's download host first.
std::vector<std::string> allowed_library_hosts();

}  // namespace varu::core::security
