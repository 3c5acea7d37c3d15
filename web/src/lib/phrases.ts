// The phrase catalogue: the words for every code the back end sends (task
// titles and stages, error codes, crash causes) and the page's own texts.
// English text never crosses the bridge, so English is a catalogue too;
// another language is one more table with the same keys.
import { formatBytes } from './format';
import type { CommandError, CrashCause, LoaderKind, ModProblemsCause, ModRange, ModRef, Phrase, VersionPredicate, Why } from './types';

type Params = Record<string, string | number | undefined>;
// A function entry may give nothing when a param it needs is missing; the
// caller then falls back (an error to its message).
type Entry = string | ((p: Params) => string | undefined);

export interface Catalogue {
  titles: Record<string, Entry>;
  stages: Record<string, Entry>;
  errors: Record<string, Entry>;
  crashes: Record<string, Entry>;
  // The reasons content doesn't fit, by `Why` code (see whyText).
  whys: Record<string, Entry>;
  ui: Record<string, Entry>;
}

const en: Catalogue = {
  // Task titles, by the code of the task's title.
  titles: {
    install: 'Installing {name}',
    repair: 'Repairing {name}',
    copy: 'Copying {name}',
    update: 'Updating {name}',
    updateMods: (p) => plural(p.count, 'Updating 1 mod', 'Updating {count} mods', p),
    updateFiles: (p) => plural(p.count, 'Updating 1 file', 'Updating {count} files', p),
    installMods: (p) => plural(p.count, 'Installing 1 mod', 'Installing {count} mods', p),
    import: 'Importing {name}',
    export: 'Exporting {name}',
    importMany: (p) => plural(p.count, 'Importing 1 instance', 'Importing {count} instances', p),
    retarget: 'Moving to Minecraft {minecraft}',
    retargetUndo: 'Undoing the version change',
    packInstall: 'Setting up {name}',
    modpackRead: 'Reading the modpack',
    modpackUpdate: 'Updating {name}',
    modpackRollback: 'Rolling back {name}',
    modpackRecover: 'Putting back the files of {name}',
    shareRead: 'Reading the link of {name}',
    shareUpdate: 'Updating {name} from its link',
    worldBackup: 'Backing up {world}',
    worldDelete: 'Deleting {world}',
    worldRestore: 'Restoring {world}',
    signInBrowser: 'Signing in with Microsoft',
    signInCode: 'Signing in with a code',
    // Titles the installer gives its own tasks.
    installInstance: 'Installing {name}',
    repairInstance: 'Repairing {name}',
    installVersion: 'Installing Minecraft {version}',
    updateGame: 'Updating {name}',
    duplicateInstance: 'Duplicating {name}',
    importInstance: 'Importing {name}',
    // The dev host's tasks.
    createServer: 'Creating {name}',
    prepareTestClients: 'Preparing the test clients for Minecraft {minecraft}',
    prepareJava: 'Preparing Java {major}',
  },
  stages: {
    findingServer: 'Finding {server} {version}',
    findingServerLatest: 'Finding the latest {server}',
    downloadingFile: 'Downloading {file}',
    writingServerConfig: 'Writing the server\'s settings',
    readingVersion: 'Reading version data',
    downloadingGame: 'Downloading game files',
    downloadingLoader: 'Downloading loader files',
    downloadingInstaller: 'Downloading the {name} installer',
    readingInstaller: 'Reading the {name} installer',
    settingUpLoader: 'Setting up the loader',
    unpacking: 'Unpacking',
    downloading: 'Downloading',
    verifying: 'Verifying',
    copyingFiles: 'Copying files',
    copying: 'Copying',
    backingUp: 'Backing up',
    backingUpCurrent: 'Backing up the current world',
    restoring: 'Restoring',
    restoringBackup: 'Restoring the backup',
    checking: 'Checking',
    checkingMods: 'Checking your mods',
    checkingPack: 'Checking the pack',
    checkingUpdates: 'Checking for updates',
    comparing: 'Comparing with your instance',
    applyingOverrides: 'Applying overrides',
    downloadingModpack: 'Downloading the modpack',
    downloadingMods: 'Downloading mods',
    downloadingUpdates: 'Downloading updates',
    findingModpack: 'Finding the modpack',
    findingOnModrinth: 'Finding files on Modrinth',
    installing: 'Installing',
    installingMod: 'Installing {name}',
    removingMod: 'Removing {name}',
    installingPack: 'Installing the pack',
    lookingUpModpack: 'Looking the modpack up on Modrinth',
    preparing: 'Preparing',
    readingInstance: 'Reading the instance',
    readingModpack: 'Reading the modpack',
    replacingFiles: 'Replacing files',
    resolvingDependencies: 'Resolving dependencies',
    resolvingPack: 'Resolving the pack',
    // An install that found its version in place already.
    alreadyInstalled: 'Already installed.',
    // The end of a pack's set-up or update: how many of its mods went in.
    packResult: (p) => {
      if (p.installed === undefined || p.total === undefined) return undefined;
      const head = p.installed === p.total ? fill('All {total} mods installed', p) : fill('{installed} of {total} mods installed', p);
      if (!p.leftOut) return `${head}.`;
      const more = Number(p.more ?? 0);
      const who = more > 0 ? fill('{leftOut} and {more} more', p) : String(p.leftOut);
      const why =
        p.reason === 'noVersion'
          ? fill(more > 0 ? 'have no {minecraft} version yet' : 'has no {minecraft} version yet', p)
          : more > 0 ? 'were left out' : 'was left out';
      return `${head}; ${who} ${why}.`;
    },
    scanning: 'Scanning',
    updatingModpackFiles: 'Updating the modpack\'s files',
    writingPack: 'Writing the pack',
    waitingForBrowser: 'Waiting for the browser',
    signingInMicrosoft: 'Signing in to Microsoft',
    signingInXbox: 'Signing in to Xbox Live',
    enterCode: 'Enter the code in your browser',
    // The dev host's Java for a server.
    prepareJava: 'Preparing Java {major}',
    checkingJava: 'Checking Java {major}',
    downloadingJava: 'Downloading Java {major}',
    unpackingJava: 'Unpacking Java {major}',
  },
  errors: {
    minetric_rate_limited: 'The server directory is getting too many requests. Try again in {seconds} s.',
    feedback_empty: 'Write a few words first.',
    feedback_too_long: 'Keep the report under {max} characters.',
    feedback_too_large: 'This report is too large to send. Leave a log out and try again.',
    feedback_rate_limited: (p) =>
        (Number(p.minutes) === 1 ? 'You sent many reports this hour. Try again in 1 minute.' :
                                   fill('You sent many reports this hour. Try again in {minutes} minutes.', p)),
    poll_rate_limited: (p) =>
        (Number(p.minutes) === 1 ? 'You voted many times this hour. Try again in 1 minute.' :
                                   fill('You voted many times this hour. Try again in {minutes} minutes.', p)),
    sync_test_client: 'Test clients keep their own settings.',
    instance_busy: 'This instance is being set up. Try again once it\'s ready.',
    server_address_invalid: 'This isn\'t a server address.',
    server_exists: 'This server is already in the list.',
    server_add_game_running: 'Close the game to add this server to its list.',
    // With a status the server was reached and refused; without one there
    // was no connection at all. A download names the file it was fetching
    // (`file`).
    network: (p) => {
      const host = p.host || 'The server';
      const status = p.status === undefined || p.status === '' ? undefined : Number(p.status);
      const q = { ...p, host };
      const file = !!p.file;
      // Reached, then lost: said apart from a host never reached.
      if (status === undefined && p.link === 'cut') {
        if (p.what) return fill('The download of {what} stopped halfway. Try again.', p);
        return file ? fill('The download of {file} from {host} stopped halfway. Try again.', q) : fill('The download from {host} stopped halfway. Try again.', q);
      }
      if (status === undefined) {
        if (file)
          return fill("Couldn't reach {host} to download {file}. Check your internet connection and try again.", q);
        return p.host ? fill("Couldn't reach {host}. Check your internet connection and try again.", p) : "The launcher couldn't reach the internet. Check your connection and try again.";
      }
      if (status === 404 || status === 410)
        return fill(file ? "{host} doesn't have {file} (error {status})." : "{host} doesn't have this file (error {status}).", q);
      if (status === 401 || status === 403)
        return fill(
            file ? '{host} refused the download of {file} (error {status}).' :
                   '{host} refused the request (error {status}).',
            q);
      if (status === 429)
        return fill(file ? '{host} is getting too many requests, so {file} wasn\'t downloaded. Wait a moment and try again.' : '{host} is getting too many requests. Wait a moment and try again.', q);
      if (status >= 500)
        return fill(file ? '{host} has a problem right now (error {status}), so {file} wasn\'t downloaded. Try again later.' : '{host} has a problem right now (error {status}). Try again later.', q);
      return fill(file ? '{host} answered the download of {file} with an error ({status}).' : '{host} answered with an error ({status}).', q);
    },
    // The server was reached but answered too slowly.
    network_timed_out: '{host} took too long to answer. Try again later.',
    io: 'A file couldn\'t be read or written.',
    disk_full: 'Your disk is full.',
    no_permission: 'The launcher isn\'t allowed to access a file it needs.',
    json: 'Some data is damaged or in an unknown format.',
    invalid_data: 'Some data is damaged or in an unknown format.',
    hash_mismatch: 'A downloaded file was damaged. Try again.',
    size_mismatch: 'A downloaded file was damaged. Try again.',
    cancelled: 'Cancelled.',
    not_found: 'This wasn\'t found.',
    instance_name_empty: 'Give the instance a name.',
    pack_unsupported: 'Varu Optimized isn\'t available for Minecraft {minecraft}.',
    pack_not_managed: 'This instance isn\'t a Varu Optimized instance.',
    instance_name_too_long: 'Instance names are at most {max} characters.',
    instance_not_found: 'This instance doesn\'t exist any more.',
    instance_running: 'Close the game before deleting this instance.',
    instance_broken: 'This instance\'s mods don\'t load together.',
    already_running: 'This instance is already running.',
    auth_no_account: 'Add an account to play.',
    auth_needs_login: 'Your Microsoft sign-in has expired. Sign in again.',
    auth_not_configured: 'Microsoft sign-in isn\'t set up in this build of Varu Launcher.',
    auth_app_misconfigured: 'Microsoft sign-in isn\'t set up correctly in this build of Varu Launcher.',
    auth_timeout: 'The sign-in took too long. Try again.',
    auth_browser_failed: 'Your browser couldn\'t be opened.',
    auth_loopback_failed: 'The sign-in page couldn\'t be prepared on this computer.',
    auth_code_expired: 'The sign-in code expired. Start again to get a new one.',
    auth_login_failed: 'Microsoft sign-in didn\'t complete. Try again.',
    auth_microsoft_unavailable: 'Microsoft\'s sign-in service isn\'t responding. Try again in a few minutes.',
    auth_random: 'This computer couldn\'t provide secure random numbers.',
    install_incomplete: 'The game files are incomplete. Use Repair on this instance.',
    client_missing: 'This version has no game jar to download.',
    version_not_found: withParams(['minecraft'], 'Minecraft {minecraft} doesn\'t exist.'),
    library_missing: 'A file made by the loader\'s installer is missing.',
    loader_installer_broken: 'The loader\'s installer is incomplete.',
    loader_not_chosen: 'No loader version was chosen.',
    loader_unavailable: (p) => p.loader && p.minecraft ?
        fill('{loader} isn\'t available for Minecraft {minecraft}.', p) :
        'The loader\'s versions couldn\'t be loaded. Try again later.',
    java_broken: 'The Java runtime doesn\'t start.',
    java_invalid: 'This Java couldn\'t be used.',
    java_missing: 'Java wasn\'t found.',
    java_too_old: withParams(['needed'], 'This game needs Java {needed} or newer.'),
    java_unavailable: 'No Java {major} is available for this computer.',
    wrapper_missing: 'The wrapper command wasn\'t found.',
    security_blocked: 'Varu blocked this launch to keep your computer safe.',
    security_fix_missing:
        'This instance needs a security fix from Varu that couldn\'t be downloaded. Connect to the internet and try again.',
    world_busy: 'This world is already being backed up or restored.',
    world_backup_damaged: 'This backup is damaged.',
    copy_failed: 'The text couldn\'t be copied.',
    restart_game_running: 'Close the game before restarting the launcher.',
    update_unavailable: 'The new version isn\'t out yet for this kind of install.',
    update_bad_signature: 'The update failed its signature check, so it was set aside.',
    update_cancelled: 'The update needs your password to install.',
    update_failed: 'Couldn\'t update Varu Launcher.',
    update_unsupported: 'This system can\'t update the launcher.',
    update_game_running: 'Close your game first: the update installs when the launcher restarts.',
    update_not_ready: 'No update is ready to install.',
    dev_mode_off: 'Turn on dev mode in Settings first.',
    auth_offline_disabled: 'Offline accounts need dev mode: turn it on in Settings under Developer.',
    skin_not_png: 'This file isn\'t a PNG image. Skins are PNG files.',
    skin_invalid: 'This PNG couldn\'t be read as a skin.',
    skin_wrong_size: 'A skin must be 64×64 or 64×32 pixels.',
    skin_bad_name: 'That isn\'t a Minecraft name.',
    skin_player_not_found: 'No Minecraft player has that name.',
    skin_player_default: 'This player wears a default skin: there is nothing to copy.',
    skin_lookup_busy: 'Too many lookups for now. Wait a minute, then try again.',
    skin_offline_account: 'Offline accounts can\'t change skins or capes.',
    skin_no_profile: 'This account has no Minecraft: Java Edition profile yet. Finish setting it up first.',
    skin_rate_limited: 'Minecraft got too many changes from this account. Wait a few minutes, then try again.',
    skin_rejected: 'Minecraft refused this skin. It must be a 64×64 or 64×32 PNG.',
    skin_signed_out: 'Minecraft refused this account\'s sign-in. Sign in again, then try once more.',
    skin_failed: 'Minecraft didn\'t accept the change. Try again later.',
    content_name_taken: withParams(['file'], 'A file named "{file}" is already there.'),
    content_is_modpack: 'Modpacks create their own instance: install it from the modpacks page.',
    content_no_compatible_version: withParams(['mod'], '{mod} has no version for this instance yet.'),
    content_unsupported: withParams(['loaders'], 'This version can\'t be installed here: it\'s for {loaders}.'),
    content_incompatible: withParams(['mod', 'other'], '{mod} doesn\'t work together with {other}.'),
    content_dependencies_too_deep:
        withParams(['mod', 'limit'], 'The dependencies of {mod} go on past {limit}; the launcher stopped there.'),
    content_missing_dependency:
        withParams(['mod', 'dependency'], '{mod} needs {dependency}, which has no version for this instance yet.'),
    content_insecure_url: 'This file isn\'t served over a secure connection.',
    modpack_invalid: 'This modpack is damaged.',
    modpack_curseforge: 'CurseForge modpacks can\'t be opened yet: only Modrinth modpacks (.mrpack) can.',
    modpack_too_new: 'This modpack was made for a newer launcher.',
    modpack_unsupported: withParams(
        ['loader', 'version'], 'This modpack needs {loader} {version}, which Varu Launcher doesn\'t support yet.'),
    modpack_two_loaders: 'This modpack asks for two mod loaders at once.',
    modpack_has_programs: 'This modpack contains programs, which modpacks never need.',
    modpack_insecure: 'This modpack downloads files over an insecure connection.',
    modpack_record_unreadable: 'This instance\'s modpack record is damaged.',
    modpack_no_version: 'This modpack has no version to install.',
    modpack_not_a_pack: 'This version isn\'t a Modrinth modpack.',
    modpack_foreign_hosts: withParams(['hosts'], 'This modpack downloads files from {hosts}.'),
    modpack_insufficient_space:
        withSizes(['needed', 'free'], 'Not enough disk space: this modpack needs {needed} and {free} is free.'),
    import_folder_unknown: 'This folder isn\'t one we can import from.',
    import_folder_empty: withParams(['name'], '{name} has no instance to import here.'),
    import_source_not_found: 'This instance isn\'t there any more.',
    import_source_in_use: 'This instance is running: close Minecraft first.',
    import_insufficient_space:
        withSizes(['needed', 'free'], 'Not enough disk space: this needs {needed} and {free} is free.'),
    import_no_version: withParams(['name'], '{name} has no Minecraft version to import.'),
    import_failed: (p) =>
        (Number(p.count) === 1 ? 'An instance couldn\'t be imported.' :
                                 fill('{count} instances couldn\'t be imported.', p)),
    modpack_backup_unreadable: 'This backup was made by another version of the launcher.',
    modpack_no_backup: 'There\'s no update to roll back.',
    modpack_update_conflict: withParams(['path'], 'A folder is in the way of {path}.'),
    modpack_update_linked_folder: withParams(
        ['folder'], '{folder} is a link to a folder outside the game folder: the update won\'t change files there.'),
    modpack_not_linked: 'This instance doesn\'t follow a Modrinth modpack.',
    modpack_relink_source: 'This instance already comes from somewhere else.',
    modpack_wrong_project: 'That version belongs to another modpack.',
    export_name_missing: 'The pack needs a name.',
    export_loader_unknown:
        withParams(['loader'], 'Play this instance once before exporting it: its {loader} version isn\'t known yet.'),
    export_write_failed: '{path} couldn\'t be written: {reason}. Choose another folder to export to.',
    modpack_game_running: 'Close the game before changing its modpack.',
    modrinth_bad_request: 'Modrinth didn\'t accept the request.',
    modrinth_rate_limited: 'Modrinth is getting too many requests from the launcher. Try again in a minute.',
    modrinth_outdated: 'Modrinth has changed: update Varu Launcher to browse and install from it again.',
    nothing_to_undo: 'There\'s no version change to undo.',
    retarget_game_running: 'Close the game before changing its version.',
    // Its message is the whole sentence the back end wrote for this input.
    invalid_input: () => undefined,
    // Its message names the field and the form it takes.
    invalid_argument: () => undefined,
    internal: 'Something went wrong inside the launcher. Try again.',
    http_client: 'The network couldn\'t be set up.',
    not_implemented: 'This isn\'t available in this version.',
    task_abandoned: 'The operation stopped unexpectedly.',
    task_unavailable: 'This operation isn\'t available in this build.',
    open_link_failed: 'The link couldn\'t be opened.',
    open_folder_failed: 'The folder couldn\'t be opened.',
    control_failed: 'The launcher\'s control API couldn\'t start.',
    instance_ambiguous: 'Several instances have this name: use the instance id.',
    launch_failed: 'The game couldn\'t be started.',
    pre_launch_failed: 'The pre-launch command failed, so the game didn\'t start.',
    fast_start: 'Java couldn\'t prepare the quick start.',
    loader_version_unknown:
        withParams(['loader', 'version', 'minecraft'], '{loader} {version} doesn\'t exist for Minecraft {minecraft}.'),
    loader_incompatible: withParams(
        ['version', 'minecraft', 'min'],
        'Fabric Loader {version} can\'t run Minecraft {minecraft}. Use {min} or newer.'),
    loader_install_failed:
        withParams(['loader', 'step', 'count'], 'Setting up {loader} failed at step {step} of {count}.'),
    world_game_running: 'Close Minecraft first: this world may be open.',
    varu_game_unknown: 'This game isn\'t available in the launcher.',
    varu_game_unavailable: withParams(['name'], '{name} isn\'t open yet.'),
    // The online account.
    varu_limit: 'This Varu account has reached its limit.',
    varu_no_email:
        'Your Varu account has no email. Add one to your Discord account and verify it, sign in again, then try again.',
    varu_api_banned: 'API keys are turned off for this Varu account.',
    varu_not_linked: 'That Minecraft account isn\'t linked to this Varu account.',
    varu_invalid_code: 'That code isn\'t right. Check the email and try again.',
    varu_code_expired: 'This code has expired. Ask for a new one.',
    varu_not_verified: 'Mojang couldn\'t confirm this Minecraft account. Try again.',
    varu_recovery_only: 'Connect a new Discord to your Varu account first.',
    varu_code_not_sent: 'The code couldn\'t be sent. Try again in a moment.',
    varu_signed_out: 'You\'re signed out of your Varu account. Sign in again.',
    varu_api_error: 'The Varu servers answered with an error. Try again later.',
    varu_discord_in_use:
        'That Discord already has its own Varu account with things on it. Sign in with it to use it, or contact support.',
    varu_account_banned: 'A banned Varu account can\'t change its Discord.',
    varu_too_many_tries: 'Too many wrong codes. Ask for a new one.',
    varu_mail_unavailable: 'Emails can\'t be sent right now. Try again later.',
    varu_no_linked_player: 'Link a Minecraft account first.',
    varu_recently_relinked:
        'Your Varu account changed its Discord in the last 7 days. You can delete it 7 days after that change.',
    varu_challenge_expired: 'The check took too long. Try again.',
    varu_busy: 'Too many tries. Wait a moment, then try again.',
    varu_unavailable: 'Varu accounts aren\'t available in this version of the launcher.',
    auth_offline_account: 'Offline accounts can\'t do this.',
    varu_code_missing: 'Enter the code we sent you.',
    varu_email_invalid: 'Enter the email address of your Varu account.',
    varu_key_name_invalid: 'Name the key, in 64 characters at most.',
    varu_link_offline: 'Offline accounts can\'t be linked.',
    varu_link_unknown: 'That Minecraft account isn\'t on this computer any more.',
    varu_signin_denied: 'The sign-in was cancelled on Discord.',
    varu_relink_expired: 'The Discord change took too long. Start it again.',
    varu_discord_no_email:
        'Your Discord account has no confirmed email. Add one in Discord (User Settings › My Account), confirm it, then sign in again.',
    varu_signin_failed: 'The sign-in didn\'t complete. Try again.',
    varu_signin_timeout: 'The sign-in took too long. Try again.',
    varu_mojang_banned: 'This Minecraft account is banned from online play.',
    varu_mojang_multiplayer_off:
        'This Minecraft account can\'t play online: multiplayer is turned off in its Microsoft account settings.',
    varu_mojang_refused: 'Mojang didn\'t accept this account\'s sign-in. Sign in to it again, then retry.',
    varu_mojang_busy: 'Mojang is busy. Try again in a minute.',
    varu_mojang_failed: 'Mojang\'s servers didn\'t answer. Try again in a moment.',
    // Signing in and the account.
    auth_account_not_found: 'This account isn\'t in the launcher.',
    auth_app_not_approved: 'Minecraft hasn\'t approved this build\'s Microsoft app yet, so sign-in can\'t finish.',
    auth_keychain_unavailable: 'The system keychain isn\'t available.',
    auth_secrets_failed: 'Your sign-in couldn\'t be saved.',
    auth_minecraft_failed: 'Minecraft sign-in failed. Try again later.',
    auth_needs_profile:
        'This Microsoft account has no Minecraft: Java Edition profile yet. Choose a profile name on the Minecraft website, then sign in again.',
    auth_rate_limited:
        'Minecraft\'s servers got too many sign-in requests from this network. Wait a minute, then try again.',
    auth_suspended:
        'Minecraft has paused sign-ins for this account after too many requests. It usually clears within a day.',
    auth_xbox_failed: 'Xbox sign-in failed. Try again later.',
    auth_xsts_other: 'Xbox sign-in failed. Try again later.',
    auth_xsts_age: 'This account can\'t sign in right now: a time restriction or age verification applies to it.',
    auth_xsts_banned: 'This Microsoft account is banned from Xbox services, so it can\'t play Minecraft.',
    auth_xsts_billing: 'Microsoft needs you to update this account\'s billing information.',
    auth_xsts_child: 'This is a child account. An adult must add it to a Microsoft family before it can play.',
    auth_xsts_country: 'Xbox services aren\'t available in the country or region set on this Microsoft account.',
    auth_xsts_maintenance: 'Microsoft needs you to update this account. Sign in on account.live.com.',
    auth_xsts_no_xbox:
        'This Microsoft account doesn\'t have an Xbox profile yet. Sign in once on minecraft.net to create it, then try again.',
    auth_xsts_parental:
        'A parent or guardian has restricted this account. Ask them to allow Xbox sign-in and online play in Microsoft Family Safety.',
    auth_xsts_terms: 'Accept the Xbox terms of use by signing in on xbox.com, then try again.',
    cape_not_owned: 'This account doesn\'t own that cape.',
    // Share links.
    share_unavailable: 'Share links aren\'t available in this version of the launcher.',
    share_api_error: 'The Varu servers answered with an error. Try again later.',
    share_not_found: 'This link doesn\'t exist, or it was removed.',
    share_invalid: 'This link is damaged.',
    share_too_new: 'This link was made by a newer Varu Launcher. Update yours to open it.',
    share_refused: 'The Varu servers refused this link.',
    share_rate_limited: (p) => {
      const what = p.kind === 'open' ? 'Too many links were opened from here lately.' : 'Too many links were made from here lately.';
      if (p.minutes === undefined || p.minutes === '') return `${what} Try again in a while.`;
      return Number(p.minutes) === 1 ? `${what} Try again in 1 minute.` : `${what} ${fill('Try again in {minutes} minutes.', p)}`;
    },
    share_bad_token: 'This link can\'t be updated from this computer any more. Make a new one.',
    share_cant_delete: 'This link can\'t be deleted from this computer.',
    share_too_large: 'This instance is too large to share as a link.',
    share_no_record: 'This instance wasn\'t made from a link.',
    share_bad_address: withParams(['address'], '"{address}" isn\'t a server address.'),
    share_file_refused: withParams(
        ['path'], '{path} can\'t go in a link: only text files of config/, defaultconfigs/ and options.txt can.'),
    share_file_too_large: withParams(['path'], '{path} is too large for a link (64 KB at most).'),
    share_file_not_text: withParams(['path'], '{path} isn\'t a text file.'),
    share_files_too_large: 'The files you picked are too large for a link (256 KB in all at most).',
    share_bad_link: 'This isn\'t a Varu share link.',
    share_not_shared: 'This instance has no link yet.',
    share_game_running: 'Close the game before updating it from its link.',
    share_loader_unknown:
        withParams(['loader'], 'Play this instance once before sharing it: its {loader} version isn\'t known yet.'),
    // The service's refusal names it; without a name the log wasn't prepared.
    share_failed: (p) => (p.service ? fill('{service} didn\'t take the log.', p) : 'The log couldn\'t be prepared.'),
    // Feedback, polls and the server directory.
    feedback_unavailable: 'Feedback isn\'t available in this version of the launcher.',
    feedback_invalid: 'The Varu servers refused this report.',
    feedback_api_error: 'The Varu servers answered with an error. Try again later.',
    poll_closed: 'This poll is closed.',
    poll_invalid: 'The Varu servers refused this vote.',
    poll_not_found: 'This poll doesn\'t exist any more.',
    minetric_unknown_server: 'The server directory doesn\'t track this server.',
    // Dev mode: the dev host, its servers and their tools.
    cli_not_published: 'This version\'s varu command isn\'t published yet.',
    cli_unsupported: 'There\'s no varu command for this system yet.',
    cli_bad_signature: 'The varu command failed its signature check, so it wasn\'t installed.',
    dev_host_failed: 'The dev host couldn\'t be started.',
    dev_host_running: 'A dev host already runs for this launcher.',
    dev_host_unreachable: 'The dev host doesn\'t answer.',
    dev_host_lost: 'The dev host stopped answering.',
    dev_host_stalled: 'The dev host isn\'t answering.',
    dev_host_refused: 'The dev host refused the call.',
    dev_mcp_failed: 'The Dev MCP couldn\'t listen.',
    dev_mcp_json_invalid: 'The agent\'s MCP settings file can\'t be read: fix it or move it away first.',
    dev_folder_missing: 'That isn\'t a folder: it\'s a file, or it doesn\'t exist.',
    dev_unknown_server: 'There\'s no such dev server.',
    dev_unknown_client: 'This test client doesn\'t exist any more.',
    dev_unknown_tool: 'No running server or client offers this tool.',
    dev_target_lacks_tool: 'That server or client doesn\'t offer this tool.',
    dev_target_unusable: 'This server\'s or client\'s Steward can\'t be reached.',
    dev_unknown_project: 'This project isn\'t linked to this server.',
    dev_project_missing: 'This project folder doesn\'t exist.',
    dev_unknown_snapshot: 'This snapshot doesn\'t exist any more.',
    dev_unknown_target: 'No running server or client has that name.',
    dev_unknown_run: 'This server\'s log doesn\'t keep that run.',
    dev_unknown_mark: 'This server\'s log has no such mark.',
    dev_no_runs: 'Earlier runs are kept for servers the dev host runs: this one\'s log holds its current run.',
    dev_no_worlds: 'This server has no world yet: start it once first.',
    // A loaded file's mistake comes with its place (params key, line,
    // column) and the problem in the host's words or, for a wrong type, the
    // type the key takes.
    dev_manifest_invalid: (p) => manifestMistake(p) ?? 'This workspace\'s varu-dev.yml has a mistake.',
    dev_manifest_version: 'This workspace\'s varu-dev.yml is of a newer version than this launcher reads.',
    dev_manifest_missing: 'This folder has no varu-dev.yml.',
    dev_manifest_exists: 'This folder already has a varu-dev.yml.',
    dev_workspace_exists: 'Another workspace already has this id: give this one another id in its varu-dev.yml.',
    dev_unknown_workspace: 'This workspace isn\'t registered.',
    dev_no_workspace: 'No workspace is registered yet: add a folder first.',
    dev_unknown_action: 'This workspace has no such action.',
    dev_unknown_param: 'This workspace declares no such parameter.',
    // Its message names the action (or the parameter whose values were
    // listed) and how it failed; the detail, when there is one, says why.
    dev_action_failed: () => undefined,
    dev_action_not_running: 'This action run has already ended.',
    dev_no_rebuild: 'This server has no rebuild action.',
    dev_no_setup: 'This server has no setup action.',
    eula_required: 'Accept Minecraft\'s EULA in the launcher before starting this server.',
    dev_unknown_setting: 'This workspace has no such setting.',
    dev_unknown_profile: 'This workspace has no such profile.',
    dev_profile_shared: 'Kept running: another running profile uses this server.',
    dev_settings_store:
        'This workspace has no env file to write its settings to: list one under env_files in its varu-dev.yml.',
    dev_no_jar: 'This server has no jar to start.',
    dev_adopt_no_jar: 'No server jar was found in this folder.',
    dev_no_server_jar: 'This Minecraft version has no server jar.',
    dev_version_not_found: 'This version doesn\'t exist.',
    dev_java_unavailable: 'The server needs Java {major}: none is installed and the download isn\'t available.',
    dev_no_network: 'The dev host can\'t reach the download services.',
    dev_no_free_port: 'No free port was found for the server.',
    // The port, the program holding it when the process table tells, and
    // the setting of the server's files that moves the port.
    dev_port_in_use: (p) => {
      if (p.port === undefined) return 'Another program uses this server\'s port.';
      const who = p.program ? fill('Port {port} is taken by {program} (pid {pid}).', p) : fill('Port {port} is taken by another program.', p);
      const stop = p.program ? fill('stop {program}', p) : 'stop that program';
      return p.setting ? `${who} Change ${p.setting} in the server's Files, or ${stop}.` : `${who} To start this server, ${stop}.`;
    },
    dev_budget: 'There isn\'t enough free memory to start a server.',
    dev_client_proxy: 'This server only lets players in through a Velocity proxy, and its workspace has none.',
    dev_client_stopped: 'This test client isn\'t running any more.',
    dev_client_not_ready: 'This test client is still starting: its Steward isn\'t up yet.',
    dev_client_stream_token: 'Steward refused the launcher\'s token for the live view.',
    dev_client_stream_unsupported: 'This client\'s Steward has no live view: it needs a newer Steward.',
    dev_client_no_image: 'The test client answered without a picture.',
    dev_client_stream_busy: 'This client already sends 4 live views: close one and try again.',
    dev_console_busy: 'The server doesn\'t read its console.',
    dev_deploy_unavailable: 'This dev host has no project deployer.',
    dev_deploy_no_jar: 'No jar of this project matches its jar pattern. Build it first.',
    dev_deploy_not_a_plugin: 'The project\'s jar has no plugin.yml or paper-plugin.yml.',
    dev_deploy_unsupported: 'The launcher can\'t reach this server\'s plugins folder: set it when adding the server.',
    dev_deploy_failed: 'The deploy didn\'t finish: its last lines say why.',
    dev_deploy_linked_folder: (p) => {
      const where = new Map([['workspace', 'the workspace'], ['project', 'the project'], ['server', 'its server\'s folder']]).get(String(p.place));
      return where && p.link ? fill(`{link} is a link that leads out of ${where}: the deploy won't touch what is there.`, p) : undefined;
    },
    dev_deploy_errors: 'The plugin logged errors after its reload or restart: its lines below say which.',
    dev_unknown_instance: 'There\'s no such launcher instance.',
    dev_mods_not_fabric: 'A workspace\'s client mods are Fabric mods: pick a Fabric instance.',
    dev_no_client_mods: 'This workspace lists no client mods (clients.mods in its varu-dev.yml).',
    dev_workspaces_unavailable: 'Workspaces aren\'t available in this build yet.',
    dev_clients_unavailable: 'Test clients aren\'t available in this launcher process.',
    dev_share_unavailable: 'No workspace declares a relay: share: in its varu-dev.yml.',
    dev_share_token: withParams(['variable', 'where'], 'Sharing needs the relay\'s token: set {variable} in {where}.'),
    dev_test_none: 'No bot test is running.',
    dev_test_invalid: 'The scenario has mistakes.',
    dev_client_exists: 'A test client already has this name: stop it first.',
    dev_client_template_incomplete: 'The test clients\' instance didn\'t install completely.',
    dev_client_backend: 'This server is a backend of a network: target its proxy instead.',
    dev_client_version: 'Say which Minecraft version the clients run: the target doesn\'t tell.',
    dev_client_mod_missing: 'A client mod of the workspace has no jar for this Minecraft version: build it first.',
    dev_client_timeout: 'The test client wasn\'t in game in time.',
    dev_client_join_failed: 'The test client couldn\'t join the server.',
    dev_client_launch_failed: 'The test client couldn\'t be started.',
    dev_client_crashed: 'The test client stopped before getting in game.',
    dev_client_elsewhere: 'The test client got in through the proxy but not onto its server.',
    dev_budget_unknown: 'The machine\'s free memory couldn\'t be read.',
    dev_server_not_running: 'The target server isn\'t running.',
    dev_server_online_mode: 'The server is in online mode: test clients use offline accounts, which it would refuse.',
    steward_client_missing: 'Steward\'s client mod wasn\'t found: set its jar or its build folder in the dev settings.',
    steward_client_version: 'The Steward client jar set in the dev settings is for another Minecraft version.',
    dev_test_no_report: 'No bot test has finished yet: varu dev test run <scenario>.',
    dev_test_busy: 'A bot test is already running: wait for it or cancel it.',
    dev_test_unknown: 'There\'s no scenario of that name.',
    dev_test_ambiguous: 'Several scenarios have that name: give the file.',
    dev_workspace_server: 'This server belongs to a workspace: remove it from its varu-dev.yml.',
    dev_external: 'This server runs elsewhere: the launcher has no access to its files.',
    dev_file_not_saved: withParams(['path', 'reason'], '{path} couldn\'t be saved: {reason}.'),
    dev_file_of_another_user: withParams(
        ['path', 'owner'],
        '{path} belongs to {owner}, so the launcher left it as it is: give the server a file of your own, or have {owner} change it.'),
    dev_server_folder_moved: withParams(
        ['folder'],
        '{folder} is no longer the folder this server was made or adopted with (it was moved, or a link or another folder was put in its place), so the launcher left everything there as it is: put the server\'s own folder back there, or use this folder from now on if it is the server\'s now (Use this folder, or dev_server_use_folder).'),
    dev_server_folder_link: withParams(
        ['folder', 'target'],
        '{folder} is a link to {target} that someone else may have put there, so the launcher didn\'t take it: put the folder itself there, then try again.'),
    dev_link_leads_out_of_project: withParams(
        ['file', 'leadsTo'],
        '{file} leads out of the project to {leadsTo}, so nothing was written: write through it, or put a file of the project\'s own there.'),
    dev_link_leads_out_to_nothing: withParams(
        ['file', 'leadsTo'],
        '{file} leads out of the project to {leadsTo}, where nothing is, so nothing was written: put a file of the project\'s own there.'),
    dev_project_file_of_another_user: withParams(
        ['file', 'owner'], '{file} leads to a file of {owner}, so it was left as it is: put a file of your own there.'),
    dev_leads_out: withParams(
        ['part', 'doing'],
        '{part} leads out of the server\'s folder, so the launcher didn\'t {doing}: put a file or folder of the server\'s own there in place of the link, then try again.'),
    dev_folder_others_can_change: withParams(['folder', 'who'], '{folder} can be changed by {who}.'),
    mount_inside: withParams(
        ['folder', 'within'],
        '{folder} is another file system mounted inside {within}, so the launcher left it as it is: unmount it first, then try again.'),
    dev_restore_cut_short: withParams(
        ['snapshot'],
        'A restore of the snapshot "{snapshot}" was cut short, so this server\'s worlds are partly from it and partly from before it: restore "{snapshot}" again.'),
    dev_plugin_not_found: 'Modrinth has no such plugin.',
    dev_plugins_unsupported: 'Vanilla servers don\'t load plugins.',
    dev_save_failed: 'The server didn\'t confirm it saved the worlds.',
    dev_server_crashed: 'The server stopped while starting.',
    dev_server_running: 'Stop the server first.',
    dev_server_stopped: 'The server isn\'t running.',
    dev_snapshots_off:
        'Snapshots are off for this workspace server: its varu-dev.yml can allow them with snapshots: true.',
    dev_start_failed: 'The server couldn\'t be started.',
    dev_stop_failed: 'The server couldn\'t be stopped.',
    rcon_disabled: 'RCON isn\'t set up for this server.',
    rcon_unreachable: 'The server\'s RCON port doesn\'t answer.',
    rcon_bad_password: 'The server refused the RCON password.',
    rcon_failed: 'The RCON connection failed.',
    steward_missing: 'Steward isn\'t installed on this server, or hasn\'t started yet.',
    steward_unavailable: 'Steward couldn\'t be installed: set its jar in the dev settings.',
    steward_unreachable: 'The server\'s Steward doesn\'t answer.',
    steward_unauthorized: 'The server\'s Steward refused the launcher\'s token.',
    steward_tool_error: 'The client\'s Steward tool reported an error.',
    mcp_error: 'The MCP refused the call.',
  },
  crashes: {
    gpuDriverCrashed: 'The graphics driver crashed. Update your graphics driver, then try again.',
    systemOutOfMemory: 'The computer ran out of memory. Close other programs or give the game less memory.',
    nativeCrash: 'Java crashed in native code ({frame}).',
    outOfMemory: 'The game ran out of memory. Give it more memory in the instance settings.',
    heapMinAboveMax: 'The minimum memory (-Xms) is above the maximum (-Xmx). Fix the instance\'s Java arguments.',
    memoryUnavailable: 'Java couldn\'t get the memory it was given. Lower the instance\'s memory.',
    javaTooOld: (p) => p.needed !== undefined ?
        fill('This game needs Java {needed} or newer, but an older Java started it.', p) :
        'This game needs a newer Java than the one that started it.',
    javaOption: (p) => p.option ?
        fill('This Java doesn\'t accept the option {option}. Remove it from the instance\'s Java arguments.', p) :
        'This Java doesn\'t accept one of the instance\'s Java arguments.',
    damagedModFile: 'The mod file {file} is damaged or isn\'t a mod. Remove it or download it again.',
    modProblems: (p) => p.problem !== undefined ? `${p.problem}${p.count ?? ''}${p.suggestion ?? ''}` :
                                                  'Some mods are missing a dependency or need another version of one.',
    // The pieces of a mod loader's report (see modProblemParams).
    'modProblems.breaks': '{mod} won\'t run with {other}.',
    'modProblems.needs': '{mod} needs {dependency}{range}, which isn\'t installed.',
    'modProblems.needsFound': '{mod} needs {dependency}{range}, not {found}.',
    'modProblems.more': (p) => plural(p.more, ' And 1 more problem.', ' And {more} more problems.', p),
    'modProblems.install': ' Fabric suggests: install {mod}.',
    'modProblems.installRange': ' Fabric suggests: install {mod} {range}.',
    'modProblems.replace': ' Fabric suggests: replace {mod} with {range}.',
    'modProblems.remove': ' Fabric suggests: remove {mod}.',
    'range.atLeast': '{version} or newer',
    'range.above': 'newer than {version}',
    'range.atMost': '{version} or older',
    'range.below': 'older than {version}',
    'range.exactly': '{version}',
    missingDependency: 'A mod is missing a dependency: {line}',
    incompatibleMods: 'Two mods don\'t work together: {line}',
    wrongDependency: 'A mod needs another version of a dependency: {line}',
    modResolution: 'Some mods are missing a dependency or don\'t work together.',
    modFailed: (p) => p.mod ?
        fill('The mod "{mod}" failed to load. It may not support this Minecraft version or another mod.', p) :
        'A mod failed to load. It may not support this Minecraft version or another mod.',
    gpuUnsupported: 'The graphics driver doesn\'t support what the game needs. Update your graphics driver.',
    filesMissing: 'Some game files are missing. Use Repair on this instance.',
    gameCrashed: 'The game crashed: {description}.',
    killed: 'The system stopped the game (it may have run out of memory).',
  },
  whys: {
    'verb.breaks': 'won\'t run with',
    'verb.conflicts': 'doesn\'t work well with',
    clash: '{mod} {verb} {other}.',
    'clash.refused': '{mod} {verb} {other} {refused}.',
    'clash.needs': '{mod} {verb} {other} (it needs {needs}).',
    'clash.module': '{mod} {verb} {other} (it needs {module} {needs}).',
    'needed.above': 'a version newer than {version}',
    'needed.below': 'a version older than {version}',
    needs: '{mod} needs {dependency}{range}, which isn\'t installed.',
    'needs.found': '{mod} needs {dependency}{range}, not {found}.',
    needsTurnedOff: '{mod} needs {dependency}, which is turned off.',
    needsUnavailable: '{mod} needs {dependency}, which has no version for Minecraft {minecraft} with {loader} yet.',
    needsUnfit: '{mod} needs {dependency}, which won\'t run with your other mods.',
    'needsUnfit.because': '{mod} needs {dependency}, which won\'t run with your other mods: {because}',
    incompatible: 'Modrinth lists {mod} as incompatible with {other}.',
    duplicate: '{mod} is already installed ({other}).',
    sameMod: '{mod} and {other} are the same mod ({id}): keep one.',
    packDropped: '{mod} needs {dependency}, which this version of the modpack no longer has.',
    noVersion: 'No version for Minecraft {minecraft} with {loader} yet.',
    'noVersion.mod': '{mod} has no version for Minecraft {minecraft} with {loader} yet.',
    noRelease: 'No release for Minecraft {minecraft} with {loader} yet.',
    doesntFit: 'It doesn\'t fit the rest of your mods.',
    noLoader: 'Minecraft {minecraft} without a loader doesn\'t run mods.',
    notMadeFor: 'It isn\'t made for {loader}.',
  },
  ui: {
    modpack: 'Modpack',
    'modpack.installHint': 'The modpack makes an instance of its own.',
    'modpack.installLatestHint': 'The modpack\'s newest version for its game makes an instance of its own.',
    'modpack.instanceName': 'Instance name',
    'modpack.installing': 'Installing…',
    'modpack.updates': 'Modpack updates',
    'modpack.updateTo': 'Version {version} is out',
    'modpack.updateBadge': 'Update',
    'modpack.seeUpdate': 'See the update',
    'modpack.notFollowing': 'This instance doesn\'t come from a modpack.',
    'modpack.linked': 'Follows {name} on Modrinth',
    'modpack.unlinked': 'Made from {name}, no longer followed',
    'modpack.version': 'Version {version}',
    'modpack.unlink': 'Stop following',
    'modpack.relink': 'Follow again',
    versions: 'Versions',
    'modpack.refresh': 'Refresh',
    'modpack.proposed': 'Proposed update',
    'modpack.current': 'Installed',
    'modpack.noVersions': 'No version of this modpack ships a modpack file.',
    'modpack.plan': 'Plan the update',
    'modpack.planning': 'Comparing with your instance…',
    'modpack.planTitle': 'From {from} to {to}',
    'modpack.older': 'This version is older than the one installed: updating goes back.',
    'modpack.added': 'Added',
    'modpack.updated': 'Updated',
    'modpack.removed': 'Removed',
    'modpack.kept': 'Kept (you changed them)',
    'modpack.replaced': 'Replaced',
    'modpack.skipped': 'Skipped',
    'modpack.configs': (p) => plural(p.count, '1 config file changes.', '{count} config files change.', p),
    'modpack.nothing': 'Nothing changes in the pack\'s files.',
    'modpack.conflicts': 'You changed these files, and so does the new version',
    'modpack.takePack': 'Take the pack\'s version',
    'modpack.restoreRemoved': (p) => `Bring back the pack files you deleted (${p.size})`,
    'modpack.download': 'Downloads {size}.',
    'modpack.ownFiles': (p) =>
        plural(p.count, '1 file of your own stays as it is.', '{count} files of your own stay as they are.', p),
    'modpack.clashes': 'These wouldn\'t fit after the update',
    'modpack.update': 'Update',
    'modpack.backup': 'Backup of the last update ({from} → {to}), {size}, {date}',
    'modpack.rollback': 'Roll back',
    'modpack.rollbackTo': 'Roll back to {version}',
    'modpack.rollbackAsk': 'Go back to {version}? The files the last update changed are put back as they were.',
    'modpack.discard': 'Discard backup',
    'modpack.discardAsk': 'Discard the backup of the last update? It can\'t be rolled back afterwards.',
    'modpack.optimizedHint': 'This instance follows the launcher\'s optimized pack (revision {revision}).',
    'modpack.optimizedCurrent': 'It is up to date.',
    'modpack.share': 'Made from the link {code}, version {version}',
    'modpack.shareNewer': 'Version {version} of the link is out.',
    'modpack.shareCurrent': 'It matches the link\'s latest version.',
    'modpack.shareGone':
        'The link was taken down by its sharer: the instance keeps what it has, and no new versions will come.',
    'modpack.sharePull': 'Update from the link',
    'modpack.shareNone': 'This instance wasn\'t made from a link.',
    // Sharing an instance as a link, and opening one.
    share: 'Share',
    'share.title': 'Share {name}',
    'share.files': 'Config files to take along',
    'share.noFiles': 'This instance has no config files to take along.',
    'share.refused.too_large': 'Too large (64 KB at most)',
    'share.refused.not_text': 'Not a text file',
    'share.serverAddress': 'Server to join (optional)',
    'share.serverName': 'Its name',
    'share.sharedBy': 'Shared by (optional)',
    'share.game': 'Minecraft {version} · {loader}',
    'share.counts': (p) => [plural(p.mods, '1 mod', '{mods} mods', p), plural(p.packs, '1 pack', '{packs} packs', p),
                            plural(p.files, '1 file', '{files} files', p)]
                               .join(', '),
    'share.missing': (p) => plural(
        p.count, '1 file isn\'t on Modrinth and stays out of the link: {names}.',
        '{count} files aren\'t on Modrinth and stay out of the link: {names}.', p),
    'share.drafting': 'Reading what the link would carry…',
    'share.create': 'Create link',
    'share.creating': 'Creating the link…',
    'share.creatingHint': 'The recipe is sent to the Varu servers. Cancel closes this and makes no link.',
    'share.code': 'Code {code}',
    'share.dates': 'Version {version}, made {made}, changed {changed}',
    'share.push': 'Publish changes',
    'share.pushing': 'Publishing…',
    'share.pushed': 'Version {version} of the link is published.',
    'share.changed': 'Changed since version {version}:',
    'share.unchanged': 'Nothing changed since version {version}.',
    'share.change.filesAdded': 'Files added: {files}',
    'share.change.filesRemoved': 'Files taken out: {files}',
    'share.change.server': 'Server: {address}',
    'share.change.serverRemoved': 'No server any more',
    'share.change.sharedBy': 'Shared by {name}',
    'share.change.sharedByRemoved': 'No sharer\'s name any more',
    'share.change.instance': 'The instance itself: its mods, packs, version or files',
    'share.stop': 'Stop sharing',
    'share.keep': 'Keep sharing',
    'share.stopAsk':
        'Stop sharing this instance? The link stops working for everyone who has it. Instances made from it keep what they have.',
    'share.stopCopies': (p) => plural(
        p.count, 'A copy of this instance holds the link too: it stops for it as well.',
        '{count} copies of this instance hold the link too: it stops for them as well.', p),
    'share.stopped': 'The link was stopped.',
    'share.kind.mod': 'Mod',
    'share.kind.resourcepack': 'Resource pack',
    'share.kind.shader': 'Shader pack',
    'share.kind.datapack': 'Data pack',
    'shareLink.title': 'Open a share link',
    'shareLink.titleOf': 'Shared instance: {name}',
    'shareLink.openButton': 'Open a link',
    'shareLink.paste': 'Paste a share link or its code',
    'shareLink.opening': 'Reading the link…',
    'shareLink.other': 'Another link',
    'shareLink.sharedBy': 'shared by {name}',
    'shareLink.server': 'Server: {server}',
    'shareLink.items': 'What the link holds',
    turnedOff: 'Turned off',
    'shareLink.unavailableTitle': 'Left out',
    'shareLink.unavailable': '{name} ({kind}): no longer on Modrinth as the link names it.',
    'shareLink.missing': '{name} ({kind}): wasn\'t on Modrinth, so the link doesn\'t carry it.',
    'shareLink.files': 'Config files: {files}',
    'shareLink.checking': 'Checking that the mods load together…',
    'shareLink.checkOk': 'The mods load together.',
    'shareLink.checkFailed': 'The mods couldn\'t be checked: {reason}',
    'shareLink.problemsTitle': 'Mods with problems',
    'shareLink.existing': 'You already installed this link as {name}.',
    'shareLink.openExisting': 'Open the instance',
    'shareLink.join': 'Join its server',
    export: 'Export',
    'export.title': 'Export {name} as a modpack',
    'export.name': 'Pack name',
    'export.summary': 'Summary',
    'export.parts': 'What goes in',
    'export.part.mods': 'Mods',
    'export.part.resourcePacks': 'Resource packs',
    'export.part.shaderPacks': 'Shader packs',
    'export.part.config': 'Mod settings (config)',
    'export.part.options': 'Game options',
    'export.part.servers': 'Server list',
    'export.part.worlds': 'Worlds',
    'export.save': 'Export…',
    'export.saveTitle': 'Save the modpack',
    'export.filter': 'Modrinth modpacks',
    'export.exporting': 'Exporting…',
    'export.done': 'Saved {path}',
    'export.counts': (p) => fill(
        `${plural(p.linked, '1 file downloads', '{linked} files download', p)} from Modrinth, ${
            plural(p.included, '1 is', '{included} are', p)} in the pack; {size} in all.`,
        p,
        ),
    'export.offline': 'Modrinth couldn\'t be reached, so every file went into the pack itself.',
    'export.leftOut.folder': 'Left out: {path} (a link to a folder outside the instance)',
    'export.leftOut.file': 'Left out: {path} (a link to a file outside the instance)',
    'export.show': 'Show in folder',
    'import.title': 'Import instances',
    'library.dropPacksOnly': 'Only modpack files (.mrpack) can be dropped on the Library.',
    'import.open': 'Import',
    'import.tab.launchers': 'From other launchers',
    'import.tab.file': 'From a file',
    'import.looking': 'Looking for other launchers…',
    'import.none': 'No other launcher\'s instances were found.',
    'import.pickFolder': 'Pick folder…',
    'import.pickFolderTitle': 'Pick a launcher or game folder',
    'import.already': 'Imported before',
    'import.asCopy': 'Comes in as a copy',
    'import.askCopy': '{name} was imported before. Import it again as a copy?',
    'import.copyYes': 'Import as a copy',
    'import.unreadable': (p) =>
        plural(p.count, '1 instance couldn\'t be read', '{count} instances couldn\'t be read', p),
    'import.unreadableWhy': 'Why?',
    'import.mods': (p) => plural(p.count, '1 mod', '{count} mods', p),
    'import.go': (p) => plural(p.count, 'Import 1 instance', 'Import {count} instances', p),
    'import.summary': (p) => Number(p.done) === Number(p.count) ?
        plural(p.count, '1 instance imported.', '{count} instances imported.', p) :
        fill('{done} of {count} instances imported. These didn\'t come in whole:', p),
    'import.fileHint':
        'A Modrinth modpack file (.mrpack) makes an instance of its own. You can also drop one on the Library.',
    'import.pickFile': 'Pick a .mrpack file…',
    'import.pickFileTitle': 'Pick a modpack file',
    'import.fileName': 'Instance name (optional)',
    'import.fileStarted': 'Importing {name}.',
    'import.consentTitle': 'Download from other hosts?',
    'import.consent':
        'This modpack downloads files from hosts other than Modrinth: {hosts}. Download from them only if you trust where the modpack came from.',
    'import.consentGo': 'Download anyway',
    'logs.sharing': 'Sharing…',
    'logs.shared': 'The log is online at this address:',
    'logs.copied': 'Copied the link.',
    servers: 'Servers',
    'servers.title': 'My servers',
    'servers.add': 'Add server',
    'servers.move': 'Move {name}',
    'servers.moveHint': 'Drag to move, or use the Up and Down keys',
    sync: 'Settings sync',
    'feedback.title': 'Send feedback',
    'feedback.open': 'Report a bug or share an idea',
    'feedback.off': 'Feedback is off: {reason}',
    'feedback.bug': 'Bug',
    'feedback.idea': 'Idea',
    'feedback.count': '{count} / {max}',
    'feedback.noInstance': 'No instance',
    'feedback.launcherLog': 'Attach the launcher\'s log',
    'feedback.launcherLogHint':
        'The end of the launcher\'s own log: what it downloaded, installed and launched, and its errors. Sign-in tokens, e-mail addresses, your user name and IP addresses are hidden before it is sent.',
    'feedback.kind': 'Kind',
    'feedback.text': 'What happened, or your idea',
    'feedback.instance': 'About which instance',
    'feedback.instanceLog': 'Attach the instance\'s latest log',
    'feedback.instanceInfo': 'Include the instance\'s version and loader',
    send: 'Send',
    'feedback.sent': 'Thank you. Your report was sent as {id}.',
    'polls.title': 'Polls',
    'polls.loading': 'Loading polls…',
    'polls.empty': 'No polls right now. Check back later.',
    'polls.failed': 'The polls couldn\'t be read: {reason}',
    'polls.vote': 'Vote',
    'polls.withdraw': 'Withdraw vote',
    'polls.closed': 'Closed',
    'polls.closedVoted': 'Closed · you voted',
    'polls.gone': '"{title}" was removed.',
    'sync.shareThis': 'Share this instance\'s settings',
    'sync.shareConfirm':
        'The shared settings are replaced by {name}\'s options, servers, command history and hotbars. Every instance that shares its settings gets them when it starts.',
    'sync.shareGo': 'Replace the shared settings',
    'sync.shared': '{name}\'s settings are shared now: {options} options and {servers} servers.',
    'sync.loading': 'Reading the sync status…',
    'sync.offerText': 'Share game settings, servers, command history and hotbars between your instances?',
    'sync.startEmpty': 'Start empty',
    'sync.pickInstance': 'Pick an instance…',
    'sync.startFrom': 'Start from this instance',
    'sync.notNow': 'Not now',
    'sync.enabled': 'Share settings between instances',
    'sync.from': 'From {name}, {at}.',
    'sync.fromEmpty': 'Started empty.',
    'sync.counts': '{options} options and {servers} servers shared.',
    'sync.waiting': 'Waiting for a game to write its settings.',
    'sync.categories': 'What is shared',
    'sync.groups': 'Which options',
    'sync.cat.options': 'Options',
    'sync.cat.servers': 'Servers',
    'sync.cat.commandHistory': 'Command history',
    'sync.cat.hotbars': 'Saved hotbars',
    'sync.group.video': 'Video',
    'sync.group.controls': 'Controls',
    'sync.group.audio': 'Audio',
    'sync.group.accessibility': 'Accessibility',
    'sync.group.chat': 'Chat',
    'sync.group.other': 'Other',
    'link.unknown': 'The launcher couldn\'t read this link.',
    'discover.title': 'Discover servers',
    'discover.search': 'Search servers',
    'discover.region': 'Region',
    'discover.anyLanguage': 'Any language',
    'discover.anyRegion': 'Any region',
    'discover.sortDefault': 'Directory order',
    'discover.sort.players': 'Most players',
    'discover.sort.peak': 'Highest peak',
    'discover.sort.growth': 'Growing fastest',
    'discover.loading': 'Loading the directory…',
    'discover.empty': 'No server matches these filters.',
    'discover.stale': 'Showing a copy from {fetchedAt}.',
    'discover.waitSeconds': 'The directory asks to wait: try again in {seconds} s.',
    'discover.tryAgain': 'You can refresh again now.',
    'discover.noHistory': 'No history for this range yet.',
    'discover.verified': 'Verified',
    'discover.players': '{n} online',
    'discover.prev': 'Previous',
    'discover.next': 'Next',
    'discover.page': 'Page {page} of {pages}',
    'discover.back': '← All servers',
    'discover.add': 'Add to my servers',
    'discover.saved': 'In my servers',
    'discover.openPage': 'Directory page',
    'range.24h': '24 hours',
    'range.7d': '7 days',
    'range.30d': '30 days',
    'range.90d': '90 days',
    'range.1y': 'A year',
    'range.all': 'All time',
    'region.eu': 'Europe',
    'region.na': 'North America',
    'region.sa': 'South America',
    'region.as': 'Asia',
    'region.oc': 'Oceania',
    'region.af': 'Africa',
    'servers.addToThis': 'Add a server to this instance',
    'servers.alreadyMine': 'Already in my servers',
    'servers.instanceEmpty': 'This instance\'s server list is empty.',
    'servers.sharedList':
        'This is the shared server list of settings sync: every instance that shares its settings sees it.',
    'servers.empty': 'No servers yet. Add one to see who is online and join it in one click.',
    'servers.loading': 'Loading your servers…',
    'servers.pinging': 'Pinging…',
    'servers.players': '{online}/{max} players',
    'servers.latency': '{ms} ms',
    'servers.lastJoined': 'Joined {when}',
    'servers.neverJoined': 'Never joined',
    'servers.edit': 'Edit',
    'servers.noIcon': 'No icon',
    'servers.inDirectory': 'In the directory',
    'servers.addTitle': 'Add a server',
    'servers.editTitle': 'Edit {name}',
    'servers.address': 'Address',
    'servers.instance': 'Instance',
    'servers.noInstance': 'Ask each time',
    'servers.addToInstance': 'Also add it to the instance\'s list in the game',
    'servers.nameTooLong': 'Use at most {max} characters ({count} now).',
    'servers.removeText': '{name} ({address}) leaves your list. Instances keep their own lists.',
    'join.title': 'Join {name}',
    'join.checking': 'Checking which instances can join…',
    'join.pick': 'Pick the instance to play on:',
    'join.compatible': 'Can join',
    'join.incompatible': 'Other version',
    'join.noneCompatible': 'None of your instances has a version this server accepts.',
    'join.serverOffline': 'The server does not answer right now; you can still try.',
    'join.noInstances': 'Create an instance first to join a server.',
    'join.go': 'Join',
    'join.optimizedOffer': 'Varu can make an optimized instance for Minecraft {version}, which this server accepts.',
    'join.createOptimized': 'Create and join',
    'join.settingUp': 'Setting up the optimized instance for Minecraft {version}… The game starts once it is ready.',
    'join.setupFailed': 'The optimized instance couldn\'t be set up.',
    'join.setupCancelled': 'Setting up the optimized instance was cancelled.',
    'join.createPlain': 'Create a {version} instance and join',
    'join.installing': 'Installing Minecraft {version}… The game starts once it is ready.',
    'join.installFailed': 'The new instance couldn\'t be installed.',
    'join.installCancelled': 'Installing the new instance was cancelled.',
    'ping.offline': 'Offline',
    'ping.unreachable': 'Can\'t reach the server',
    'ping.invalidAddress': 'This isn\'t a server address',
    'ping.invalidResponse': 'The server\'s answer couldn\'t be read',
    'ping.unknownHost': 'No server has this name',
    'ping.cantResolve': 'The server\'s name couldn\'t be looked up',
    'ping.noResponse': 'The server did not answer',
    'ping.timeout': 'The server took too long to answer',
    appName: 'Varu Launcher',
    trayOpen: 'Open Varu Launcher',
    trayQuit: 'Quit Varu Launcher',
    appMenu: 'Menu',
    quitWithKey: 'Quit Varu Launcher (Ctrl+Q)',
    'trayNotice.title': 'Varu Launcher keeps running in the tray',
    'trayNotice.text':
        'Closing the window leaves the launcher running: bring it back from its icon in the system tray. To quit, use Quit in the window\'s menu (Ctrl+Q) or in the tray icon\'s menu. You can turn this off in Settings.',
    'trayNotice.ok': 'Close to the tray',
    'gameWaitNotice.title': 'Varu Launcher waits for your game',
    'gameWaitNotice.text':
        'Closing the window while a game runs hides it: the launcher keeps running until the game ends, then quits. To bring the window back before that, start Varu Launcher again.',
    'gameWaitNotice.textTray':
        'Closing the window while a game runs hides it: the launcher keeps running until the game ends, then quits. To bring the window back before that, use its icon in the system tray or start Varu Launcher again.',
    'gameWaitNotice.ok': 'Hide the window',
    'quitAsk.title': 'Quit while a game runs?',
    'quitAsk.text': 'Your game keeps running after the launcher quits.',
    minimize: 'Minimize',
    maximize: 'Maximize',
    restore: 'Restore',
    close: 'Close',
    home: 'Home',
    library: 'Library',
    settings: 'Settings',
    tasks: 'Tasks',
    noTasks: 'Nothing is running.',
    speed: '{speed}/s',
    taskWorking: 'Working…',
    timeLeft: '{time} left',
    cancel: 'Cancel',
    dismiss: 'Dismiss',
    ok: 'OK',
    details: 'Show details',
    hideDetails: 'Hide details',
    tryAgain: 'Try again',
    installNow: 'Install',
    clearFinished: 'Clear finished',
    installFailedToast: 'Couldn\'t install {name}: {reason}',
    installFailedNoReason: 'the install stopped with an error.',
    installSkippedToast: (p) => plural(
        p.count,
        '{name} is installed, but 1 file of the modpack was left out because it would have gone outside the instance\'s folder: {files}',
        '{name} is installed, but {count} files of the modpack were left out because they would have gone outside the instance\'s folder: {files}',
        p,
        ),
    'install.failed': 'Install failed',
    'install.cancelled': 'Install stopped',
    'install.missing': 'Not installed',
    'installWhy.cancelled': 'The install was stopped before it finished.',
    'installWhy.missing': 'The game files aren\'t installed yet.',
    copy: 'Copy',
    copied: 'Copied',
    play: 'Play',
    stop: 'Stop',
    playLast: 'Play {name}',
    recent: 'Recently played',
    noInstances: 'No instances yet. Create one to start playing.',
    homeReady: 'Ready to play',
    homeAllInstances: 'All instances in the library',
    icon: 'Icon',
    iconAuto: 'From the name',
    'icon.grass': 'Grass',
    'icon.stone': 'Stone',
    'icon.diamond': 'Diamond',
    'icon.redstone': 'Redstone',
    'icon.gold': 'Gold',
    changeIcon: 'Change icon',
    searchInstances: 'Search instances',
    sortBy: 'Sort by',
    'sort.played': 'Last played',
    'sort.name': 'Name',
    'sort.version': 'Game version',
    allLoaders: 'All loaders',
    allGroups: 'All groups',
    noInstancesMatch: 'No instance matches.',
    clearFilters: 'Show all',
    newInstance: 'New instance',
    create: 'Create',
    name: 'Name',
    version: 'Version',
    loader: 'Loader',
    loaderVersion: 'Loader version',
    group: 'Group',
    ungrouped: 'Instances',
    showSnapshots: 'Show snapshots',
    searchVersions: 'Search versions',
    'versionKind.release': 'Releases',
    'versionKind.snapshot': 'Snapshots',
    'versionKind.old': 'Old',
    'versionType.snapshot': 'snapshot',
    'versionType.old_beta': 'old beta',
    'versionType.old_alpha': 'old alpha',
    latestRelease: 'latest release',
    varuOptimized: 'Varu Optimized',
    packSupported: '{name} supports Minecraft {version}.',
    packMods: (p) => plural(p.count, 'It installs 1 mod:', 'It installs {count} mods:', p),
    packUpdateAvailable: 'Update available',
    packLeftOutShow: 'See what was left out',
    packUpdateHint: 'A newer {name} is out for this instance.',
    packUpdate: 'Update',
    noVersionsMatch: 'No version matches.',
    noLoaderVersions: 'This loader has no version for Minecraft {version}.',
    loaderVersionsFailed: 'The versions of {loader} couldn\'t be loaded: {reason}',
    versionsFailed: 'The Minecraft versions couldn\'t be loaded: {reason}',
    loading: 'Loading…',
    moreBelow: 'More below ↓',
    duplicate: 'Duplicate',
    duplicateName: 'Name of the copy',
    rename: 'Rename',
    renameHint: 'Double-click to rename',
    moveToGroup: 'Move to group',
    groupNone: 'No group',
    groupHint: 'Pick a group or type a new one. Leave it empty for no group.',
    copyOf: '{name} (copy)',
    delete: 'Delete',
    deleteConfirm: 'Delete {name}? It goes to the trash and is emptied the next time the launcher starts.',
    repair: 'Repair',
    openFolder: 'Open folder',
    more: 'More',
    'state.idle': 'Ready',
    'state.installing': 'Installing',
    'state.launching': 'Starting',
    'state.running': 'Running',
    'state.stopping': 'Stopping',
    'state.crashed': 'Crashed',
    playtime: '{time} played',
    neverPlayed: 'Never played',
    skinMissing: 'This skin\'s picture couldn\'t be loaded.',
    removeTitle: 'Remove {name}?',
    removeAccountText: 'The launcher forgets this account and its sign-in. You can add it again later.',
    lastPlayed: 'Played {when}',
    'gameMode.survival': 'Survival',
    'gameMode.creative': 'Creative',
    'gameMode.adventure': 'Adventure',
    'gameMode.spectator': 'Spectator',
    'gameMode.hardcore': 'Hardcore',
    'ago.now': 'just now',
    'ago.minutes': '{n} min ago',
    'ago.hours': '{n} h ago',
    'ago.yesterday': 'yesterday',
    'ago.days': (p) => plural(p.n, '1 day ago', '{n} days ago', p),
    'ago.date': 'on {date}',
    overview: 'Overview',
    logs: 'Logs',
    console: 'Live console',
    searchLog: 'Search',
    matchCount: '{at} of {count}',
    previousMatch: 'Previous match',
    nextMatch: 'Next match',
    logLevel: 'Lines shown',
    'logLevel.all': 'All lines',
    'logLevel.warn': 'Warnings and errors',
    'logLevel.error': 'Errors',
    wrapLines: 'Wrap lines',
    copyAll: 'Copy all',
    copiedLines: (p) => plural(p.count, 'Copied 1 line.', 'Copied {count} lines.', p),
    consolePaused: 'Paused · Follow new lines',
    logFiles: 'Log files',
    noLogs: 'No logs yet.',
    noConsole: 'The game prints its lines here while it runs.',
    launchRefusedTitle: 'This instance\'s mods don\'t load together',
    launchRefusedText: 'The game will probably crash. Fix the mods first, or play anyway.',
    playAnyway: 'Play anyway',
    launchBlockedTitle: 'Launch blocked',
    learnMore: 'Learn more',
    crashTitle: 'The game crashed',
    crashNoCause: 'No known cause was found. The crash report may tell more.',
    exitCode: 'Exit code {code}',
    openReport: 'Crash report',
    'fix.mods': 'Check the mods',
    'fix.content': 'Open the content',
    'fix.memory': 'Change the memory',
    'fix.java': 'Choose another Java',
    'fix.repair': 'Repair the instance',
    goToAccounts: 'Add an account',
    browserFailedUseCode: 'Sign in on any device instead: the launcher shows a code to enter at the Microsoft page.',
    genericError: 'Something went wrong inside the launcher.',
    linkNotOpened: 'The link couldn\'t be opened in a browser. Its address, to open by hand:',
    account: 'Account',
    noAccount: 'No account',
    back: 'Back',
    instanceGone: 'This instance doesn\'t exist any more.',
    instanceRemoved: 'This instance was removed.',
    instanceRemovedFailed: '{name} couldn\'t be installed and was removed: {reason}',
    packGoneRetry: '{name} can\'t be installed again: Modrinth doesn\'t have this modpack any more.',
    packGoneRetryUnnamed: 'The modpack can\'t be installed again: Modrinth doesn\'t have it any more.',
    backToLibrary: 'Back to the library',
    language: 'Language',
    theme: 'Theme',
    'theme.system': 'System',
    'theme.dark': 'Dark',
    'theme.light': 'Light',
    about: 'About',
    general: 'General',
    closeToTray: 'Keep running in the tray when the window is closed',
    keepLauncherOpen: 'When a game starts',
    accounts: 'Accounts',
    activeAccount: 'Active',
    add: 'Add',
    addAccount: 'Add an account',
    addSkin: 'Add a skin',
    addSkinFile: 'Add a skin file…',
    addVariable: 'Add a variable',
    backUp: 'Back up',
    backups: 'Backups',
    byInstance: 'By instance',
    cape: 'Cape',
    cleanUp: 'Clean up {size}',
    cleaned: (p) => plural(p.files, 'Removed 1 file ({size}).', 'Removed {files} files ({size}).', p),
    codeExpired: 'The code expired. Cancel and start again to get a new one.',
    codeExpiresIn: 'The code expires in {time}.',
    concurrentDownloads: 'Downloads at once',
    copySkin: 'Copy a player\'s skin',
    playAs: 'Play with',
    playAsActive: '{name} (active)',
    preview3d: 'Show in 3D',
    previewFlat: 'Show flat',
    skinPreview: '3D preview',
    skinPreviewHelp: 'The player in 3D: drag or use the arrow keys to turn it',
    skinPreviewControls: 'Turn and zoom',
    turnLeft: 'Turn left',
    turnRight: 'Turn right',
    zoomIn: 'Zoom in',
    zoomOut: 'Zoom out',
    wearing: 'Wearing now',
    dropSkins: 'Drop PNG skins to add them',
    dropOnlyPng: 'Only PNG pictures can be skins: {names} left out.',
    defaultMemory: 'Memory for new instances',
    deleteWorld: 'Delete {world}?',
    deleteWorldText: 'A backup of the world is made first; you can restore it from Backups.',
    devMode: 'Dev mode',
    devOffTitle: 'Turn dev mode off?',
    devOffServers: (p) => plural(p.count, '1 dev server is running.', '{count} dev servers are running.', p),
    devOffClients: (p) => plural(p.count, '1 test client is running.', '{count} test clients are running.', p),
    devOffAsk: 'With dev mode off, the bench can\'t reach them. Stop them first, or leave them running?',
    devOffStop: 'Stop them',
    devOffLeave: 'Leave them running',
    developer: 'Developer',
    deviceCodeHelp: 'Open the sign-in page and enter this code:',
    downloads: 'Downloads',
    envName: 'Name',
    sameName: 'You already have an instance named {name}.',
    groupTooLong: 'Group names are at most {max} characters.',
    waitingForServer: 'Waiting for the server…',
    downloadingAgain: 'A cut download starts again:',
    'check.sizeWhole': '{field} must be a whole number of at least 1.',
    'check.sizeMax': '{field} must be at most {max}.',
    'check.wholeRange': '{field} must be a whole number from {min} to {max}.',
    'check.envName': 'A name has letters, digits and _ only, and doesn\'t start with a digit.',
    'check.quoteOpen': 'The {quote} at character {at} is never closed.',
    envValue: 'Value',
    environment: 'Environment variables',
    fullscreen: 'Start in full screen',
    gameDefaults: 'Game defaults',
    height: 'Height',
    hooks: 'Launch commands',
    gameOptions: 'Game options',
    loadingScreen: 'Loading screen',
    'loadingScreen.neutral': 'Neutral',
    'loadingScreen.varu': 'Varu',
    'loadingScreenHint.auto': 'As the launcher\'s own setting says; Varu\'s look for optimized instances.',
    'loadingScreenHint.neutral': 'The game\'s own loading screen.',
    'loadingScreenHint.varu': 'Varu\'s loading screen while the game loads.',
    syncSettings: 'Take part in the settings sync',
    checkPackUpdates: 'Look for updates of this instance\'s modpack',
    preLaunch: 'Before the game starts',
    wrapper: 'Wrapper command',
    postExit: 'After the game exits',
    java: 'Java',
    automatic: 'Automatic',
    recommendedMemory: 'recommended {gb} GB',
    memoryTooMuch: 'That leaves little memory for the rest of the computer.',
    preLaunchHint: 'Runs before the game starts.',
    wrapperHint: 'Starts the game through this command, for example a profiler.',
    postExitHint: 'Runs after the game has closed.',
    'keepOpen.hide': 'Hide the launcher while playing',
    'keepOpen.close': 'Close the launcher when a game starts',
    'keepOpen.stay': 'Keep the launcher open while playing',
    javaAutomaticManaged: 'Automatic: the instance\'s own, else one the launcher downloads',
    javaSettingsHint: 'The Java each Minecraft version runs with, unless an instance sets its own.',
    javaFoundUnset: '{versions} found on this computer can run your games instead of a Java the launcher downloads.',
    javaUseFound: 'Use the Java found',
    'javaFor.8': 'Minecraft 1.16 and older',
    'javaFor.16': 'Minecraft 1.17',
    'javaFor.17': 'Minecraft 1.18 to 1.20.4',
    'javaFor.21': 'Minecraft 1.20.5 and newer',
    javaFound: 'Found on this computer',
    javaManaged: 'Downloaded by the launcher',
    javaNoneFound: 'No Java was found on this computer.',
    javaNoneManaged: 'None yet: the launcher downloads a Java when a game needs one.',
    javaListFailed: 'The list of Javas couldn\'t be read.',
    jvmArgs: 'Java arguments',
    managed: 'managed by Varu',
    measuring: 'Measuring…',
    memory: 'Memory',
    memoryHint: 'This computer has {total} MB, {free} MB free. Recommended: {recommended} MB.',
    noAccounts: 'No accounts yet.',
    noBackups: 'No backups yet.',
    noCape: 'No cape',
    noScreenshots: 'No screenshots yet. Press F2 in the game to take one.',
    noWorlds: 'No worlds yet.',
    'missing.dedicatedGpu': 'this computer has one graphics card',
    'missing.gamemode': 'GameMode isn\'t installed on this computer',
    'missing.mangohud': 'MangoHud isn\'t installed on this computer',
    offlineAccount: 'Offline account',
    offlineNeedsDevMode: 'Offline accounts need dev mode (Settings › Developer).',
    openPage: 'Open the page',
    performance: 'Performance',
    dedicatedGpu: 'Use the dedicated graphics card',
    gamemode: 'GameMode',
    mangohud: 'MangoHud overlay',
    playerName: 'Player name',
    privacy: 'Privacy',
    remove: 'Remove',
    resetSkin: 'Default skin',
    restoreAsCopy: 'Restore as a copy',
    restoreOver: 'Restore over the current world (it is backed up first)',
    restoreWorld: 'Restore {world}',
    restored: 'restored',
    save: 'Save',
    screenshots: 'Screenshots',
    worlds: 'Worlds',
    signInAgain: 'Sign in again',
    signInBrowser: 'Sign in with Microsoft',
    signInCode: 'Sign in with a code',
    signingIn: 'Signing in…',
    skinFiles: 'Skin images',
    skins: 'Skins',
    storage: 'Storage',
    storageTotal: '{used} used, {free} free.',
    'storage.instances': 'Instances',
    'storage.server_packs': 'Server resource packs',
    'storage.game_files': 'Game files',
    'storage.java': 'Java runtimes',
    'storage.backups': 'World backups',
    'storage.logs': 'Logs',
    'storage.cache': 'Cache',
    'storage.other': 'Other',
    'storage.dev': 'Dev servers and workspaces',
    undo: 'Undo',
    usageData: 'Send anonymous usage data',
    usageNotice:
        'Varu Launcher sends anonymous usage data to help improve it. You can turn it off here or later in Settings › Privacy.',
    turnOff: 'Turn off',
    use: 'Use',
    variant: 'Model',
    'variant.classic': 'Classic',
    'variant.slim': 'Slim',
    wardrobe: 'Wardrobe of {name}',
    wear: 'Wear',
    width: 'Width',
    window: 'Window',
    'accountKind.microsoft': 'Microsoft account',
    'accountKind.offline': 'Offline account',
    'task.done': 'Done',
    'task.cancelled': 'Cancelled',
    'task.failed': 'Failed',
    'loader.vanilla': 'Vanilla',
    'loader.fabric': 'Fabric',
    'loader.quilt': 'Quilt',
    'loader.forge': 'Forge',
    'loader.neoforge': 'NeoForge',
    recommended: 'recommended',
    unstable: 'unstable',
    refresh: 'Refresh',
    folder: 'Folder',
    crashedToast: '{name} crashed.',
    showCrash: 'Show what happened',
    system: 'System',
    dataFolder: 'Data folder',
    'lang.en': 'English',
    'lang.fr': 'Français',
    'lang.de': 'Deutsch',
    content: 'Content',
    'kind.mod': 'Mods',
    'kind.resourcepack': 'Resource packs',
    'kind.shaderpack': 'Shader packs',
    'kind.datapack': 'Data packs',
    'kindOne.mod': 'mod',
    'kindOne.resourcepack': 'resource pack',
    'kindOne.shaderpack': 'shader pack',
    'kindOne.datapack': 'data pack',
    'content.addFiles': 'Add files',
    'content.files': 'Mods and packs',
    'content.addContent': 'Add content',
    'content.checkingUpdates': 'Checking…',
    'content.updateAll': (p) => plural(p.count, 'Update 1', 'Update all {count}', p),
    'content.updateTo': 'Update to {version}',
    'content.upToDate': 'Up to date',
    'content.off': 'Off',
    'browse.slow': 'Modrinth is taking longer than usual…',
    'browse.stopped': 'The search was stopped.',
    'content.hasProblem': 'Problem',
    'health.notOnModrinth': 'Modrinth has no mod "{id}": get its file from the mod\'s own page, then add it here.',
    showInContent: 'Show in Content',
    'content.onModrinth': 'Modrinth',
    'content.turnOn': 'Turn on',
    'content.removeText': 'The file {file} is deleted from this instance.',
    'content.removeManyTitle': 'Remove {count} files?',
    'content.removeManyText': 'These files are deleted from this instance: {files}.',
    'content.search': 'Search this list',
    'content.whatsNew': 'What\'s new',
    'content.newsTitle': 'What\'s new in {name} {version}',
    'content.newsFailed': 'The changelog couldn\'t be loaded.',
    'content.sort.listed': 'As listed',
    'content.sort.name': 'Name',
    'content.sort.updates': 'Updates first',
    'content.sort.off': 'Turned off first',
    'content.sort.size': 'Largest first',
    'content.selected': '{count} selected',
    'content.clearSelection': 'Clear',
    'content.pick': 'Pick {name}',
    'content.noneMatch': 'Nothing in this list matches.',
    'content.dropHere': 'Drop mods and packs to add them',
    'content.empty.mod': 'No mods yet. Add some from Modrinth or drop .jar files here.',
    'content.empty.resourcepack': 'No resource packs yet.',
    'content.empty.shaderpack': 'No shader packs yet.',
    'content.empty.datapack': 'No data packs yet.',
    dropWhere: 'Files go where they\'re dropped: mods and packs on an instance\'s Content tab, skins on Skins.',
    'issue.vanilla': 'Needs a mod loader',
    'issue.loader': 'Made for {loaders}',
    'issue.minecraft': 'Made for Minecraft {declared}',
    'issue.other': 'Doesn\'t fit this instance',
    'skip.unreadable': 'couldn\'t be read',
    'skip.folder': 'is a folder: drop the files inside it',
    'skip.not_content': 'isn\'t a mod, resource pack, shader pack or data pack',
    'skip.needs_loader': 'is a mod: this instance has no mod loader',
    'skip.modpack': 'is a modpack: import it from the Library to make an instance of it',
    'skip.already_there': 'is already there',
    'report.title': '{added} added, {skipped} left out',
    'report.added': 'added as a {kind}',
    'report.replaced': 'replaced the {kind} of the same name',
    'health.noLoader': 'No mod loader: this instance runs Minecraft as it comes, so there\'s nothing to check.',
    'health.ok': 'Your mods load together.',
    'health.problems': 'Your mods won\'t load together:',
    'notice.block': 'Blocked for your safety',
    'notice.warn': 'Security warning',
    'notice.library_override': 'Library replaced for your safety',
    'notice.jvm_args': 'Java arguments added for your safety',
    'notice.mods': 'Concerns: {mods}',
    'change.libraryChange': 'Uses {to} instead of {from}',
    'boost.badge': 'Boost covers this',
    'boost.features': 'Varu\'s Boost already does this: {features}',
    'check.checking': 'Checking what this change needs…',
    'check.going': 'Starting…',
    'check.problems': 'This can\'t go ahead as asked:',
    'check.options': 'What to do instead',
    'check.heldBack': 'stays at {version}: {why}',
    'check.goAhead': 'Go ahead',
    'check.useOption': 'Do this',
    'check.enableTitle': 'Turn on {name}',
    'check.updateTitle': 'Update {name}',
    'check.updateAllTitle': (p) => plural(p.count, 'Update 1 file', 'Update {count} files', p),
    installTitle: 'Install {name}',
    'option.asked': 'As asked',
    'option.version': 'Another version',
    'option.withOthers': 'Together with other changes',
    'option.anyway': 'Anyway, despite the problems',
    'option.turnOff': 'Turn content off',
    'option.turnOn': 'Turn content on',
    'option.repair': 'Repair the mods',
    'option.installs': 'Installs {title} {version}',
    'option.dependency': 'Installs {title} {version}, which it needs',
    'option.replaces': 'Replaces {title} {from} with {version}',
    'option.turnsOn': 'Turns {title} on',
    'option.turnsOff': 'Turns {title} off',
    browse: 'Browse',
    'browse.for': 'For {name}',
    'browse.search': 'Search {type}',
    'browse.sort.relevance': 'Relevance',
    'browse.sort.downloads': 'Downloads',
    'browse.sort.follows': 'Follows',
    'browse.sort.newest': 'Newest',
    'browse.sort.updated': 'Recently updated',
    'browse.anyVersion': 'Any version',
    'browse.anyLoader': 'Any loader',
    'browse.environment': 'Side',
    'browse.anySide': 'Client or server',
    'browse.client': 'Client only',
    'browse.server': 'Server only',
    'browse.openSource': 'Open source',
    'browse.empty': 'Nothing on Modrinth matches this search.',
    'browse.by': 'by {author}',
    'browse.downloads': (p) => plural(p.count, '1 download', '{n} downloads', p),
    'browse.lastResults': 'Showing the last results.',
    'browse.outdated': 'Modrinth has changed: update Varu Launcher to browse and install from it again.',
    'type.mod': 'Mods',
    'type.modpack': 'Modpacks',
    'type.resourcepack': 'Resource packs',
    'type.shader': 'Shaders',
    'type.datapack': 'Data packs',
    'project.gone': 'Modrinth doesn\'t have this project any more.',
    'project.installedIn': 'Installed in {name}',
    'project.installAgain': 'Install as a new instance',
    'project.update': 'Update',
    'project.license': 'Licence',
    'project.follows': (p) => plural(p.count, '1 follower', '{n} followers', p),
    'project.client': 'Client: {side}',
    'project.server': 'Server: {side}',
    'project.published': 'Published {date}',
    'project.updated': 'updated {date}',
    'project.needs': 'needs {n} more',
    'side.required': 'required',
    'side.optional': 'optional',
    'side.unsupported': 'not used',
    'side.unknown': 'unknown',
    'project.links': 'Links',
    'project.link.source': 'Source code',
    'project.link.issues': 'Issues',
    'project.link.wiki': 'Wiki',
    'project.link.discord': 'Discord',
    'project.gallery': 'Gallery',
    'project.versionsFor': 'Versions for {name}',
    'project.noVersions': 'No version for this game version and loader.',
    'project.changelog': 'Changelog',
    'project.hideChangelog': 'Hide changelog',
    'project.noChangelog': 'No changelog for this version.',
    'versionType.release': 'Release',
    'versionType.beta': 'Beta',
    'versionType.alpha': 'Alpha',
    'install.pick': 'Install into which instance?',
    'install.mayNotFit': 'other version or loader',
    'install.noInstances': 'Create an instance first, then add content to it.',
    'install.started': 'Installing {title} into {name}.',
    'install.already': 'Already installed.',
    'install.failedInto': '{title} wasn\'t installed into {name}: {why}',
    'install.forOther':
        '{title} is for another version or loader than {name}: install it into an instance it fits, or open {name}\'s content and choose {item} in its ⋯ menu.',
    'install.openContent': 'Open {name}\'s content',
    installed: 'Installed',
    // Showing what is hidden (a token), and a notice's link to the place it is about.
    show: 'Show',
    showPlace: 'Show',
    'retarget.menu': 'Change version',
    'retarget.title': 'Change the version of {name}',
    'retarget.loaderAuto': 'Recommended',
    'retarget.pick': 'Pick another game version or loader to see what happens to the content.',
    'retarget.planning': 'Working out what happens to each file…',
    'retarget.leavesPack': 'This instance leaves Varu Optimized: its pack stays as it is and gets no more updates.',
    'retarget.kept': (p) => plural(p.count, '1 file stays as it is.', '{count} files stay as they are.', p),
    'retarget.changes': 'Installed instead',
    'retarget.turnedOn': 'Turned back on',
    'retarget.unchecked': 'Couldn\'t be checked (they stay on)',
    'retarget.leftOff': (p) =>
        plural(p.count, '1 file that is off now stays off.', '{count} files that are off now stay off.', p),
    'retarget.undoHint': 'You can undo the change afterwards.',
    'retarget.busy': 'This instance is busy ({task}). Try again when that is done.',
    'retarget.started': 'Moving {name} to Minecraft {minecraft}.',
    'retarget.keptText': 'Changed from Minecraft {minecraft} with {loader}.',
    'retarget.discard': 'Keep the change',
    // The online account (Settings › Account and the title-bar chip).
    'varu.title': 'Varu account',
    'varu.off': 'Varu accounts aren\'t available in this version of the launcher.',
    'varu.apiDown': 'The Varu servers don\'t answer right now: this shows what was known last.',
    'varu.unreachable': 'The Varu servers can\'t be reached right now.',
    'varu.signInDown': 'Signing in needs the Varu servers, which don\'t answer right now. Try again in a while.',
    'varu.refreshDone': 'Up to date.',
    'varu.signedOut': 'Sign in with Discord to link your Minecraft players and manage API keys.',
    'varu.signIn': 'Sign in with Discord',
    'varu.signingIn': 'Waiting for the sign-in in your browser…',
    'varu.signOut': 'Sign out',
    'varu.chipSignIn': 'Varu sign-in',
    'varu.recovery': 'This account lost its Discord sign-in. Connect a new Discord to use it again.',
    'varu.changeDiscord': 'Connect a new Discord',
    'varu.signedInAs': 'Signed in as {name}',
    'varu.email': 'Email: {email}',
    'varu.players': 'Linked Minecraft players',
    'varu.noPlayers': 'No Minecraft player is linked yet.',
    'varu.main': 'Main player',
    'varu.makeMain': 'Make main',
    unlink: 'Unlink',
    'varu.link': 'Link a Minecraft account',
    'varu.linkPick': 'Pick the Minecraft account to link',
    'varu.linkNone': 'Add a Minecraft account first, in Accounts.',
    'varu.linked': '{name} is linked.',
    'varu.linkedClaimed': '{name} is linked, and no longer linked to the account that had it.',
    'varu.claimedAway': 'Linked to another Varu account since: {names}.',
    'varu.notifyClaims': 'Email me when another account claims one of my players',
    'varu.apiKeys': 'API keys',
    'varu.noKeys': 'No API keys yet.',
    'varu.keysUnread': 'Your API keys can\'t be read right now.',
    'varu.keyName': 'Key name',
    'varu.createKey': 'Create key',
    'varu.revoke': 'Revoke',
    'varu.revokeAsk': 'Revoke the key {name}?',
    'varu.revokeText': 'Programs using this key lose access at once. This can\'t be undone.',
    'varu.keyLastUsed': 'last used {date}',
    'varu.newKey': 'Your new API key',
    'varu.newKeyOnce': 'Copy it now: it is shown only once.',
    'varu.apiBanned': 'API keys are turned off for this account.',
    'varu.delete': 'Delete account',
    'varu.deleteAsk': 'Send a code to delete the account',
    'varu.deleteSent': 'We sent a code to {to}. Enter it to delete the account for good.',
    'varu.deleteConfirm': 'Delete for good',
    'varu.recover': 'Lost your Discord? Sign in with your email',
    'varu.recoverEmail': 'Email address',
    'varu.recoverSend': 'Send a code',
    'varu.recoverSent': 'We sent a code to your email.',
    'varu.code': 'Code',
    'varu.verify': 'Sign in',
    'varu.wait': 'Ask again in {time}',
    'varu.wrongCode': 'That code isn\'t right',
    'varu.triesLeft': (p) => plural(p.count, '1 try left', '{count} tries left', p),
    'varu.deleted': 'Your Varu account is deleted.',
    'varu.uuidInvalid': 'That isn\'t a player UUID.',
    // Games, news and store.
    games: 'Games',
    'games.refresh': 'Refresh',
    'games.refreshed': (p) => plural(p.count, 'Up to date: 1 game.', 'Up to date: {count} games.', p),
    'games.none': 'No games to show yet. Check again later.',
    'games.comingSoon': 'Coming soon',
    'games.joined': 'Played {date}',
    'games.confirm': 'Play {name}?',
    'games.confirmText': 'The launcher sets up an instance for {name} and joins {address}.',
    news: 'News',
    'news.none': 'No news right now.',
    hide: 'Hide',
    'news.more': 'Read more',
    'news.less': 'Show less',
    'news.open': 'Open the article',
    store: 'Store',
    'store.none': 'The store has nothing to show right now.',
    open: 'Open',
    // The launcher's own update.
    updates: 'Updates',
    'update.state.disabled': 'Updates are off',
    'update.state.idle': 'Updates are on',
    'update.state.checking': 'Looking for an update…',
    'update.state.upToDate': 'Varu Launcher is up to date',
    'update.state.downloading': 'Downloading version {version}…',
    'update.state.ready': 'Version {version} is ready',
    'update.state.failed': 'The update didn\'t work',
    'update.state.failedVersion': 'The update to {version} didn\'t work',
    'update.checkAgain': 'Check again',
    'update.reason.unbundled':
        'This copy of the launcher wasn\'t installed from a package that can update itself: update it the way you installed it.',
    'update.current': 'This is version {version}.',
    'update.checkedAt': 'Last checked {date}.',
    'update.date': 'Released {date}',
    'update.check': 'Check for updates',
    'update.install': 'Restart to update',
    'update.gameRunning': 'Close your game to restart.',
    // The dev bench.
    dev: 'Dev',
    'dev.turnOn': 'Turn on dev mode',
    'dev.retry': 'Retry',
    'dev.consoleRun': 'Run {run} started at {time}',
    'dev.consoleRestart': 'Started again at {time}',
    'dev.ws.problemAt': 'line {line}, column {column}: {message}',
    'dev.ws.problemLine': 'line {line}: {message}',
    'dev.ws.mistakeAt': '{key}, line {line}, column {column}: {message}',
    'dev.ws.mistakeLine': '{key}, line {line}: {message}',
    'dev.ws.expected.number': 'expected a whole number',
    'dev.ws.expected.text': 'expected text',
    'dev.ws.expected.bool': 'expected true or false',
    'dev.ws.expected.list': 'expected a list',
    'dev.ws.expected.map': 'expected keys with values',
    'dev.ws.kindNoVersion': '{kind}, version not known',
    'dev.deploy.watchBuildFailed': 'The build of {project} failed on change, so {server} still has the jar before it.',
    'dev.share.retrying': 'The relay {relay} can\'t be reached: trying again.',
    'dev.share.unreachable': 'The relay {relay} can\'t be reached.',
  },
};

