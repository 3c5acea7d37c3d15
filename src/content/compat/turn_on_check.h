// The check before a turned-off mod file is turned on: what turning it on
// breaks, compared with the instance's health now, and what could be done
// instead: turn on the mods it needs too, take another version of it or of
// the mods it clashes with, turn those off, or turn it on anyway.
#pragma once

#include <string>
#include <vector>

#include "content/compat/check.h"
#include "content/content/target.h"

namespace varu::content {

// The answer's problems (those concerning the file once it is on), options
// and warnings (those the file brings), and `ok` when it brings no problem;
// `checked` and `heldBack` are the caller's. `file` is the name on disk
// (".disabled" included). Up to three health checks and two resolver runs,
// one after the other; the first error ends it.
core::Result<CheckAnswer> turn_on_check(const ResolveContext& context, const ContentTarget& target,
                                        const std::string& file, const std::vector<ScannedMod>& records,
                                        const Cancel& cancel = {});

}  // namespace varu::content
