// Typed builders for the records the fake answers with. Every fixture goes
// through a small shape check of the back end's keys, so a fixture can't
// drift from the records the launcher sends.
import type {
  AccountsView,
  CommandError,
  GameExit,
  InstanceLogFile,
  InstanceSummary,
  LogLine,
  TaskRecord,
  VersionListEntry,
} from '../../src/lib/types';

type Shape = Record<string, 'string' | 'number' | 'boolean' | 'object' | 'array' | 'string?' | 'number?' | 'object?' | 'null|number'>;

function check<T extends object>(kind: string, value: T, shape: Shape, closed = true): T {
  const v = value as Record<string, unknown>;
  for (const [key, type] of Object.entries(shape)) {
    const optional = type.endsWith('?');
    const base = type.replace('?', '');
    const x = v[key];
    if (x === undefined) {
      if (!optional) throw new Error(`${kind} fixture lacks ${key}`);
      continue;
    }
    const ok =
      base === 'array' ? Array.isArray(x) : base === 'null|number' ? x === null || typeof x === 'number' : typeof x === base && x !== null;
    if (!ok) throw new Error(`${kind} fixture has ${key} of the wrong type`);
  }
  if (closed) for (const key of Object.keys(v)) if (!(key in shape)) throw new Error(`${kind} fixture has an unknown key ${key}`);
  return value;
}

const SUMMARY: Shape = {
  id: 'string',
  name: 'string',
  gameVersion: 'string',
  loader: 'object',
  icon: 'string?',
  iconPath: 'string?',
  group: 'string?',
  source: 'object?',
  createdAt: 'string',
  lastPlayedAt: 'string?',
  lastServer: 'string?',
  playtimeSeconds: 'number',
  installed: 'boolean',
  settings: 'object',
  state: 'string',
  gameDir: 'string',
};

export function summary(over: Partial<InstanceSummary> & { id: string }): InstanceSummary {
  return check(
    'InstanceSummary',
    {
      name: over.id,
      gameVersion: '1.21.4',
      loader: { kind: 'vanilla' },
      createdAt: '2026-12-01T10:00:00Z',
      playtimeSeconds: 0,
      installed: true,
      settings: {},
      state: 'idle',
      gameDir: `/home/player/.local/share/varu/instances/${over.id}/minecraft`,
      ...over,
    } as InstanceSummary,
    SUMMARY,
  );
}

const TASK: Shape = {
  id: 'string',
  kind: 'string',
  title: 'object',
  stage: 'object?',
  instanceId: 'string?',
  projectId: 'string?',
  state: 'string',
  detail: 'string?',
  progress: 'object?',
  error: 'object?',
  startedAt: 'string?',
};

export function taskRecord(over: Partial<TaskRecord> & { id: string }): TaskRecord {
  return check(
    'TaskRecord',
    { kind: 'install', title: { code: 'install', params: { name: 'x' } }, state: 'running', startedAt: '2026-12-26T20:00:00Z', ...over } as TaskRecord,
    TASK,
  );
}

export function commandError(code: string, message: string, more: Partial<CommandError> = {}): CommandError {
  return check('CommandError', { code, message, ...more }, { code: 'string', message: 'string', params: 'object?', detail: 'string?' });
}

export function gameExit(over: Partial<GameExit> & { instanceId: string }): GameExit {
  return check(
    'GameExit',
    { code: 0, crashed: false, playedSeconds: 60, ...over } as GameExit,
    {
      instanceId: 'string',
      code: 'null|number',
      crashed: 'boolean',
      crashReportPath: 'string?',
      crashCause: 'object?',
      crashFix: 'string?',
      crashSubject: 'string?',
      playedSeconds: 'number',
    },
  );
}

export function logLines(count: number, from = 0, t0 = Date.UTC(2026, 11, 26, 20)): LogLine[] {
  return Array.from({ length: count }, (_, i) => ({ t: t0 + from + i, level: 'info' as const, thread: 'Render thread', text: `line ${from + i}` }));
}

export function version(id: string, type = 'release'): VersionListEntry {
  return check('VersionListEntry', { id, type, releaseTime: '2026-01-01T00:00:00Z' }, { id: 'string', type: 'string', releaseTime: 'string' });
}

export function logFile(file: string, sizeBytes = 1234): InstanceLogFile {
  return check('InstanceLogFile', { file, sizeBytes, modifiedAt: '2026-12-26T20:00:00Z' }, { file: 'string', sizeBytes: 'number', modifiedAt: 'string' });
}

export function accountsView(names: string[] = []): AccountsView {
  const accounts = names.map((username, i) => ({ id: `u${i}`, uuid: `u${i}`, kind: 'offline', username, needsLogin: false }));
  return { accounts, activeId: accounts[0]?.id ?? null };
}
