// Holds the argument types of src/lib/commands.ts to the dev host's own
// description of the params of every forwarded dev command
// (tests/records/params.json, written by the C++ test
// DevForwarding.ParamsMatchTheCommittedFile). A command's argument type must
// declare exactly the described keys; a key the host requires can't be
// optional; each key's type must be of the described kind (text and choice:
// strings; flag: booleans; count: numbers; texts: string arrays; record: an
// object, whose fields are held the same way where the host describes them;
// value: anything). A type may require a key the host can do without.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { options } from './compiler';

const here = dirname(fileURLToPath(import.meta.url));
const commandsFile = resolve(here, '../../src/lib/commands.ts');

interface Param {
  kind: 'text' | 'choice' | 'flag' | 'count' | 'texts' | 'value' | 'record';
  required: boolean;
  fields?: Record<string, Param>;
}
const described = JSON.parse(readFileSync(join(here, 'params.json'), 'utf8')) as Record<string, Record<string, Param>>;

const program = ts.createProgram([commandsFile], options);
const checker = program.getTypeChecker();
const source = program.getSourceFile(commandsFile)!;
const table = source.statements.find(
  (st): st is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(st) && st.name.text === 'Commands',
);

// The argument type of a command of the table; none for a name it lacks.
function argumentsOf(name: string): ts.Type | undefined {
  if (!table) return undefined;
  const row = checker.getTypeAtLocation(table).getProperty(name);
  if (!row) return undefined;
  return checker.getTypeArguments(checker.getTypeOfSymbol(row) as ts.TypeReference)[0];
}

const is = (t: ts.Type, flags: ts.TypeFlags) => (t.flags & flags) !== 0;

// What is wrong with `type` as a value of the described kind.
function kindProblems(type: ts.Type, param: Param, where: string): string[] {
  const t = checker.getNonNullableType(type);
  const parts = t.isUnion() ? t.types : [t];
  const every = (flags: ts.TypeFlags) => parts.every((p) => is(p, flags));
  const wrong = [`${where} is ${checker.typeToString(type)}, not a ${param.kind}`];
  switch (param.kind) {
    case 'text':
    case 'choice':
      return every(ts.TypeFlags.StringLike) ? [] : wrong;
    case 'flag':
      return every(ts.TypeFlags.BooleanLike) ? [] : wrong;
    case 'count':
      return every(ts.TypeFlags.NumberLike) ? [] : wrong;
    case 'texts': {
      const element = checker.isArrayType(t) ? checker.getTypeArguments(t as ts.TypeReference)[0] : undefined;
      return element && is(element, ts.TypeFlags.StringLike) ? [] : wrong;
    }
    case 'value':
      return [];
    case 'record':
      if (t.isUnion() || !is(t, ts.TypeFlags.Object) || checker.isArrayType(t)) return wrong;
      return param.fields ? keyProblems(t, param.fields, where) : [];
  }
}

// What is wrong with the keys of `type` against the described `params`.
function keyProblems(type: ts.Type, params: Record<string, Param>, where: string): string[] {
  const out: string[] = [];
  const t = checker.getNonNullableType(type);
  for (const [key, param] of Object.entries(params)) {
    const declared = t.getProperty(key);
    if (!declared) {
      out.push(`${where}.${key} is described but not declared`);
      continue;
    }
    if (param.required && declared.flags & ts.SymbolFlags.Optional)
      out.push(`${where}.${key} is required by the host but optional here`);
    out.push(...kindProblems(checker.getTypeOfSymbol(declared), param, `${where}.${key}`));
  }
  for (const declared of checker.getPropertiesOfType(t))
    if (!(declared.getName() in params)) out.push(`${where}.${declared.getName()} is declared but the host doesn't read it`);
  return out;
}

describe('argument types against the host’s description of its params', () => {
  it('finds the command table', () => {
    expect(table).toBeDefined();
  });
  const declared = Object.keys(described).filter((name) => argumentsOf(name));
  it('holds the commands the page calls', () => {
    expect(declared.length).toBeGreaterThan(60);
  });
  for (const name of declared)
    it(name, () => {
      expect(keyProblems(argumentsOf(name)!, described[name], name)).toEqual([]);
    });
});
