// Holds the record types of src/lib/types.ts to the samples the back end's
// own writers produce (tests/records/<area>.json, written by each area's C++
// test FrontEnd*Records.SamplesMatchTheCommittedFile). Each sample is type-checked
// as an object literal of its type, so a key the type doesn't declare, a
// value of the wrong kind or a required key the writer left out fails; and
// every key a type declares, optional or not, must appear in one of its
// samples, so a type can't keep a key the writer no longer writes.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { options } from './compiler';

const here = dirname(fileURLToPath(import.meta.url));
const typesFile = resolve(here, '../../src/lib/types.ts');
// The modules beside types.ts that declare record types of their own, by the
// name a row writes before the type (`Discover.TrackedPage`).
const modules: Record<string, string> = {
  Discover: resolve(here, '../../src/lib/discover.ts'),
  Sync: resolve(here, '../../src/lib/sync.ts'),
};

// The back end's record name → the type in types.ts that the page reads it
// as (or a type of one of `modules`, named with its module). A sample file's
// record without a row here fails, so each new sample gets its type.
const TYPES: Record<string, Record<string, string>> = {
  'dev.json': {
    ActionResult: 'ActionResult',
    AgentSetupReport: 'AgentSetupReport',
    CheckResult: 'CheckResult',
    CleanupReport: 'CleanupReport',
    ClientInfo: 'ClientInfo',
    ClientStateEvent: 'ClientStateEvent',
    ClientStatsEvent: 'ClientStatsEvent',
    CliStatus: 'CliStatus',
    ConsoleAnswer: 'ConsoleAnswer',
    CreateAnswer: 'CreateAnswer',
    DeployResult: 'DeployResult',
    DevActionCancelled: 'DevActionCancelled',
    DevActionEvent: 'DevActionEvent',
    DevExceptionEvent: 'DevExceptionEvent',
    DevFolderScan: 'DevFolderScan',
    DevLogEvent: 'DevLogEvent',
    DevRunsCleared: 'DevRunsCleared',
    DevFolderUse: 'DevFolderUse',
    DevServerStateEvent: 'DevServerStateEvent',
    DevSettings: 'DevSettings',
    DevStatsEvent: 'DevStatsEvent',
    DevStatus: 'DevStatus',
    ExceptionGroup: 'ExceptionGroup',
    FilesResult: 'FilesResult',
    HostInfo: 'DevHostInfo',
    MachineBudget: 'MachineBudget',
    McpCallEvent: 'McpCallEvent',
    McpInfo: 'McpInfo',
    ModsInstallResult: 'ModsInstallResult',
    ProfileRunResult: 'ProfileRunResult',
    Project: 'Project',
    RestoreOutcome: 'RestoreOutcome',
    ResumeInfo: 'ResumeInfo',
    RunSummary: 'RunSummary',
    ScenarioEntry: 'ScenarioEntry',
    ScreenshotResult: 'ScreenshotResult',
    ServerInfo: 'DevServerInfo',
    ServerLogAnswer: 'ServerLogAnswer',
    ServerOutcome: 'ServerOutcome',
    ServerRunSummary: 'ServerRunSummary',
    ServerStats: 'ServerStats',
    SettingsApplyResult: 'SettingsApplyResult',
    SettingsPlan: 'SettingsPlan',
    SettingsSetResult: 'SettingsSetResult',
    SettingsView: 'SettingsView',
    ShareStatus: 'ShareStatus',
    Snapshot: 'DevSnapshot',
    SpawnResult: 'SpawnResult',
    StopOutcome: 'StopOutcome',
    TargetInfo: 'TargetInfo',
    TestReportResult: 'TestReportResult',
    TestsOverview: 'TestsOverview',
    TestStatus: 'TestStatus',
    WorkspaceAdded: 'WorkspaceAdded',
    WorkspaceProposal: 'WorkspaceProposal',
    WorkspaceSummary: 'WorkspaceSummary',
  },
  'auth.json': {
    AccountInfo: 'AccountInfo',
    AccountsView: 'AccountsView',
    DeviceCode: 'DeviceCode',
    SkinView: 'SkinView',
    Wardrobe: 'Wardrobe',
  },
  'online.json': {
    ApiKey: 'ApiKey',
    CodeSent: 'CodeSent',
    DeleteOutcome: 'DeleteOutcome',
    JoinedMap: 'JoinedMap',
    Linked: 'Linked',
    NewApiKey: 'NewApiKey',
    NewsItem: 'NewsItem',
    OpenedShare: 'OpenedShare',
    PingResult: 'PingResult',
    Poll: 'Poll',
    RecoveryOutcome: 'RecoveryOutcome',
    ServerDetailAnswer: 'Discover.MinetricAnswer<Discover.ServerDetail>',
    ServerFoundAnswer: 'Discover.MinetricAnswer<Discover.TrackedServer | null>',
    ServerHistoryAnswer: 'Discover.MinetricAnswer<Discover.ServerHistory>',
    ServerPageAnswer: 'Discover.MinetricAnswer<Discover.TrackedPage>',
    ShareNewer: 'ShareNewer',
    StoreItem: 'StoreItem',
    VaruAccountState: 'VaruAccountState',
    VaruGame: 'VaruGame',
  },
  'game.json': {
    CompatResult: 'CompatResult',
    CrashCause: 'CrashCause',
    InstanceAndTask: 'InstanceAndTask',
    InstanceLogFile: 'InstanceLogFile',
    InstanceServer: 'InstanceServer',
    InstanceSummary: 'InstanceSummary',
    JavaListEntry: 'JavaListEntry',
    LauncherServer: 'LauncherServer',
    LoaderVersionInfo: 'LoaderVersionInfo',
    RestoreResult: 'RestoreResult',
    ScreenshotInfo: 'ScreenshotInfo',
    SecurityNotice: 'SecurityNotice',
    ServerTimeEntry: 'ServerTimeEntry',
    StorageUsage: 'StorageUsage',
    SystemProbe: 'SystemProbe',
    TaskRecord: 'TaskRecord',
    VersionListEntry: 'VersionListEntry',
    WorldBackup: 'WorldBackup',
    WorldInfo: 'WorldInfo',
  },
  'content.json': {
    AddFilesResult: 'AddFilesResult',
    BoostOverlap: 'BoostOverlap',
    CheckAnswer: 'CheckAnswer',
    ContentHealth: 'ContentHealth',
    ContentItem: 'ContentItem',
    ExportResult: 'ExportResult',
    ImportSourceView: 'ImportSourceView',
    ModpackStatus: 'ModpackStatus',
    ModpackVersions: 'ModpackVersions',
    PackOptimized: 'PackOptimized',
    PackOutcome: 'PackOutcome',
    PackUpdate: 'PackUpdate',
    PackVersion: 'PackVersion',
    ProjectView: 'ProjectView',
    RetargetKept: 'RetargetKept',
    RetargetPlan: 'RetargetPlan',
    SearchPage: 'SearchPage',
    ShareConfigFile: 'ShareConfigFile',
    ShareDraft: 'ShareDraft',
    ShareSent: 'ShareSent',
    ShareState: 'ShareState',
    UpdatePlan: 'UpdatePlan',
    UpdateReport: 'UpdateReport',
    VersionView: 'VersionView',
  },
  'app.json': {
    AppInfo: 'AppInfo',
    GameExit: 'GameExit',
    GameLogEvent: 'GameLogEvent',
    InstanceStateEvent: 'InstanceStateEvent',
    PackUpdates: 'PackUpdates',
    Settings: 'Settings',
    SyncStatus: 'Sync.SyncStatus',
    UpdateStatus: 'UpdateStatus',
  },
  'app_dev.json': {
    ClientFrameEvent: 'ClientFrameEvent',
  },
  'app_small.json': {
    TrayStatus: 'TrayStatus',
    StorageCleaned: 'StorageCleaned',
    FeedbackSent: 'FeedbackSent',
    InstanceFolderChanged: 'InstanceFolderChanged',
    SecurityRulesChanged: 'SecurityRulesChanged',
    FileDrop: 'FileDrop',
    CloseAsked: 'CloseAsked',
    DeepLink: 'DeepLink',
    LaunchRefused: 'LaunchRefused',
    LaunchBlocked: 'LaunchBlocked',
    LaunchNotice: 'LaunchNotice',
  },
};

