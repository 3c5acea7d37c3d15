// Records as the back end sends them: keys and optionality follow the
// launcher's own JSON writers.

export interface CommandError {
  code: string;
  message: string;
  params?: Record<string, string | number>;
  detail?: string;
}

// A coded text: task titles and stages cross the bridge only as a code with
// params; the words come from the phrase catalogue.
export interface Phrase {
  code: string;
  params?: Record<string, string | number>;
}

export type LoaderKind = 'vanilla' | 'fabric' | 'quilt' | 'neoforge' | 'forge';
export type RunState = 'idle' | 'installing' | 'launching' | 'running' | 'stopping' | 'crashed';

export interface InstanceLoader {
  kind: LoaderKind;
  version?: string | null;
}

export interface Resolution {
  width: number;
  height: number;
}

export interface EnvVar {
  name: string;
  value: string;
}

export interface InstanceSettings {
  memoryMb?: number;
  javaPath?: string;
  jvmArgs?: string;
  resolution?: Resolution;
  fullscreen?: boolean;
  loadingScreen?: 'neutral' | 'varu';
  syncSettings?: boolean;
  preLaunchCommand?: string;
  wrapperCommand?: string;
  postExitCommand?: string;
  env?: EnvVar[];
  dedicatedGpu?: boolean;
  gamemode?: boolean;
  mangohud?: boolean;
  checkPackUpdates?: boolean;
}

export type InstanceSource =
  | { kind: 'modrinth'; projectId: string; versionId: string }
  | { kind: 'import'; launcher: string }
  | { kind: 'varu-optimized'; version: number }
  | { kind: string; [key: string]: unknown };

export interface InstanceSummary {
  id: string;
  name: string;
  gameVersion: string;
  loader: { kind: LoaderKind; version?: string };
  icon?: string;
  iconPath?: string;
  group?: string;
  source?: InstanceSource;
  createdAt: string;
  lastPlayedAt?: string;
  lastServer?: string;
  playtimeSeconds: number;
  installed: boolean;
  settings: InstanceSettings;
  state: RunState;
  gameDir: string;
}

export interface InstanceStateEvent {
  instanceId: string;
  state: RunState;
  pid?: number;
  startedAt?: string;
}

export type TaskState = 'running' | 'done' | 'failed' | 'cancelled';

export interface TaskProgress {
  done: number;
  total?: number;
  unit: 'items' | 'bytes';
}

export interface TaskRecord {
  id: string;
  kind: string;
  title: Phrase;
  stage?: Phrase;
  instanceId?: string;
  projectId?: string;
  state: TaskState;
  detail?: string;
  progress?: TaskProgress;
  error?: CommandError;
  startedAt?: string;
  // What the work passed over (a pack's files that would have landed
  // outside the instance's folder).
  skipped?: string[];
  // Files the work wrote where a link of the player's stood: the link is
  // gone and the work's file stands at its name.
  replacedLinks?: string[];
}

export interface LogLine {
  t: number;
  level?: 'debug' | 'info' | 'warn' | 'error' | 'fatal';
  thread?: string;
  text: string;
}

export interface GameLogEvent {
  instanceId: string;
  lines: LogLine[];
}

export type CrashFix = 'mods' | 'content' | 'memory' | 'java' | 'repair';

// Why a game crashed: its code, then the fields of that code.
export interface CrashCause {
  code: string;
  frame?: string; // nativeCrash
  needed?: number; // javaTooOld
  option?: string; // javaOption
  file?: string; // damagedModFile
  first?: ModProblem; // modProblems
  more?: number;
  suggestion?: ModSuggestion;
  line?: string; // missingDependency, incompatibleMods, wrongDependency
  mod?: string; // modFailed
  description?: string; // gameCrashed
}

// The mod loader's report inside a `modProblems` cause: the first problem,
// how many more there were, and the loader's suggestion.
export interface ModRef {
  name: string;
  version?: string;
}

// A version requirement: a comparison with one version, or the requirement's
// written forms, any one of which will do.
export type VersionPredicate =
  | { op: 'atLeast' | 'above' | 'atMost' | 'below' | 'exactly'; version: string }
  | { op: 'written'; any: string[] };
export type ModRange = VersionPredicate;

export type ModProblem =
  | { code: 'needs'; mod: ModRef; dependency: string; range?: ModRange; found?: string }
  | { code: 'breaks'; mod: ModRef; other: ModRef };

export type ModSuggestion =
  | { code: 'install'; mod: string; range?: ModRange }
  | { code: 'replace'; mod: ModRef; range: ModRange }
  | { code: 'remove'; mod: string };

export interface ModProblemsCause extends CrashCause {
  code: 'modProblems';
  first: ModProblem;
  more: number;
  suggestion?: ModSuggestion;
}

export interface GameExit {
  instanceId: string;
  code: number | null;
  crashed: boolean;
  crashReportPath?: string;
  crashCause?: CrashCause;
  crashFix?: CrashFix;
  crashSubject?: string;
  playedSeconds: number;
}

export type QuickPlay = { kind: 'singleplayer'; world: string } | { kind: 'multiplayer'; address: string };

export interface LaunchOptions {
  quickPlay?: QuickPlay | null;
  join?: { src?: string | null } | null;
  ignoreHealth?: boolean;
  accountId?: string | null;
}

// Why content can't go in, can't be turned on or doesn't load together: one
// of fifteen reasons, each with the names and versions that make it concrete.
// `breaks` and `conflicts` carry a clash: what `mod` would accept of `other`
// (`needs`, for one `module` of it) and what it refuses.
export type Why =
  | { code: 'breaks' | 'conflicts'; mod: ModRef; other: ModRef; needs?: VersionPredicate; module?: string; refused?: VersionPredicate }
  | { code: 'needs'; mod: ModRef; dependency: string; range?: VersionPredicate; found?: string }
  | { code: 'needsTurnedOff' | 'packDropped'; mod: ModRef; dependency: string }
  | { code: 'needsUnavailable'; mod: ModRef; dependency: string; minecraft: string; loader: LoaderKind }
  | { code: 'needsUnfit'; mod: ModRef; dependency: string; because?: Why }
  | { code: 'incompatible'; mod: ModRef; other: ModRef }
  | { code: 'duplicate'; mod: ModRef; other: string }
  | { code: 'sameMod'; mod: string; other: string; id: string }
  | { code: 'noVersion'; mod?: string; minecraft: string; loader: LoaderKind }
  | { code: 'noRelease'; minecraft: string; loader: LoaderKind }
  | { code: 'doesntFit' }
  | { code: 'noLoader'; minecraft: string }
  | { code: 'notMadeFor'; loader: LoaderKind };

export type WhyCode = Why['code'];

