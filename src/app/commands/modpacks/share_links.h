// The share-link commands (the work lives in content/share/ and
// online/share_links/; these read the arguments, hand in the application's
// states and write the answer):
//   share_open {link}            what a link holds, before installing it
//   share_event {code, kind}     counts a use ("open", "install", "join"); null
//   share_state {instanceId}     {sent?, received?, heldElsewhere?}
//   share_newer {instanceId}     {code, version, installedVersion} or null
//   share_delete {instanceId}    deletes the link the instance sent; null
//   share_delete_instance {instanceId}
//                                deletes the instance, and its link when no
//                                copy holds it; null
//   share_config_files {instanceId}
//                                [{path, size, refused?}]: what may go along
//   share_draft {instanceId, options {files, server, sharedBy}}
//                                {digest, summary, sizeBytes} of the recipe
//   share_install {code, name?}  {instance, task}: a new instance from a link
//   share_plan {instanceId}      the plan of following the link's current version
//   share_pull {instanceId, choices?}
//                                the task that follows it
//   share_create {instanceId, options}
//                                publishes the instance as a new link (with
//                                the online account's token when signed in);
//                                the sent record without its edit token
//   share_push {instanceId, options}
//                                a new version of the instance's link; the
//                                updated sent record without its edit token
//   share_check {code}           [{file, title, problems}]: the link's mods
//                                that don't load together
#pragma once

namespace varu::app {

class CommandTable;

void register_share_link_commands(CommandTable& table);

}  // namespace varu::app