// Declared keys that no sample holds because another writer writes them:
// each with the writer, until that writer has a sample too.
const UNSAMPLED: Record<string, string> = {};

type Samples = Record<string, unknown[]>;
const files = Object.keys(TYPES).map((file) => ({
  file,
  samples: JSON.parse(readFileSync(join(here, file), 'utf8')) as Samples,
}));

// One source that declares every sample as a constant of its type.
const checkFile = join(here, '__samples__.ts');
const declared: { file: string; record: string; index: number }[] = [];
const lines = [
  `import type * as T from ${JSON.stringify(typesFile.replace(/\.ts$/, ''))};`,
  ...Object.entries(modules).map(([name, file]) => `import type * as ${name} from ${JSON.stringify(file.replace(/\.ts$/, ''))};`),
];
const imports = lines.length;
// A row's type as the check source names it: types.ts's own through `T`.
const typeText = (type: string) => (/^\w+$/.test(type) ? `T.${type}` : type);
for (const { file, samples } of files)
  for (const [record, list] of Object.entries(samples)) {
    const type = TYPES[file][record];
    if (!type) continue;
    list.forEach((sample, index) => {
      declared.push({ file, record, index });
      lines.push(`export const s${declared.length - 1}: ${typeText(type)} = ${JSON.stringify(sample)};`);
    });
  }