export interface LaunchRefused {
  instanceId: string;
  problems: Why[];
  quickPlay: QuickPlay | null;
}

export interface LaunchBlocked {
  instanceId: string;
  error: CommandError;
}

// What a start left undone that the player hears of (the game runs).
export interface LaunchNotice {
  instanceId: string;
  notice: CommandError;
}

export interface VersionListEntry {
  id: string;
  type: string;
  releaseTime: string;
}

// The launcher's own pack: its mods for a game version and whether a set covers it.
export interface PackOptimized {
  name: string;
  revision: number;
  supported: boolean;
  mods: { projectId: string; slug: string; title: string }[];
}

// What the last set-up or update of the launcher's pack did: how many of the
// set's mods went in, those left out with why, and the sentence saying it.
export interface PackOutcome {
  gameVersion: string;
  installed: number;
  total: number;
  leftOut: { title: string; why: Why }[];
  summary: Phrase;
}

export interface LoaderVersionInfo {
  version: string;
  stable: boolean;
  recommended?: boolean;
}

export interface CreateInstance {
  name: string;
  gameVersion: string;
  loader?: InstanceLoader;
  icon?: string | null;
  group?: string | null;
}

export interface InstanceLogFile {
  file: string;
  sizeBytes: number;
  modifiedAt: string;
}

export interface AccountInfo {
  id: string;
  uuid: string;
  kind: string;
  username: string;
  skinUrl?: string;
  capeUrl?: string;
  needsLogin: boolean;
}

export interface AccountsView {
  accounts: AccountInfo[];
  activeId: string | null;
}

export interface AppInfo {
  version: string;
  os: string;
  arch: string;
  dataDir: string;
  devMode: boolean;
  devBuild: boolean;
  apiEnv: string;
}

// The launcher's settings, every key as the launcher writes it (null where
// unset); the front end reads the keys it uses and sends back only the keys
// it changes.
export interface Settings {
  defaultMemoryMb?: number;
  javaOverrides?: Record<string, string>;
  concurrentDownloads?: number;
  keepLauncherOpen?: 'hide' | 'close' | 'stay';
  discordPresence?: boolean;
  discordShowServer?: boolean;
  discordShowSkin?: boolean;
  showSnapshots?: boolean;
  language?: string;
  defaultResolution?: Resolution | null;
  usageData?: boolean | null;
  showVaruGames?: boolean;
  mutedNews?: string[];
  devMode?: boolean;
  closeToTray?: boolean;
  boost?: boolean;
  varuLook?: boolean;
  fastStart?: boolean;
  theme?: 'system' | 'dark' | 'light';
  apiEnv?: 'production' | 'staging' | 'local';
  preLaunchCommand?: string | null;
  wrapperCommand?: string | null;
  postExitCommand?: string | null;
  env?: EnvVar[];
  dedicatedGpu?: boolean;
  gamemode?: boolean;
  mangohud?: boolean;
  cleanServerPacks?: boolean;
}

export interface DeviceCode {
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  message: string | null;
}

export interface SkinView {
  id: string;
  name: string;
  variant: 'classic' | 'slim';
  addedAt: string;
  dataUrl: string;
}

export interface Cape {
  id: string;
  alias: string;
  url: string;
  active: boolean;
}

export interface Wardrobe {
  skin: { url: string; variant: string } | null;
  capes: Cape[];
}

export interface WorldInfo {
  folder: string;
  name: string;
  lastPlayedAt?: string;
  gameMode?: string;
  iconPath?: string;
}

export interface WorldBackup {
  file: string;
  world: string;
  createdAt: string;
  sizeBytes: number;
}

export interface RestoreResult {
  folder: string;
  replaced?: WorldBackup;
}

export interface ScreenshotInfo {
  file: string;
  path: string;
  takenAt: string;
}

export interface StorageUsage {
  total: number;
  free: number | null;
  kinds: { kind: string; bytes: number; cleanable: number }[];
  instances: { id: string; bytes: number }[];
  ms: number;
}
// `storage_clean`'s answer: the files removed and their bytes.
export interface StorageCleaned {
  files: number;
  bytes: number;
}

export interface JavaListEntry {
  path: string;
  major: number;
  version: string;
  vendor?: string;
  arch: string;
  managed: boolean;
}

export interface SystemProbe {
  totalMemoryMb: number;
  freeMemoryMb: number;
  recommendedMemoryMb: number;
  cpuThreads: number;
  canChooseGpu: boolean;
  hasGamemode: boolean;
  hasMangohud: boolean;
}

// Content of an instance: the four folders and the records the content
// commands answer with.
export type ContentFolderKind = 'mod' | 'resourcepack' | 'shaderpack' | 'datapack';

// Why a mod file doesn't fit its instance.
export type ContentIssue =
  | { code: 'vanilla' }
  | { code: 'loader'; madeFor: LoaderKind[]; loader: LoaderKind }
  | { code: 'minecraft'; declared: string[]; gameVersion: string };

export interface ContentItem {
  file: string;
  kind: ContentFolderKind;
  enabled: boolean;
  name: string;
  version?: string;
  authors?: string[];
  description?: string;
  iconPath?: string;
  sizeBytes: number;
  sha1?: string;
  modrinth?: { projectId: string; versionId: string; slug?: string };
  // Null: the last check found nothing newer; absent: never checked.
  update?: { versionId: string; versionNumber: string } | null;
  issue?: ContentIssue;
}

export type SkipReason = 'unreadable' | 'folder' | 'not_content' | 'needs_loader' | 'modpack' | 'already_there';

export interface AddFilesResult {
  added: { file: string; kind: ContentFolderKind; replaced: boolean }[];
  skipped: { name: string; reason: SkipReason }[];
}

export interface ContentHealth {
  checked: boolean;
  ok: boolean;
  problems: Why[];
  warnings: Why[];
}

export type ChangeRequest =
  | { kind: 'install'; projectId: string; versionId?: string | null }
  | { kind: 'update'; files: string[] }
  | { kind: 'updateAll' }
  | { kind: 'enable'; file: string }
  | { kind: 'repair' };

export interface PlannedInstall {
  projectId: string;
  versionId: string;
  title: string;
  version: string;
  channel: string;
  from?: string;
  dependency: boolean;
}

export interface FileRef {
  file: string;
  title: string;
}

export type CheckOptionKind = 'asked' | 'version' | 'withOthers' | 'anyway' | 'turnOff' | 'turnOn' | 'repair';

export interface CheckOption {
  kind: CheckOptionKind;
  installs: PlannedInstall[];
  enable?: FileRef[];
  disable?: FileRef[];
}

export interface HeldBackUpdate {
  projectId: string;
  title: string;
  version: string;
  newer: string;
  why: Why;
}