type PartialCatalogue = { [K in keyof Catalogue]?: Record<string, Entry> };

// Other languages fill in what they have; anything missing reads in English.
const fr: PartialCatalogue = {
  ui: {
    trayOpen: 'Ouvrir Varu Launcher',
    trayQuit: 'Quitter Varu Launcher',
    minimize: 'Réduire',
    maximize: 'Agrandir',
    close: 'Fermer',
  },
};
const de: PartialCatalogue = {
  ui: {
    trayOpen: 'Varu Launcher öffnen',
    trayQuit: 'Varu Launcher beenden',
    minimize: 'Minimieren',
    maximize: 'Maximieren',
    close: 'Schließen',
  },
};

const catalogues: Record<string, PartialCatalogue> = { en, fr, de };

export const LANGUAGES = Object.keys(catalogues);

let current: PartialCatalogue = en;
let currentTag = 'en';
// The UI language's number format, made once per language: making one costs
// far more than formatting with it, and a screen of results formats many.
let counts: Intl.NumberFormat | null = null;

// "system" (the browser's language unless another is given) and unknown tags
// reduce to a supported base language.
export function resolveLanguage(setting: string | undefined, navigatorLanguage = typeof navigator === 'undefined' ? 'en' : navigator.language): string {
  const pick = !setting || setting === 'system' ? navigatorLanguage : setting;
  const base = (pick || 'en').toLowerCase().split(/[-_]/)[0];
  return catalogues[base] ? base : 'en';
}

