// The JS bridge injected at document start into the application's own pages
// (top frame only). It defines `window.__VARU__`:
//
//   invoke(command, args = {}) -> Promise
//       POSTs the JSON arguments to "ipc://localhost/<command>". Resolves
//       with the command's value; rejects with its rejection value (a
//       `CommandError` object from the application, or a plain string
//       refusal from the framework: "Command x not found", ACL refusals...).
//       Framework commands are named "plugin:<group>|<name>".
//   listen(event, handler) -> Promise<unlisten function>
//       `handler({event, payload})` runs for each named event the back end
//       (or the page, through emit) sends.
//   once(event, handler) -> Promise<unlisten function>
//   emit(event, payload) -> Promise
//       Sends a named event to the back end's listeners and to the page's.
//   convertFileSrc(path, scheme = "asset") -> string
//       URL under which a scheme such as the asset scheme serves `path`.
#pragma once

#include <string>

namespace varu::desktop {

// The script's source.
const std::string& bridge_script();

// The script text that delivers one event to the page's listeners; `event`
// and `payload` are JSON texts (a string and any value).
std::string dispatch_event_script(const std::string& event_json, const std::string& payload_json);

}  // namespace varu::desktop