export interface CheckAnswer {
  checked: boolean;
  ok: boolean;
  problems: Why[];
  options: CheckOption[];
  heldBack: HeldBackUpdate[];
  warnings: Why[];
}

export type NoticeKind = 'block' | 'warn' | 'library_override' | 'jvm_args';

export interface SecurityNotice {
  rule: string;
  kind: NoticeKind;
  message?: Record<string, string>;
  link?: string;
  mods?: string[];
  changes?: Phrase[];
}

export interface BoostOverlap {
  projectId: string;
  slug: string;
  title: string;
  features: string[];
}

// Modrinth, as the launcher presents it.
export type ProjectType = 'mod' | 'modpack' | 'resourcepack' | 'shader' | 'datapack';
export type SearchSort = 'relevance' | 'downloads' | 'follows' | 'newest' | 'updated';

export interface SearchQuery {
  query?: string;
  projectType: ProjectType;
  gameVersion?: string;
  loader?: LoaderKind;
  categories?: string[];
  environment?: 'client' | 'server';
  openSource?: boolean;
  sort?: SearchSort;
  offset?: number;
  limit?: number;
}

export interface SearchHitView {
  id: string;
  slug: string;
  projectType: ProjectType;
  title: string;
  description: string;
  author: string;
  iconUrl?: string;
  featuredImageUrl?: string;
  color?: number;
  downloads: number;
  follows: number;
  categories: string[];
  gameVersions: string[];
  loaders: string[];
  dateModified: string;
}

export interface SearchPage {
  hits: SearchHitView[];
  total: number;
  offset: number;
  limit: number;
}

export type SideSupport = 'required' | 'optional' | 'unsupported' | 'unknown';

export interface GalleryImage {
  url: string;
  title?: string;
  featured: boolean;
  description?: string;
  rawUrl?: string;
}

export interface ProjectView {
  id: string;
  slug: string;
  projectType: ProjectType;
  title: string;
  description: string;
  body: string;
  iconUrl?: string;
  gallery: GalleryImage[];
  categories: string[];
  loaders: string[];
  gameVersions: string[];
  downloads: number;
  follows: number;
  license?: string;
  licenseName?: string;
  licenseUrl?: string;
  links: { source?: string; issues?: string; wiki?: string; discord?: string };
  clientSide: SideSupport;
  serverSide: SideSupport;
  published: string;
  updated: string;
  author?: string;
  authorUrl?: string;
  donationUrls?: { platform: string; url: string }[];
}

export interface VersionView {
  id: string;
  projectId: string;
  name: string;
  versionNumber: string;
  type: 'release' | 'beta' | 'alpha';
  gameVersions: string[];
  loaders: string[];
  datePublished: string;
  downloads: number;
  files: { filename: string; url: string; size: number; primary: boolean; sha1: string }[];
  dependencies: { projectId?: string; versionId?: string; kind: 'required' | 'optional' | 'incompatible' | 'embedded' }[];
  changelog?: string;
}

// Moving an instance to another game version or loader.
export interface RetargetTarget {
  instanceId: string;
  gameVersion: string;
  loader: LoaderKind;
  loaderVersion?: string | null;
}

export interface TurnedOffFile {
  file: string;
  title: string;
  why: Why;
}

export interface RetargetPlan {
  gameVersion: string;
  loader: LoaderKind;
  loaderVersion: string | null;
  changes: PlannedInstall[];
  kept: string[];
  turnedOff: TurnedOffFile[];
  unchecked: FileRef[];
  leftOff: number;
  turnedOn?: FileRef[];
  pack: boolean;
  leavesPack?: boolean;
}

// What an undo of the last version change would go back to.
export interface RetargetKept {
  gameVersion: string;
  loader: LoaderKind;
  loaderVersion?: string;
  optimized?: number;
  changedAt: string;
}

// Saved servers, their pings and play time.
export interface LauncherServer {
  name: string;
  address: string;
  instanceId?: string;
  addedAt: string;
  lastJoinedAt?: string;
}

export interface NewServer {
  name: string;
  address: string;
  instanceId?: string | null;
}

export interface ServerPatch {
  name?: string;
  address?: string;
  instanceId?: string | null;
}

export interface MotdRun {
  text: string;
  color?: string;
  bold?: boolean;
  italic?: boolean;
  underlined?: boolean;
  strikethrough?: boolean;
  obfuscated?: boolean;
}

export interface PingResult {
  address: string;
  online: boolean;
  players?: { online: number; max: number; sample?: string[] };
  version?: { name: string; protocol: number };
  versionRange?: string;
  motd?: MotdRun[];
  faviconDataUrl?: string;
  latencyMs?: number;
  error?: string;
  errorCode?: string;
}

// A server in an instance's own list.
export interface InstanceServer {
  name: string;
  address: string;
  iconDataUrl?: string;
}

export interface CompatResult {
  address: string;
  online: boolean;
  compatible: string[];
  // The version a new instance for the server would be made for.
  gameVersion?: string;
  optimizedVersion?: string;
}

export interface ServerTimeEntry {
  key: string;
  seconds: number;
  sessions: number;
  firstPlayedAt: string;
  lastPlayedAt: string;
  playingSince?: string;
}

// Feedback reports and polls.
export interface FeedbackDraft {
  kind: 'bug' | 'idea';
  text: string;
  instanceId?: string | null;
  launcherLog?: boolean;
  instanceLog?: boolean;
  instanceInfo?: boolean;
}
// `feedback_send`'s answer: the id the service gave the report.
export interface FeedbackSent {
  id: string;
}

export interface Poll {
  id: string;
  key: string;
  title: string;
  description?: string;
  status: 'open' | 'closed';
  voted: boolean;
}

// One message of a test client's live view ("dev_client_frame"): a frame
// (base64 of an 8-byte big-endian time in Unix milliseconds, then the
// picture) or the view's end.
export type ClientFrameEvent =
  | { channel: number; frame: string }
  | { channel: number; end: { ended: 'closed' | 'error' | 'abandoned'; message: string | null } };

// An instance made by a command together with the task that fills it.
export interface InstanceAndTask {
  instance: InstanceSummary;
  task: TaskRecord;
}

// Modpacks: one version of a pack, before or after an update.
export interface PackVersion {
  versionId?: string;
  versionNumber: string;
  gameVersion: string;
  loader: LoaderKind;
  loaderVersion?: string;
}

// What an update did, or in a plan would do, to the pack's files.
export interface UpdateReport {
  added: string[];
  updated: { from: string; to: string }[];
  removed: string[];
  configs: number;
  kept: string[];
  replaced: string[];
  skipped: string[];
  // The player's links at the names of the pack's files: the update puts
  // the pack's file there in the link's place.
  replacedLinks?: ReplacedLink[];
}

