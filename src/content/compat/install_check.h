// The check before one or more Modrinth projects are installed or updated:
// does the asked version fit the instance's other mods, and if not, would
// another version of it, other versions of the installed mods it clashes
// with, or installing it anyway. Up to three resolver runs, one after the
// other.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "content/compat/check.h"

namespace varu::content {

// The answer's problems, options ("version", "withOthers", "anyway"; or one
// "asked" when it fits), warnings (only when it fits) and `ok` (it fits as
// asked); `checked` and `heldBack` are the caller's. `asked_version` pins a
// project to a version id; `update` keeps only versions newer than the
// installed ones. Error: the first resolver run's that fails.
core::Result<CheckAnswer> install_check(const ResolveContext& context, const GameTarget& target,
                                        const std::vector<AskedProject>& asked, const std::vector<ScannedMod>& records,
                                        const std::map<std::string, std::string>& asked_version, bool update,
                                        const Cancel& cancel = {});

}  // namespace varu::content