const source = lines.join('\n');

const host = ts.createCompilerHost(options);
const getSourceFile = host.getSourceFile.bind(host);
host.getSourceFile = (name, version, ...rest) =>
  resolve(name) === checkFile ? ts.createSourceFile(name, source, version, true) : getSourceFile(name, version, ...rest);
const fileExists = host.fileExists.bind(host);
host.fileExists = (name) => resolve(name) === checkFile || fileExists(name);
// The tables of what the page reads (see the end of this file).
const tables = [
  { file: resolve(here, '../../src/lib/commands.ts'), name: 'Commands', answer: 1 },
  { file: resolve(here, '../../src/lib/eventnames.ts'), name: 'Events', answer: -1 },
];
const program = ts.createProgram([checkFile, ...tables.map((t) => t.file)], options, host);
const checker = program.getTypeChecker();
const checked = program.getSourceFile(checkFile)!;

// The type-check's complaints per sample (by the line of its constant).
const complaints = new Map<number, string[]>();
for (const d of ts.getPreEmitDiagnostics(program, checked)) {
  const line = d.file === checked && d.start !== undefined ? checked.getLineAndCharacterOfPosition(d.start).line : 0;
  const text = ts.flattenDiagnosticMessageText(d.messageText, '\n');
  const index = d.file === checked && line >= imports ? line - imports : -1;
  complaints.set(index, [...(complaints.get(index) ?? []), text]);
}

// The declared type of each constant.
const typeOf = new Map<number, ts.Type>();
checked.statements.forEach((st, i) => {
  if (i < imports || !ts.isVariableStatement(st)) return;
  const decl = st.declarationList.declarations[0];
  if (decl.type) typeOf.set(i - imports, checker.getTypeFromTypeNode(decl.type));
});

// The keys of `type` (and of the records inside it) that none of `values`
// holds. Unions of records and maps (index signatures) aren't followed, nor
// records that have samples of their own.
const sampled = new Set(
  Object.values(TYPES).flatMap((row) => Object.values(row).map((type) => type.replace(/<.*$/, '').replace(/^\w+\./, ''))),
);
function unseen(type: ts.Type, values: unknown[], where: string, out: string[], top = true) {
  const t = checker.getNonNullableType(type);
  const name = (t.aliasSymbol ?? t.getSymbol())?.getName();
  if (!top && name && sampled.has(name)) return;
  if (checker.isArrayType(t)) {
    const element = checker.getTypeArguments(t as ts.TypeReference)[0];
    unseen(element, values.flatMap((v) => (Array.isArray(v) ? v : [])), `${where}[]`, out, false);
    return;
  }
  if (t.isUnion() || !(t.flags & ts.TypeFlags.Object) || checker.getIndexInfosOfType(t).length) return;
  const records = values.filter((v): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v));
  if (!records.length) return;
  for (const p of checker.getPropertiesOfType(t)) {
    const key = p.getName();
    const held = records.filter((r) => key in r).map((r) => r[key]);
    if (!held.length) {
      if (!UNSAMPLED[`${where}.${key}`]) out.push(`${where}.${key}`);
    }
    else unseen(checker.getTypeOfSymbol(p), held, `${where}.${key}`, out, false);
  }
}

// The screen tests' fixtures are built as object literals of these same
// types (tests/screens/fixtures.ts), so a key renamed in a type or a sample
// shows up in them too: they must type-check against the held types.
const fixturesFile = resolve(here, '../screens/fixtures.ts');
const fixtureProgram = ts.createProgram([fixturesFile], {
  ...options,
  types: ['node'],
  typeRoots: [resolve(here, '../../node_modules/@types')],
});