export function useLanguage(tag: string): void {
  current = catalogues[tag] ?? en;
  currentTag = catalogues[tag] ? tag : 'en';
  counts = null;
}

// The mark each language groups a whole count's digits by, in threes, as
// its number format does: a whole count is written without a number format,
// since the first one a page makes loads the engine's locale data, which
// costs more than a screen of search results.
const GROUP_MARKS: Record<string, string> = { en: ',', fr: '\u202f', de: '.' };

// A count in the UI language's digits and grouping, whatever the locale of
// the process the page runs in.
export function countText(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const mark = GROUP_MARKS[currentTag];
  if (mark !== undefined && Number.isSafeInteger(n) && n >= 0) return String(n).replace(/\B(?=(\d{3})+$)/g, mark);
  return (counts ??= new Intl.NumberFormat(currentTag)).format(n);
}

export function fill(text: string, params: Params | undefined): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => {
    const v = params?.[key];
    return v === undefined || v === null ? whole : String(v);
  });
}

export function plural(count: unknown, one: string, many: string, p: Params): string {
  return fill(Number(count) === 1 ? one : many, p);
}

// An entry that needs some params: without one of them it gives nothing, so
// the caller's own fallback (an error's message) is shown.
function withParams(keys: string[], text: string): Entry {
  return (p) => (keys.every((k) => p[k] !== undefined && p[k] !== '') ? fill(text, p) : undefined);
}