export interface ModpackBackupInfo {
  createdAt: string;
  from: PackVersion;
  to: PackVersion;
  sizeBytes: number;
  report: UpdateReport;
}

export interface ModpackStatus {
  linked: boolean;
  projectId?: string;
  versionId?: string;
  name: string;
  versionNumber: string;
  updatable: boolean;
  backup?: ModpackBackupInfo;
}

export interface ModpackVersions {
  versions: VersionView[];
  update?: string;
}

// A content file that wouldn't fit after an update, with why.
export interface FileProblem {
  file: string;
  title: string;
  problems: Why[];
}

export interface UpdatePlan {
  from: PackVersion;
  to: PackVersion;
  older: boolean;
  changes: UpdateReport;
  // Files the player changed that the new version changes too.
  conflicts: string[];
  clashes: FileProblem[];
  ownFiles: number;
  downloadBytes: number;
  restoreBytes: number;
}

export interface ReplacedLink {
  path: string;
  // Where the link led, as it was written.
  to: string;
}

// What the player chose for an update: the conflicting files where the
// pack's copy wins, and whether pack files the player deleted come back.
export interface UpdateChoices {
  restoreRemoved: boolean;
  takePack: string[];
}

// A followed modpack with a newer version.
export interface PackUpdate {
  instanceId: string;
  installedVersionId: string;
  versionId: string;
  versionNumber: string;
}

export interface PackUpdates {
  updates: PackUpdate[];
  checkedAt?: string;
}

// Exporting an instance as a .mrpack.
export interface ExportParts {
  mods: boolean;
  resourcePacks: boolean;
  shaderPacks: boolean;
  config: boolean;
  options: boolean;
  servers: boolean;
  worlds: boolean;
}

export interface ExportSpec {
  name: string;
  version: string;
  summary?: string | null;
  parts: ExportParts;
}

// A link the export passed over: it leads out of the instance's game folder.
export interface LeftOutLink {
  path: string;
  kind: 'folder' | 'file';
}

export interface ExportResult {
  path: string;
  linked: number;
  included: number;
  sizeBytes: number;
  offline: boolean;
  // Left out when nothing was.
  leftOut?: LeftOutLink[];
}

// Other launchers' instances found for import.
export type ImportStatus = 'ready' | 'already_imported';

export interface ImportInstanceView {
  key: string;
  name: string;
  gameVersion: string;
  loader: InstanceLoader;
  path: string;
  modsCount?: number;
  lastPlayedAt?: string;
  status: ImportStatus;
  importedAs?: string;
  iconPath?: string;
  sizeBytes?: number;
}

export interface ImportSourceView {
  kind: string;
  name: string;
  path: string;
  instances: ImportInstanceView[];
  // The instances left out because their files couldn't be read.
  unreadable?: { name: string; path: string; reason: string }[];
}

// The link an instance was made from, as its record keeps it: the version
// installed, the server it named and when.
export interface ShareReceived {
  code: string;
  version: number;
  server?: { address: string; name?: string };
  at: string;
}

// An instance made from a share link, or shared from here.
export interface ShareState {
  sent?: ShareSent;
  received?: ShareReceived;
  // Other instances made from the link this one sent.
  heldElsewhere?: string[];
}

// What a player picks to go with a link: config files, a server to join,
// the name shown as the sharer.
export interface ShareOptions {
  files: string[];
  server?: { address: string; name?: string } | null;
  sharedBy?: string | null;
}

// The link this computer made for an instance.
export interface ShareSent {
  code: string;
  url: string;
  version: number;
  digest: string;
  options: ShareOptions;
  createdAt: string;
  updatedAt: string;
}

// A config file a link may carry; a refused one can't go in.
export interface ShareConfigFile {
  path: string;
  size: number;
  refused?: 'too_large' | 'not_text';
}

export type SpecKind = 'mod' | 'resourcepack' | 'shader' | 'datapack';

// What a link's recipe holds, without its file contents and Modrinth ids.
export interface SpecSummary {
  name: string;
  icon?: string;
  minecraft: string;
  loader: { kind: LoaderKind; version?: string };
  counts: { mods: number; resourcePacks: number; shaders: number; datapacks: number };
  missing: { kind: SpecKind; fileName: string; name: string }[];
  files: string[];
  server?: { address: string; name?: string };
  sharedBy?: string;
}

export interface ShareDraft {
  digest: string;
  summary: SpecSummary;
  sizeBytes: number;
}

export interface SpecItem {
  kind: SpecKind;
  name: string;
  enabled: boolean;
}

// An opened link: its recipe's summary, what can be downloaded and what
// can't, and the instance already made from it.
export interface OpenedShare {
  code: string;
  url: string;
  version: number;
  summary: SpecSummary;
  items: SpecItem[];
  unavailable: SpecItem[];
  existing?: string;
}

// A mod of a link with the reasons it doesn't load with the others.
export interface FileProblem {
  file: string;
  title: string;
  problems: Why[];
}

export interface ShareNewer {
  code: string;
  version: number;
  installedVersion: number;
}

// The online account as the launcher holds it (the answer of most account
// commands and the payload of `varu_account_changed`).
export interface DiscordUser {
  id: string;
  username: string;
  globalName?: string;
  avatarUrl?: string;
}
export interface VaruAccountInfo {
  id: string;
  email?: string;
  createdAt: string;
  apiBanned: boolean;
  notifyClaims: boolean;
  mainPlayerUuid?: string;
  discord?: DiscordUser;
}
export interface LinkedPlayer {
  uuid: string;
  username: string;
  linkedAt: string;
}
export interface ClaimedAway {
  uuid: string;
  username: string;
  claimedAt: string;
}
export interface VaruProfile {
  account: VaruAccountInfo;
  players: LinkedPlayer[];
  claimedAway: ClaimedAway[];
}
export interface VaruAccountState {
  available: boolean;
  apiDown: boolean;
  signedIn: boolean;
  recovery: boolean;
  profile: VaruProfile | null;
}
export interface Linked {
  uuid: string;
  username: string;
  linkedAt: string;
  claimed: boolean;
}
// Asking for an e-mailed code: sent, or asked too often (wait `retryAfter`
// seconds).
export type CodeSent = { result: 'sent'; sentTo?: string } | { result: 'wait'; retryAfter: number };
export type WrongCode = { result: 'wrong_code'; triesLeft?: number };
export type DeleteOutcome = { result: 'deleted'; state: VaruAccountState } | WrongCode;
export type RecoveryOutcome = { result: 'signed_in'; state: VaruAccountState } | WrongCode;
export interface ApiKey {
  id: string;
  name: string;
  prefix: string;
  createdAt: string;
  lastUsedAt?: string;
}
// A new key with its full secret: shown once, never kept.
export interface NewApiKey extends ApiKey {
  key: string;
}

