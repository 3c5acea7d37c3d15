// security_notices {instanceId}, a row of the content group: the security
// rules that concern an instance, as
//   [{rule, kind, message?, link?, mods?, changes?}]
// `kind` is "block", "warn", "library_override" or "jvm_args"; the library
// replacements of its last install come first, then the rules that match
// it now; each change is {code, params?}.
#pragma once

namespace varu::app {

class CommandTable;

void add_content_security_command(CommandTable& table);

}  // namespace varu::app