// The same, with byte counts written as sizes.
function withSizes(keys: string[], text: string): Entry {
  return (p) => {
    if (!keys.every((k) => typeof p[k] === 'number' || (typeof p[k] === 'string' && /^\d+$/.test(p[k] as string)))) return undefined;
    return fill(text, { ...p, ...Object.fromEntries(keys.map((k) => [k, formatBytes(Number(p[k]))])) });
  };
}

function render(entry: Entry | undefined, params: Params | undefined): string | undefined {
  if (entry === undefined) return undefined;
  return typeof entry === 'function' ? entry(params ?? {}) : fill(entry, params);
}

// "downloadingGame" → "Downloading game", "auth_no_account" → "Auth no account".
export function humanize(code: string): string {
  const words = code
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[_\-.]+/g, ' ')
    .trim()
    .toLowerCase();
  return words ? words[0].toUpperCase() + words.slice(1) : '';
}

// The manifest readers' names of a type, by the words for it.
const manifestTypes: [RegExp, string][] = [
  [/^(u|i)(8|16|32|64|size)$/, 'number'],
  [/^a string$/, 'text'],
  [/^a boolean$/, 'bool'],
  [/^a sequence$/, 'list'],
  [/^(a map|struct \w+)$/, 'map'],
];

// "version, line 1, column 1: expected a whole number", "line 3, column 5:
// {the host's problem}"; nothing without a place.
function manifestMistake(p: Params): string | undefined {
  if (typeof p.line !== 'number' || typeof p.problem !== 'string') return undefined;
  const type = typeof p.expected === 'string' ? manifestTypes.find(([re]) => re.test(p.expected as string))?.[1] : undefined;
  const message = type ? t(`dev.ws.expected.${type}`) : p.problem;
  const at = { key: p.key, line: p.line, column: p.column, message };
  if (p.key === undefined) return t(p.column === undefined ? 'dev.ws.problemLine' : 'dev.ws.problemAt', at);
  return t(p.column === undefined ? 'dev.ws.mistakeLine' : 'dev.ws.mistakeAt', at);
}