// The maker's catalogue: games, news and store.
export interface GameFeature {
  title: string;
  text: string;
  imageUrl?: string;
}
export interface GameMode {
  name: string;
  text: string;
  address?: string;
}
export interface VaruGame {
  id: string;
  name: string;
  tagline: string;
  address: string;
  accent: string;
  artUrl?: string;
  logoUrl?: string;
  iconUrl?: string;
  websiteUrl?: string;
  tags: string[];
  gameVersion: string;
  comingSoon?: boolean;
  description?: string;
  features?: GameFeature[];
  modes?: GameMode[];
  latestUpdateAt?: string;
  newUntil?: string;
}
export interface NewsItem {
  id: string;
  category: 'varu' | 'launcher' | 'minecraft' | 'game' | null;
  gameId?: string;
  kind: 'news' | 'changelog';
  version?: string;
  title: string;
  summary: string;
  body?: string;
  imageUrl?: string;
  url?: string;
  pinned?: boolean;
  publishedAt: string;
  updatedAt?: string;
}
export interface StoreItem {
  id: string;
  title: string;
  subtitle: string;
  imageUrl?: string;
  priceLabel: string;
  kind: 'varuns' | 'subscription' | 'game' | 'cosmetic' | 'other';
  gameId?: string;
  url: string;
  order: number;
}
// When each catalogue game was last joined, by game id.
export type JoinedMap = Record<string, string>;

// The launcher's own update.
export type UpdateState = 'disabled' | 'idle' | 'checking' | 'upToDate' | 'downloading' | 'ready' | 'failed';
export interface UpdateStatus {
  state: UpdateState;
  current: string;
  reason?: string;
  version?: string;
  notes?: string;
  date?: string;
  progress?: number;
  checkedAt?: string;
  error?: CommandError;
}
// `tray_status`'s answer: whether a tray host shows the icon, so the
// window can hide into the tray.
export interface TrayStatus {
  shown: boolean;
}
// A watched instance's mods or screenshots folder changed ("mods_changed",
// "screenshots_changed").
export interface InstanceFolderChanged {
  instanceId: string;
}
// A newly taken security rules document ("security_rules_changed").
export interface SecurityRulesChanged {
  sequence: number;
}
// Files dropped on the window ("file_drop"): their local paths and the
// drop's point in the page's CSS pixels.
export interface FileDrop {
  paths: string[];
  x: number;
  y: number;
}
// A close of the window, or a quit, that waits while the page holds an edit
// that isn't saved ("close_asked"): the page answers `window_close_answer`.
export interface CloseAsked {
  quit: boolean;
}
// A `varu://` link the launcher received ("deep_link") and what it asks for.
export type LinkAction =
  | { kind: 'join'; address: string; ref?: string; id?: string }
  | { kind: 'play'; game: string; party?: string; ref?: string }
  | { kind: 'share'; code: string }
  | { kind: 'install_modpack'; projectId: string; versionId?: string }
  | { kind: 'unknown' };
export interface DeepLink {
  url: string;
  action: LinkAction;
}
// The `varu` command-line tool.
export interface CliStatus {
  supported: boolean;
  path: string;
  installed?: string;
  current: string;
  bundled?: string;
}

