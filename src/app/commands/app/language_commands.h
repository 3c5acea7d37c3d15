// The application's language and the install id:
//   app_language {language}   the language the service requests, usage data
//       and feedback carry; a text that is no language tag only sets the
//       service's to "en". Answers null.
//   install_id_get            the install id, as a JSON string
#pragma once

namespace varu::app {

class CommandTable;

void add_language_commands(CommandTable& table);

}  // namespace varu::app