// A task title or stage; an unknown code reads as its humanised code with
// the main param, never as a raw key.
export function phrase(p: Phrase | undefined, kind: 'titles' | 'stages' = 'titles'): string {
  if (!p) return '';
  const text = render(current[kind]?.[p.code] ?? en[kind][p.code], p.params);
  if (text !== undefined) return text;
  const subject = p.params?.name ?? p.params?.world ?? p.params?.version;
  return subject !== undefined ? `${humanize(p.code)}: ${subject}` : humanize(p.code);
}

export function stagePhrase(p: Phrase | undefined): string {
  return phrase(p, 'stages');
}

// The words for a command error: the catalogue's text for its code with its
// params, else the back end's own message.
// The catalogue's words for an error with its params, as they stand (a
// placeholder without its param left in), or nothing without an entry.
export function errorPhrase(e: CommandError, what?: string): string | undefined {
  const params = e.code === 'network' ? { ...e.params, link: networkLink(e.detail), what } : e.params;
  return render(current.errors?.[e.code] ?? en.errors[e.code], params);
}

// An error in words: the catalogue's, else (also when a param its words
// name didn't come) the back end's message.
export function errorText(e: CommandError, what?: string): string {
  const words = errorPhrase(e, what);
  if (words !== undefined && !(e.message && /\{[a-zA-Z]+\}/.test(words))) return words;
  return e.message || words || humanize(e.code);
}