// The dev host's records as its writers write them; tests/records holds
// these types to samples of the writers' output. `DevRecord` is left for the
// answers that have no sample yet and for what the page sends.
export type DevRecord = Record<string, unknown>;
export type DevServerKind = 'paper' | 'velocity' | 'vanilla' | 'fabric';
export type DevServerState = 'stopped' | 'starting' | 'running' | 'stopping' | 'crashed' | 'unreachable';
export interface DevPorts {
  game: number;
  rcon?: number;
  steward?: number;
}
// A server's pre-start or rebuild action while it runs.
export interface PreparingNote {
  step: 'setup' | 'rebuild';
  since: number;
  runId: string;
  lastMs?: number;
}
export interface NetworkLink {
  id: string;
  role: 'proxy' | 'backend';
  name: string;
}
// A dev server's status record (`ServerInfo`).
export interface DevServerInfo {
  id: string;
  name: string;
  kind: DevServerKind;
  version: string;
  build?: string;
  template?: 'plugin_playground' | 'network' | 'empty';
  location: 'managed' | 'folder' | 'external';
  dir?: string;
  address: string;
  ports: DevPorts;
  state: DevServerState;
  pid?: number;
  startedAt?: string;
  startupMs?: number;
  lastStartupMs?: number;
  preparing?: PreparingNote;
  attached: boolean;
  steward: boolean;
  memoryMb: number;
  javaMajor?: number;
  projects: ProjectStatus[];
  network?: NetworkLink;
  stats?: ServerStats;
  exceptions: number;
  workspace?: string;
  group?: string;
  // Present (true) only for a server that runs outside the host.
  outside?: boolean;
  snapshots: boolean;
  // What the last start had to say beside its answer, until the next start;
  // present only when there is some.
  warnings?: string[];
}
// `dev_server_use_folder`: the folder at a server's place, who owns and
// can write it, and whether it is (now) the server's folder.
export interface DevFolderUse {
  folder: string;
  leadsTo?: string;
  owner: string;
  ownerIsYou: boolean;
  mode: number;
  groupWrites?: string;
  everyoneWrites: boolean;
  sticky: boolean;
  kept: boolean;
  taken: boolean;
  // The very folder looked at: the confirm gives it back, and is refused if
  // another folder stands there by then.
  identity: string;
  message: string;
}
// The dev host's discovery record (`dev_host_info`); no `token` when it has none.
export interface DevHostInfo {
  url: string;
  token?: string;
  pid: number;
  protocol: number;
  version: string;
  startedAt: string;
  exe: string;
}
// The dev settings (`dev.json`): every key always, absent values as null.
export interface DevSettings {
  stewardServerJar: string | null;
  stewardClientJar: string | null;
  stewardClientDir: string | null;
  stewardRepo: string;
  eulaAcceptedAt: string | null;
  portBase: number;
  memoryFloorMb: number;
  mcpPort: number | null;
  leanClientMb: number;
  workspaces: string[];
  mcpToken: string | null;
  clientIdleMinutes: number;
  workspaceSettings: Record<string, Record<string, string>>;
  workspaceManifests: Record<string, string>;
}
// What to start again after a restart of the machine or of the host.
export interface ResumeInfo {
  reboot: boolean;
  running: string[];
  savedAt?: string;
  servers: string[];
}
// `dev_server_stop`'s answer: how the server stopped.
export interface StopOutcome {
  serverId: string;
  alreadyStopped: boolean;
  stopMs: number;
  via: '' | 'stdin' | 'rcon' | 'signal' | 'kill';
  // Present (true) only when the process had to be killed.
  killed?: boolean;
}
// A group of like exceptions of one server run.
export interface ExceptionGroup {
  key: string;
  title: string;
  exception?: string;
  frame?: string;
  plugin?: string;
  count: number;
  firstSeq: number;
  lastSeq: number;
  lastT: number;
  sample: string[];
  fresh?: boolean;
}
export interface PluginTiming {
  plugin: string;
  ms: number;
}
// One run of a dev server; false flags and an empty `slowest` are left out.
export interface ServerRunSummary {
  number: number;
  startSeq: number;
  endSeq?: number;
  startedAt: number;
  readyMs?: number;
  endedAt?: number;
  end?: 'stopped' | 'restarted' | 'crashed';
  exitCode?: number;
  adopted?: boolean;
  truncated?: boolean;
  slowest?: PluginTiming[];
  exceptions: number;
}
// A dev server's world snapshot.
export interface DevSnapshot {
  name: string;
  createdAt: string;
  sizeBytes: number;
  worlds: string[];
  pluginData: boolean;
  whileRunning: boolean;
}
// `dev_resume`'s answer per server, in the order asked.
export interface ServerOutcome {
  error?: CommandError;
  ok: boolean;
  server?: DevServerInfo;
  serverId: string;
}
// `dev_server_create`'s answer: the servers made, in order, their notes in
// the host's words, and each plugin (or Steward) that couldn't be installed
// with why.
export interface CreateAnswer {
  ms: number;
  notInstalled: { name: string; error: CommandError }[];
  servers: DevServerInfo[];
  warnings: string[];
}
// A file the coding-agent set-up left as it was though it differs from
// what the set-up writes: `.mcp.json` with its own varu-dev entry (the
// command it runs), a skill file of other text, or AGENTS.md's section.
export interface AgentFileKept {
  command?: string;
  file: string;
  // A link out of the folder: where it leads (`leads_nowhere`: to nothing).
  leadsTo?: string;
  why: 'own_entry' | 'differs' | 'section_differs' | 'leads_out' | 'leads_nowhere' | 'replace_outside' | (string & {});
}
// A file the set-up refused: it leads to a file or link of another user.
export interface AgentFileRefused {
  file: string;
  leadsTo?: string;
  owner: string;
}
// `dev_agent_setup`'s report: the folder, the command agents run, the
// set-up's lines, the files written and those left (`force` replaces them).
export interface AgentSetupReport {
  command: string;
  dir: string;
  kept: AgentFileKept[];
  lines: string[];
  refused?: AgentFileRefused[];
  written: string[];
}
// `dev_clean`'s report: per kind what went (or would, on a dry run).
export interface CleanupReport {
  dryRun: boolean;
  kinds: { kind: 'server_logs' | 'crash_reports' | 'clients' | 'client_logs' | 'client_downloads'; items: number; bytes: number }[];
  bytes: number;
  cache: { items: number; bytes: number };
  errors: string[];
  ms: number;
}
// The machine's memory and CPU as the bench budgets them (`dev_status`).
export interface MachineBudget {
  totalMemoryMb: number;
  availableMemoryMb: number;
  memoryFloorMb: number;
  spareMemoryMb: number;
  cpuPercent: number;
  cpuThreads: number;
}
// `dev_status`: the bench at a glance. The host puts it together from
// records that tests/records samples one by one; no `mcp` while no endpoint runs.
export interface DevStatus {
  machine: MachineBudget;
  servers: DevServerInfo[];
  clients: ClientInfo[];
  workspaces: WorkspaceSummary[];
  mcp?: McpInfo;
  resume: ResumeInfo;
  shares: ShareStatus[];
}
// `dev_server_console`'s answer: the reply lines a command collected.
export interface ConsoleAnswer {
  lines: string[];
  matched: boolean;
  timedOut: boolean;
  elapsedMs: number;
  via: 'stdin' | 'steward' | 'rcon';
}
// `dev_server_files`'s answer: a listing, a read or a write.
export interface FileEntry {
  name: string;
  dir: boolean;
  size: number;
  modified: number;
  // For a link: inside (dir and size are its target's), out of the folder, or to nothing.
  link?: 'inside' | 'out' | 'nowhere';
}
export interface FilesResult {
  path: string;
  entries?: FileEntry[];
  content?: string;
  size?: number;
  truncated: boolean;
}
// `dev_server_logs`'s answer: the lines asked, with their run's exceptions.
export interface HiddenLines {
  lines: number;
  errors: number;
  warnings: number;
  rules: { rule: string; lines: number }[];
}
export interface ServerLogAnswer {
  source: 'console' | 'file' | 'steward';
  lines: ConsoleLine[];
  text?: string;
  exceptions: ExceptionGroup[];
  nextSeq?: number;
  run?: ServerRunSummary;
  runs?: ServerRunSummary[];
  hidden?: HiddenLines;
}
export interface RestoreOutcome {
  snapshot: DevSnapshot;
  restarted: boolean;
  ms: number;
}
// One styled run of a console line: a game text run without obfuscation.
export type TextSegment = Omit<MotdRun, 'obfuscated'>;
export interface ConsoleLine {
  seq: number;
  t: number;
  level?: 'debug' | 'info' | 'warn' | 'error' | 'fatal';
  text: string;
  segments?: TextSegment[];
  err?: boolean;
}
export interface DevLogEvent {
  serverId: string;
  lines: ConsoleLine[];
}
export interface DevServerStateEvent {
  serverId: string;
  state: DevServerState;
  pid?: number;
  startupMs?: number;
  exitCode?: number;
  run?: number;
}
// A dev server's newest statistics sample ("dev_stats").
export interface DevStatsEvent {
  serverId: string;
  sample: ServerStats;
}
// A dev server's exception group, new or seen again ("dev_exception").
export interface DevExceptionEvent {
  serverId: string;
  group: ExceptionGroup;
}
// What adopting a folder would take from it (the host's look before the adopt).
export interface DevFolderScan {
  gamePort: number;
  jar?: string;
  kind: DevServerKind;
  rconPort?: number;
  stewardPort?: number;
  version?: string;
}
// `dev_server_runs_clear`: how many kept runs went.
export interface DevRunsCleared {
  cleared: number;
}
// `dev_action_cancel`: the run that was told to stop.
export interface DevActionCancelled {
  runId: string;
  cancelled: boolean;
}

