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

export interface CrashCause {
  code: string;
  [field: string]: unknown;
}

// The mod loader's report inside a `modProblems` cause: the first problem,
// how many more there were, and the loader's suggestion.
export interface ModRef {
  name: string;
  version?: string;
}

export type ModRange =
  | { op: 'atLeast' | 'above' | 'atMost' | 'below' | 'exactly'; version: string }
  | { op: 'written'; any: string[] };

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

// A content health problem as the back end words it: a code with the fields
// of that code.
export interface Why {
  code: string;
  [field: string]: unknown;
}

export interface LaunchRefused {
  instanceId: string;
  problems: Why[];
  quickPlay: QuickPlay | null;
}

export interface LaunchBlocked {
  instanceId: string;
  error: CommandError;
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

// The launcher's settings; the front end reads the keys it uses and sends
// back only the keys it changes.
export interface Settings {
  language?: string;
  theme?: 'system' | 'dark' | 'light';
  keepLauncherOpen?: boolean;
  closeToTray?: boolean;
  showSnapshots?: boolean;
  devMode?: boolean;
  concurrentDownloads?: number;
  defaultMemoryMb?: number;
  usageData?: boolean | null;
  [key: string]: unknown;
}

export interface DeviceCode {
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  message: string;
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
  skin: { url: string; variant?: string; [k: string]: unknown } | null;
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