// What a network failure's detail (the transfer library's words) says of the
// connection: cut after it carried bytes, or nothing known (never reached,
// or not said). A server that stopped answering in time is a code of its
// own (`network_timed_out`), which the back end tells from those words.
export function networkLink(detail: string | undefined): 'cut' | undefined {
  if (detail && /partial file|bytes missing|failure when receiving data|connection reset|connection was reset|unexpected eof|transfer closed with/i.test(detail)) return 'cut';
  return undefined;
}

function crashPiece(key: string, params: Params): string {
  return render(current.crashes?.[key] ?? en.crashes[key], params) ?? '';
}

function modRefText(mod: ModRef): string {
  return mod.version !== undefined ? `${mod.name} ${mod.version}` : mod.name;
}

function modRangeText(range: ModRange): string {
  return range.op === 'written' ? range.any.join(' or ') : crashPiece(`range.${range.op}`, { version: range.version });
}

// The report's first problem, the count of the others and the suggestion,
// each as the words the modProblems entry puts together.
function modProblemParams(cause: ModProblemsCause): Params {
  const first = cause.first;
  const problem =
    first.code === 'breaks'
      ? crashPiece('modProblems.breaks', { mod: modRefText(first.mod), other: modRefText(first.other) })
      : crashPiece(first.found !== undefined ? 'modProblems.needsFound' : 'modProblems.needs', {
          mod: modRefText(first.mod),
          dependency: first.dependency,
          range: first.range ? ` ${modRangeText(first.range)}` : '',
          found: first.found,
        });
  const more = Number(cause.more ?? 0);
  const count = more > 0 ? crashPiece('modProblems.more', { more }) : '';
  const s = cause.suggestion;
  let suggestion = '';
  if (s?.code === 'install')
    suggestion = s.range
      ? crashPiece('modProblems.installRange', { mod: s.mod, range: modRangeText(s.range) })
      : crashPiece('modProblems.install', { mod: s.mod });
  else if (s?.code === 'replace')
    suggestion = crashPiece('modProblems.replace', { mod: modRefText(s.mod), range: modRangeText(s.range) });
  else if (s?.code === 'remove') suggestion = crashPiece('modProblems.remove', { mod: s.mod });
  return { problem, count, suggestion };
}

