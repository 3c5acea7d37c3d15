// Ids made from display names (instances, dev servers, client templates, bot
// tests): lowercase ASCII letters and digits joined by single "-".
#pragma once

#include <string>
#include <string_view>

namespace varu::core {

// Folds the common accented Latin letters (é -> e, ß -> ss, Œ -> oe), keeps
// ASCII letters and digits in lowercase, and turns every run of anything else
// into one "-" between kept characters. At most 48 characters, never starting
// or ending with "-"; "instance" when nothing is kept.
std::string slug_from_name(std::string_view name);

}  // namespace varu::core
