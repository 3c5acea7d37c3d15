// The live console's filters and the text a console line is copied as.
import { formatTime } from './format';
import type { LogLine } from './types';

export type LevelFilter = 'all' | 'warn' | 'error';

const AT_LEAST: Record<LevelFilter, ReadonlySet<string> | null> = {
  all: null,
  warn: new Set(['warn', 'error', 'fatal']),
  error: new Set(['error', 'fatal']),
};

// Lines without a level are the game's own prints: only "all" shows them.
export function lineMatches(line: LogLine, level: LevelFilter): boolean {
  const want = AT_LEAST[level];
  return !want || (!!line.level && want.has(line.level));
}

// A line as the game's log file has it: "[time] [thread/LEVEL]: text".
export function logLineText(line: LogLine): string {
  if (!line.level) return line.text;
  return `[${formatTime(line.t)}] [${line.thread ?? 'main'}/${line.level.toUpperCase()}]: ${line.text}`;
}