export function crashText(cause: CrashCause | undefined): string | undefined {
  if (!cause) return undefined;
  const params = Object.fromEntries(
    Object.entries(cause).filter(([, v]) => typeof v === 'string' || typeof v === 'number'),
  ) as Params;
  if (cause.code === 'modProblems' && typeof cause.first === 'object' && cause.first !== null)
    Object.assign(params, modProblemParams(cause as ModProblemsCause));
  return render(current.crashes?.[cause.code] ?? en.crashes[cause.code], params) ?? humanize(cause.code);
}

function whyPiece(key: string, params: Params): string {
  return render(current.whys?.[key] ?? en.whys[key], params) ?? '';
}

function loaderName(loader: LoaderKind | string): string {
  return keyText(`loader.${loader}`, String(loader));
}

// A clash names what `mod` would take of `other` in the needed form: "a
// version newer than 2.0" where the plain text would read oddly.
function neededText(p: VersionPredicate): string {
  return p.op === 'above' || p.op === 'below' ? whyPiece(`needed.${p.op}`, { version: p.version }) : modRangeText(p);
}

// The sentence for one reason, with its names, versions and loader in words;
// a `needsUnfit` ends with the sentence of its own reason. A code this page
// doesn't know reads as the humanised code with its mod.
export function whyText(why: Why): string {
  const w = why as Why & Record<string, unknown>;
  const mod = typeof w.mod === 'object' && w.mod !== null ? modRefText(w.mod as ModRef) : (w.mod as string | undefined);
  const other = typeof w.other === 'object' && w.other !== null ? modRefText(w.other as ModRef) : (w.other as string | undefined);
  const base: Params = {
    mod,
    other,
    dependency: w.dependency as string | undefined,
    minecraft: w.minecraft as string | undefined,
    loader: w.loader !== undefined ? loaderName(w.loader as string) : undefined,
  };
  switch (why.code) {
    case 'breaks':
    case 'conflicts': {
      const p = { ...base, verb: whyPiece(`verb.${why.code}`, {}) };
      if (why.needs)
        return why.module !== undefined
          ? whyPiece('clash.module', { ...p, module: why.module, needs: modRangeText(why.needs) })
          : whyPiece('clash.needs', { ...p, needs: neededText(why.needs) });
      return why.refused ? whyPiece('clash.refused', { ...p, refused: modRangeText(why.refused) }) : whyPiece('clash', p);
    }
    case 'needs':
      return whyPiece(why.found !== undefined ? 'needs.found' : 'needs', { ...base, range: why.range ? ` ${modRangeText(why.range)}` : '', found: why.found });
    case 'needsUnfit':
      return why.because ? whyPiece('needsUnfit.because', { ...base, because: whyText(why.because) }) : whyPiece('needsUnfit', base);
    case 'noVersion':
      return whyPiece(why.mod !== undefined ? 'noVersion.mod' : 'noVersion', base);
    case 'sameMod':
      return whyPiece('sameMod', { ...base, id: why.id });
    default: {
      const text = render(current.whys?.[why.code] ?? en.whys[why.code], base);
      if (text !== undefined) return text;
      return mod ? `${humanize(why.code)}: ${mod}` : humanize(why.code);
    }
  }
}