// Workspaces, their actions, profiles, settings, deploys and shares, as the
// dev host writes them (keys in byte order).
export interface ActionInfo {
  description?: string;
  name: string;
  params: string[];
  perServer: boolean;
  run: string;
  stopped: boolean;
}
export interface ParamInfo {
  description?: string;
  dynamic: boolean;
  name: string;
  values: string[];
}
export interface ProfileInfo {
  description?: string;
  name: string;
  servers: string[];
}
export interface WorkspaceSummary {
  actions: ActionInfo[];
  clientMods: number;
  envFiles: string[];
  error?: string;
  // The failure's params: the place of a manifest's mistake (key, line,
  // column, problem, expected).
  errorParams?: Record<string, string | number>;
  groups: string[];
  id: string;
  kept: boolean;
  logHide: string[];
  name: string;
  params: ParamInfo[];
  profiles: ProfileInfo[];
  rebuild?: string;
  root: string;
  servers: string[];
  settings: number;
  setup?: string;
  shareRelay?: string;
}
export interface ProposedServer {
  evidence: string[];
  flavor: string;
  id: string;
  jar?: string;
  java?: number;
  kind: string;
  memoryMb: number;
  path: string;
  port?: number;
  ready: string;
  start: string[];
  stop: string;
  version?: string;
}
export interface WorkspaceProposal {
  id: string;
  manifest: string;
  name: string;
  root: string;
  servers: ProposedServer[];
  warnings: string[];
  writable: boolean;
}
export interface WorkspaceAdded {
  proposal?: WorkspaceProposal;
  workspace?: WorkspaceSummary;
}
export interface CheckProblem {
  column?: number;
  line: number;
  message: string;
  path?: string;
}
export interface CheckResult {
  ok: boolean;
  problems: CheckProblem[];
  servers: string[];
  warnings: CheckProblem[];
}
export interface ActionResult {
  action: string;
  argv: string[];
  // A run of the built-in deploy action: the deploy's own record, without
  // its lines (the output has them).
  deploy?: WorkspaceDeployRecord;
  exitCode?: number;
  lines: number;
  ms: number;
  ok: boolean;
  output: string[];
  timedOut: boolean;
  // Stopped by a cancel of its run (present only then).
  cancelled?: boolean;
  workspace: string;
}
// One jar a workspace deploy put in place (or would, in a dry run).
export interface PluginRename {
  from: string;
  plugin: string;
  to: string;
}
// What one server did after a workspace deploy.
export interface ServerStep {
  reason?: string;
  server: string;
  step: string;
}
// A launcher instance a workspace deploy put a client-side jar into.
export interface ClientDeploy {
  instance: string;
  jar: string;
  relaunched: boolean;
  running: boolean;
}
export interface WorkspaceDeployRecord {
  client?: ClientDeploy;
  clients: ClientDeploy[];
  dryRun: boolean;
  error?: string;
  ms: number;
  ok: boolean;
  pluginErrors: boolean;
  project: string;
  replaced: PluginRename[];
  servers: ServerStep[];
  workspace: string;
}
export interface ProfileStep {
  error?: CommandError;
  outcome: string;
  server?: DevServerInfo;
  serverId: string;
}
export interface ProfileRunResult {
  ok: boolean;
  profile: string;
  steps: ProfileStep[];
  workspace: string;
}
export type SettingType = 'bool' | 'string' | 'number' | 'enum';
export interface SettingEntry {
  affects?: string[];
  applies: 'none' | 'start' | 'setup';
  default?: string;
  description?: string;
  key: string;
  label: string;
  pending: boolean;
  secret: boolean;
  set: boolean;
  source: string;
  type: SettingType;
  value?: string;
  values?: string[];
}
export interface SettingsView {
  file?: string;
  pending: string[];
  settings: SettingEntry[];
  store: 'launcher' | 'env';
  workspace: string;
}
export interface SettingsPlan {
  keys: string[];
  later: string[];
  restart: string[];
  setup: string[];
  setupAction?: string;
  workspace: string;
}
export interface SettingsApplyStep {
  error?: string;
  ms: number;
  ok: boolean;
  server: string;
  step: string;
}
export interface SettingsApplyResult {
  ok: boolean;
  plan: SettingsPlan;
  steps: SettingsApplyStep[];
}
export interface SettingsSetResult {
  changed: string[];
  plan: SettingsPlan;
  report?: SettingsApplyResult;
  view: SettingsView;
}
export type DeployOutcome = 'reloaded' | 'restarted' | 'copied' | 'restart_needed' | 'build_failed';
// A linked project's last deploy, as its server keeps it.
export interface DeploySummary {
  at: string;
  jar?: string | null;
  ms: number;
  outcome: DeployOutcome;
  problems: number;
}
// A project folder linked to a launcher-made dev server.
export interface Project {
  buildCommand?: string;
  id: string;
  jarGlob: string;
  lastDeploy?: DeploySummary;
  name: string;
  path: string;
  watch: boolean;
}
// How the running watch of a project with a build command follows its
// folder: `mode` 'events' (the system reports each change) or 'look' (past
// the system's watch limit, the source folders and build files are watched
// first and the folders left without a watch are looked over from time to
// time; `lateMs` is how late a change there may be found); `settling` while
// changes keep coming and the deploy waits for them to settle (it goes
// ahead after a bound).
export interface ProjectWatchState {
  mode: 'events' | 'look';
  settling: boolean;
  lateMs?: number;
}
// A linked project in its server's status: the record, and its watch's state
// while a watch of a project that builds runs.
export interface ProjectStatus extends Project {
  watchState?: ProjectWatchState;
}
export interface BuildStep {
  exitCode?: number;
  ms: number;
  ok: boolean;
  outputTail: string[];
}
// One linked project's deploy into its server (`dev_deploy`'s answer and event).
export interface DeployResult {
  at: string;
  build?: BuildStep;
  exceptions: ExceptionGroup[];
  jar?: string;
  ms: number;
  note?: string;
  outcome: DeployOutcome;
  plugin?: { descriptor: 'bukkit' | 'paper' | 'velocity' | 'fabric'; main?: string; name: string; version?: string };
  problems: string[];
  projectId: string;
  reloadOutput?: string;
  replaced?: string;
  serverId: string;
  trigger: string;
}
export interface ModChange {
  change: 'added' | 'replaced' | 'kept';
  entry: string;
  files: string[];
  removed: string[];
}
export interface ModsInstallResult {
  dryRun: boolean;
  instance: string;
  lines: string[];
  minecraft: string;
  mods: ModChange[];
  running: boolean;
  workspace: string;
}
export type DevShareState = 'connecting' | 'ready' | 'reconnecting' | 'failed' | 'off';
export interface ShareLinkStatus {
  address?: string;
  label: string;
  prefix: string;
}
export interface ShareStatus {
  address?: string;
  code?: string;
  error?: string;
  guests: number;
  links: ShareLinkStatus[];
  players: number;
  relay: string;
  startedAt?: string;
  state: DevShareState;
  stateFile?: string;
  workspace: string;
}
// "dev_action": a run's start, its output in batches, and its end.
export interface DevActionEvent {
  action: string;
  lines?: string[];
  phase: 'start' | 'output' | 'end';
  // A linked project's deploy run: which, and what started it.
  projectId?: string;
  result?: ActionResult;
  runId: string;
  serverId?: string;
  trigger?: 'manual' | 'watch';
  // A deploy run waiting for its server's deploy turn: whose turn it is
  // (empty texts when the host doesn't know yet).
  waitsFor?: DeployTurnHolder;
  workspace: string;
}

