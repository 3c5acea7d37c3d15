// Holds the argument types of src/lib/commands.ts to the back end's own
// description of the params of every command (tests/records/params.json,
// written by the C++ test CommandTable.ParamsMatchTheCommittedFile: the dev
// host's params for a forwarded dev command, the command row's for the
// others). Every described command has its argument type in the table, and
// every command of the table (but the framework's own) is described. A command's argument type must
// declare exactly the described keys; a key the host requires can't be
// optional; each key's type must be of the described kind (text and choice:
// strings, a choice's only the host's words as string literals; flag:
// booleans; count: numbers; texts: string arrays; record: an object, whose
// fields are held the same way where the host describes them; value:
// anything). A type may require a key the host can do without, and may
// offer fewer of a choice's words.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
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
  words?: string[];
  fields?: Record<string, Param>;
}
// Commands whose back end still reads its arguments by hand; a name leaves
// this list when its row describes them (the test says so).
const notDescribedYet = new Set<string>([]);
const described = JSON.parse(readFileSync(join(here, 'params.json'), 'utf8')) as Record<string, Record<string, Param>>;

// The holding of one file's `Commands` table: each command's argument type
// and what is wrong with it against a description.
function holding(file: string) {
  const program = ts.createProgram([file], options);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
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
        return every(ts.TypeFlags.StringLike) ? [] : wrong;
      case 'choice': {
        if (!param.words) return every(ts.TypeFlags.StringLike) ? [] : wrong;
        const words = param.words;
        return parts.every((p) => p.isStringLiteral() && words.includes(p.value))
          ? []
          : [`${where} is ${checker.typeToString(type)}, not one of ${words.map((w) => `'${w}'`).join(' | ')}`];
      }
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
        // A record of its own reader may take one of several shapes (a
        // tagged union of objects); its fields are held where described.
        if (!parts.every((p) => is(p, ts.TypeFlags.Object) && !checker.isArrayType(p))) return wrong;
        if (!param.fields) return [];
        return t.isUnion() ? wrong : keyProblems(t, param.fields, where);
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

  // The commands of the table, the framework's own ("plugin:…") left out.
  const names = table
    ? checker
        .getPropertiesOfType(checker.getTypeAtLocation(table))
        .map((p) => p.getName())
        .filter((n) => !n.startsWith('plugin:'))
    : [];

  return { table, names, argumentsOf, keyProblems };
}

describe('argument types against the host’s description of its params', () => {
  const { table, names, argumentsOf, keyProblems } = holding(commandsFile);
  it('finds the command table', () => {
    expect(table).toBeDefined();
    expect(names.length).toBeGreaterThan(200);
  });
  it('declares every described command', () => {
    expect(Object.keys(described).filter((name) => !argumentsOf(name))).toEqual([]);
  });
  it('has every command it declares described', () => {
    expect(names.filter((name) => !(name in described) && !notDescribedYet.has(name))).toEqual([]);
    expect(names.filter((name) => name in described && notDescribedYet.has(name))).toEqual([]);
  });
  const declared = Object.keys(described).filter((name) => argumentsOf(name));
  for (const name of declared)
    it(name, () => {
      expect(keyProblems(argumentsOf(name)!, described[name], name)).toEqual([]);
    });
});

// The holding over a small table of its own, so a rule that lets a wrong
// type through fails here and not only in a command that happens to use it.
describe('the holding’s own rules', () => {
  const cases: { name: string; declared: string; param: Param; problem?: RegExp }[] = [
    { name: 'text_ok', declared: 'x?: string | null', param: { kind: 'text', required: false } },
    { name: 'text_number', declared: 'x?: number', param: { kind: 'text', required: false }, problem: /not a text/ },
    { name: 'required_optional', declared: 'x?: string', param: { kind: 'text', required: true }, problem: /optional here/ },
    { name: 'count_ok', declared: 'x: number', param: { kind: 'count', required: true } },
    { name: 'texts_numbers', declared: 'x?: number[]', param: { kind: 'texts', required: false }, problem: /not a texts/ },
    {
      name: 'choice_fewer_words',
      declared: "x?: 'a' | 'b' | null",
      param: { kind: 'choice', required: false, words: ['a', 'b', 'c'] },
    },
    {
      name: 'choice_any_string',
      declared: 'x?: string',
      param: { kind: 'choice', required: false, words: ['a', 'b'] },
      problem: /not one of 'a' \| 'b'/,
    },
    {
      name: 'choice_other_word',
      declared: "x?: 'a' | 'z'",
      param: { kind: 'choice', required: false, words: ['a', 'b'] },
      problem: /not one of/,
    },
    {
      name: 'record_union_ok',
      declared: "x: { kind: 'a'; y: string } | { kind: 'b' }",
      param: { kind: 'record', required: true },
    },
    {
      name: 'record_or_text',
      declared: 'x: { y: string } | string',
      param: { kind: 'record', required: true },
      problem: /not a record/,
    },
    {
      name: 'record_field',
      declared: 'x: { y?: boolean; z?: string }',
      param: { kind: 'record', required: true, fields: { y: { kind: 'flag', required: false } } },
      problem: /x\.z is declared but the host doesn't read it/,
    },
  ];
  const dir = mkdtempSync(join(tmpdir(), 'params-holding-'));
  const file = join(dir, 'commands.ts');
  writeFileSync(
    file,
    `export interface Commands {\n${cases.map((c) => `  ${c.name}: [{ ${c.declared} }, null];`).join('\n')}\n}\n`,
  );
  const { argumentsOf, keyProblems } = holding(file);
  rmSync(dir, { recursive: true, force: true });
  for (const c of cases)
    it(c.name, () => {
      const problems = keyProblems(argumentsOf(c.name)!, { x: c.param }, c.name);
      if (c.problem) expect(problems.join('\n')).toMatch(c.problem);
      else expect(problems).toEqual([]);
    });
});