// A change a security notice names, such as a replaced library.
export function noticeChangeText(c: Phrase): string {
  const key = `change.${c.code}`;
  return hasKey('ui', key) ? t(key, c.params) : humanize(c.code);
}

// The page's own texts.
export function t(key: string, params?: Params): string {
  return render(current.ui?.[key] ?? en.ui[key], params) ?? humanize(key);
}
// The same, as the global that the components' markup calls (vite.config.ts).
(globalThis as { _t?: typeof t })._t = t;

// Adds page texts that ship in a screen's own chunk (the dev bench's), as
// that chunk loads: before any of its words are asked for.
export function addTexts(texts: Record<string, Entry>): void {
  Object.assign(en.ui, texts);
}

export function hasKey(kind: keyof Catalogue, code: string): boolean {
  return code in en[kind];
}

// The page's text for a key made as the page runs, or `fallback` where the
// catalogue has none.
export function keyText(key: string, fallback: string): string {
  return hasKey('ui', key) ? t(key) : fallback;
}

// How long ago a time was, in words: "5 min ago", "yesterday", "on 3/12/2026".
export function agoText(iso: string, now = Date.now()): string {
  const at = Date.parse(iso);
  if (!Number.isFinite(at)) return '';
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 60) return t('ago.now');
  if (s < 3600) return t('ago.minutes', { n: Math.floor(s / 60) });
  if (s < 86400) return t('ago.hours', { n: Math.floor(s / 3600) });
  const days = Math.floor(s / 86400);
  if (days === 1) return t('ago.yesterday');
  if (days < 30) return t('ago.days', { n: days });
  return t('ago.date', { date: new Date(at).toLocaleDateString() });
}

// An instance's play record: when it was last played and for how long in
// all, whichever of the two is known.
export function playedText(i: { lastPlayedAt?: string; playtimeSeconds: number }, duration: (s: number) => string): string {
  const parts: string[] = [];
  if (i.lastPlayedAt) parts.push(t('lastPlayed', { when: agoText(i.lastPlayedAt) }));
  if (i.playtimeSeconds > 0) parts.push(t('playtime', { time: duration(i.playtimeSeconds) }));
  return parts.length ? parts.join(' · ') : t('neverPlayed');
}