export interface DeployTurnHolder {
  projectId: string;
  runId: string;
  trigger: string;
}

// Test clients, bot tests and the bench MCP (dev mode). The host's answers
// carry their keys in byte order; events carry the same records.
export interface McpInfo {
  claudeCommand: string;
  cli: string;
  file: string;
  // The port asked for, when another program held it and the endpoint moved.
  movedFrom?: number;
  port: number;
  stdioCommand: string;
  token: string;
  url: string;
}
// One MCP target: a dev server, a test client or a running game.
export interface TargetInfo {
  error?: string;
  found?: string;
  id: string;
  kind: string;
  name: string;
  origin?: string;
  pid?: number;
  state?: string;
  tools?: number;
  url?: string;
  version?: string;
}
// "dev_mcp_call": one tool call of the bench MCP.
export interface McpCallEvent {
  ms: number;
  ok: boolean;
  serverId?: string;
  t: number;
  tool: string;
}
export type ClientState = 'launching' | 'menu' | 'joining' | 'in_game' | 'disconnected' | 'stopping' | 'stopped' | 'crashed';
export const CLIENT_STATES: ClientState[] = ['launching', 'menu', 'joining', 'in_game', 'disconnected', 'stopping', 'stopped', 'crashed'];
export type Sandbox = 'systemd' | 'nice' | 'none';
// One figures sample of a server or a test client; every figure but `t` is
// left out when it wasn't measured (null when it wasn't finite).
export interface ServerStats {
  cpu?: number | null;
  maxPlayers?: number;
  mspt?: number | null;
  players?: number;
  rssMb?: number;
  t: number;
  threads?: number;
  tps?: number | null;
}
export interface ClientInfo {
  dir: string;
  error?: string;
  fps: number;
  heapMb: number;
  height: number;
  id: string;
  launchMs?: number;
  lean: boolean;
  loadsPacks: boolean;
  mcpUrl?: string;
  minecraft: string;
  name: string;
  owner?: string;
  pid?: number;
  sandbox: Sandbox;
  serverId?: string;
  startedAt: string;
  state: ClientState;
  stats?: ServerStats;
  target: string;
  width: number;
}
// "dev_client_state": a client's state changed.
export interface ClientStateEvent {
  clientId: string;
  error?: string;
  launchMs?: number;
  pid?: number;
  state: ClientState;
}
// "dev_client_stats": a client's newest figures.
export interface ClientStatsEvent {
  clientId: string;
  sample: ServerStats;
}
// What `dev_clients_spawn` starts; keys left out are the host's defaults.
export interface SpawnRequest {
  target: string;
  count?: number;
  names?: string[];
  lean?: boolean;
  fps?: number;
  width?: number;
  height?: number;
  heapMb?: number;
  version?: string;
  timeoutSecs?: number;
  packs?: 'skip' | 'load';
  backend?: string;
  owner?: string;
}
// A failure tied to one item of a batch (here a client's name).
export interface NamedError {
  code: string;
  detail?: string;
  message: string;
  name: string;
}
export interface TemplateInfo {
  cdsArchive: string;
  instanceId: string;
  loaderVersion?: string;
  minecraft: string;
  mods: string[];
  modsHash: string;
  stewardJar: string;
  // Left out when the template holds no workspace jars.
  workspaceJars?: string[];
}
export interface SpawnResult {
  cdsWarm: boolean;
  clients: ClientInfo[];
  failed: NamedError[];
  ms: number;
  template: TemplateInfo;
  templateMs: number;
  whitelisted: string[];
}
export interface ScreenshotResult {
  clientId: string;
  dataUrl: string;
  mimeType: string;
  path: string;
  t: number;
}
export interface ScenarioEntry {
  behaviors: string[];
  bots: number;
  description?: string;
  durationS: number;
  error?: string;
  file: string;
  name: string;
  packs: string;
  recordPackets: boolean;
  server: string;
  workspace: string;
}
export type TestPhase = 'spawning' | 'running' | 'collecting' | 'stopping' | 'done';
export const TEST_PHASES: TestPhase[] = ['spawning', 'running', 'collecting', 'stopping', 'done'];
export type Verdict = 'passed' | 'failed' | 'canceled' | 'error';
export const VERDICTS: Verdict[] = ['passed', 'failed', 'canceled', 'error'];
// One past run of the bot tests.
export interface RunSummary {
  dir: string;
  id: string;
  scenario: string;
  startedAt: string;
  summary: string;
  verdict: Verdict;
}
export interface TestsOverview {
  runs: RunSummary[];
  scenarios: ScenarioEntry[];
}
// One bot's live line in a running test.
export interface BotStatus {
  behavior: string;
  behaviorState: string;
  clientId?: string;
  name: string;
  note?: string;
  state: string;
}
// A run's status ("dev_test" events and the run commands' answers).
export interface TestStatus {
  bots: BotStatus[];
  canceling: boolean;
  dir: string;
  disconnects: number;
  durationS: number;
  endsMs?: number;
  error?: string;
  file?: string;
  id: string;
  phase: TestPhase;
  runningMs?: number;
  scenario: string;
  server: string;
  serverNow?: ServerStats;
  startedAt: string;
  startedMs: number;
  summary?: string;
  verdict?: Verdict;
}
// Which scenario `dev_test_run` runs (inline, a file or a name) and its overrides.
export interface TestRunRequest {
  file?: string;
  name?: string;
  scenario?: unknown;
  bots?: number;
  durationS?: number;
  server?: string;
}
export interface TimelinePoint {
  cpu?: number;
  mspt?: number;
  players?: number;
  rssMb?: number;
  tS: number;
  tps?: number;
}
// The report file of a finished run (report.json).
export interface Report {
  bots: Record<string, unknown>[];
  checks: Record<string, unknown>[];
  dir: string;
  endedAt?: string;
  error?: string;
  expectations: Record<string, unknown>[];
  file?: string;
  id: string;
  scenario: unknown;
  server: { points: TimelinePoint[]; server: string } & Record<string, unknown>;
  startedAt: string;
  summary: string;
  verdict: Verdict;
  wallMs: number;
  warnings: string[];
}
export interface TestReportResult {
  dir: string;
  markdown: string;
  report: Report;
}
// A Steward tool call's answer: MCP content items.
export interface ToolContent {
  data?: string;
  mimeType?: string;
  text?: string;
  type: string;
}