describe('record types against the back end’s samples', () => {
  it('the screen fixtures are records of those types', () => {
    const problems = ts.getPreEmitDiagnostics(fixtureProgram).map((d) => {
      const line = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start).line + 1 : 0;
      return `${d.file?.fileName ?? ''}:${line}: ${ts.flattenDiagnosticMessageText(d.messageText, '\n')}`;
    });
    expect(problems).toEqual([]);
  });
  for (const { file, samples } of files)
    describe(file, () => {
      it('every record has its type', () => {
        expect(Object.keys(samples).filter((r) => !TYPES[file][r])).toEqual([]);
        expect(Object.keys(TYPES[file]).filter((r) => !(r in samples))).toEqual([]);
        // Complaints that belong to no sample (the set-up's own).
        expect(complaints.get(-1) ?? []).toEqual([]);
      });
      for (const [record, list] of Object.entries(samples)) {
        const type = TYPES[file][record];
        if (!type) continue;
        it(`${record} is a ${type}`, () => {
          const mine = declared.flatMap((d, i) => (d.file === file && d.record === record ? [i] : []));
          const problems = mine.flatMap((i) => (complaints.get(i) ?? []).map((c) => `sample ${declared[i].index}: ${c}`));
          expect(problems).toEqual([]);
          const t = typeOf.get(mine[0])!;
          // A map (keys that are data, such as ids) is checked by its values;
          // a catch-all beside declared keys, or of unknown values, lets
          // any key through.
          const loose = checker
            .getIndexInfosOfType(t)
            .filter((i) => checker.getPropertiesOfType(t).length || i.type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown));
          expect(loose.map(() => `${type} has an index signature, so nothing is checked`)).toEqual([]);
          const missing: string[] = [];
          unseen(t, list, type, missing);
          expect(missing.map((k) => `${k} is declared but no sample has it`)).toEqual([]);
        });
      }
    });
});

// Every answer and event the page reads (the `Commands` table of
// src/lib/commands.ts, the `Events` map of src/lib/eventnames.ts) is a held
// type, a record inside one, or a plain value: a record the page reads
// without a sample fails, so a new answer or event gets its sample.
const named = (t: ts.Type) => {
  const name = (t.aliasSymbol ?? t.getSymbol())?.getName();
  return name === '__type' || name === '__object' ? undefined : name;
};

// The names of the held types and of every type reachable from them.
const reached = new Set<string>();
function reach(t: ts.Type, seen = new Set<ts.Type>()) {
  if (seen.has(t)) return;
  seen.add(t);
  if (checker.isArrayType(t)) return reach(checker.getTypeArguments(t as ts.TypeReference)[0], seen);
  const name = named(t);
  if (name) reached.add(name);
  if (t.isUnionOrIntersection()) return t.types.forEach((part) => reach(part, seen));
  if (!(t.flags & ts.TypeFlags.Object)) return;
  for (const p of checker.getPropertiesOfType(t)) reach(checker.getTypeOfSymbol(p), seen);
  for (const index of checker.getIndexInfosOfType(t)) reach(index.type, seen);
}
for (const t of typeOf.values()) reach(t);

// The records of `type` that no sample holds.
function notHeld(type: ts.Type, out: Set<string>) {
  const t = checker.getNonNullableType(type);
  if (checker.isArrayType(t)) return notHeld(checker.getTypeArguments(t as ts.TypeReference)[0], out);
  const name = named(t);
  if (name && reached.has(name)) return;
  if (t.isUnion()) return t.types.forEach((part) => notHeld(part, out));
  if (!(t.flags & ts.TypeFlags.Object) || !checker.getPropertiesOfType(t).length) return;
  out.add(name ?? checker.typeToString(t));
}

describe('what the page reads', () => {
  const found: Record<string, string> = {};
  for (const table of tables) {
    const source = program.getSourceFile(table.file)!;
    const decl = source.statements.find(
      (st): st is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(st) && st.name.text === table.name,
    )!;
    for (const row of checker.getPropertiesOfType(checker.getTypeAtLocation(decl))) {
      let t = checker.getTypeOfSymbol(row);
      if (table.answer >= 0) t = checker.getTypeArguments(t as ts.TypeReference)[table.answer];
      const out = new Set<string>();
      notHeld(t, out);
      if (out.size) found[`${table.name}.${row.getName()}`] = [...out].join(' | ');
    }
  }
  it('every answer and event is held to a sample', () => {
    expect(Object.entries(found).map(([k, v]) => `${k}: ${v} is held by no sample`)).toEqual([]);
  });
});
