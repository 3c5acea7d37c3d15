import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { countText, crashText, errorPhrase, errorText, hasKey, LANGUAGES, t, humanize, phrase, stagePhrase, useLanguage } from './phrases';
import type { CrashCause } from './types';
import { assetUrl, thumbUrl } from './urls';
import { createSpec, launchOptions } from './args';
import { formatBytes, formatProgress } from './format';
import { parseRoute, routeHash } from './router';

describe('phrases', () => {
  it('words titles and stages with their params, and unknown codes readably', () => {
    const cases: [string, string][] = [
      [phrase({ code: 'install', params: { name: 'my-world' } }), 'Installing my-world'],
      [phrase({ code: 'installMods', params: { count: 1 } }), 'Installing 1 mod'],
      [phrase({ code: 'installMods', params: { count: 4 } }), 'Installing 4 mods'],
      [phrase({ code: 'worldBackup', params: { world: 'New World' } }), 'Backing up New World'],
      [phrase({ code: 'frobnicateThings', params: { name: 'x' } }), 'Frobnicate things: x'],
      [phrase({ code: 'frobnicate' }), 'Frobnicate'],
      [stagePhrase({ code: 'downloadingGame' }), 'Downloading game files'],
      [stagePhrase({ code: 'downloadingInstaller', params: { name: 'Forge' } }), 'Downloading the Forge installer'],
      [stagePhrase({ code: 'polishingPixels' }), 'Polishing pixels'],
    ];
    for (const [got, want] of cases) expect(got).toBe(want);
  });

  it('words counts by their number, one apart from many, with the digits grouped', () => {
    const cases: [string, Record<string, string | number>, string][] = [
      ['export.counts', { linked: 1, included: 1, size: '1 MB' }, '1 file downloads from Modrinth, 1 is in the pack; 1 MB in all.'],
      ['export.counts', { linked: 3, included: 0, size: '1 MB' }, '3 files download from Modrinth, 0 are in the pack; 1 MB in all.'],
      ['ago.days', { n: 1 }, '1 day ago'],
      ['ago.days', { n: 4 }, '4 days ago'],
      ['cleaned', { files: 1, size: '3 KB' }, 'Removed 1 file (3 KB).'],
      ['browse.downloads', { n: countText(1), count: 1 }, '1 download'],
      ['browse.downloads', { n: countText(1234), count: 1234 }, '1,234 downloads'],
      ['project.follows', { n: countText(1), count: 1 }, '1 follower'],
      ['games.refreshed', { count: 2 }, 'Up to date: 2 games.'],
    ];
    for (const [key, params, want] of cases) expect(t(key, params), key).toBe(want);
  });

  it('groups a count as the language in use does, also after the language changes', () => {
    try {
      for (const tag of [...LANGUAGES, 'en']) {
        useLanguage(tag);
        const format = new Intl.NumberFormat(tag);
        for (const n of [0, 7, 999, 1000, 1234, 12_345, 999_999, 1_234_567, 1_000_000_000, Number.MAX_SAFE_INTEGER, 2 ** 60, -1234, 1234.5])
          expect(countText(n), `${tag} ${n}`).toBe(format.format(n));
      }
      const seen: string[] = [];
      for (const tag of ['en', 'de', 'en', 'de']) {
        useLanguage(tag);
        seen.push(countText(1234567));
      }
      expect(seen).toEqual(['1,234,567', '1.234.567', '1,234,567', '1.234.567']);
      expect(countText(Number.NaN)).toBe('NaN');
    } finally {
      useLanguage('en');
    }
  });

  it('words errors from the catalogue with params, else the back end message', () => {
    expect(errorText({ code: 'instance_name_too_long', message: 'x', params: { max: 64 } })).toBe(
      'Instance names are at most 64 characters.',
    );
    expect(errorText({ code: 'brand_new_code', message: 'A new thing failed.' })).toBe('A new thing failed.');
    // A failed workspace action comes without params, its message naming the
    // action and its detail the output: the message is what it says.
    const actions: [string, string | undefined][] = [
      ['The action build failed.', 'exit code 1\nBUILD FAILED'],
      ["The action build couldn't start.", 'gradle: No such file or directory'],
      ['The rebuild (wipe) failed.', 'exit code 2\n'],
      ['The setup (seed) before the start failed.', 'seeding...'],
      ["Listing target's values took over 30 s.", undefined],
    ];
    for (const [message, detail] of actions) expect(errorText({ code: 'dev_action_failed', message, detail })).toBe(message);
    // A network error with a status is a server that answered and refused;
    // without one, no connection.
    const network: [Record<string, unknown> | undefined, string][] = [
      [undefined, "The launcher couldn't reach the internet. Check your connection and try again."],
      [{ host: 'meta.example' }, "Couldn't reach meta.example. Check your internet connection and try again."],
      [{ host: 'meta.example', status: 404 }, "meta.example doesn't have this file (error 404)."],
      [{ host: 'meta.example', status: 403 }, 'meta.example refused the request (error 403).'],
      [{ host: 'meta.example', status: 429 }, 'meta.example is getting too many requests. Wait a moment and try again.'],
      [{ host: 'meta.example', status: 503 }, 'meta.example has a problem right now (error 503). Try again later.'],
      [{ host: 'meta.example', status: 418 }, 'meta.example answered with an error (418).'],
      [{ status: 404 }, "The server doesn't have this file (error 404)."],
      // A download names the file it was fetching.
      [{ host: 'cdn.example', file: 'sodium-0.6.jar' }, "Couldn't reach cdn.example to download sodium-0.6.jar. Check your internet connection and try again."],
      [{ host: 'cdn.example', status: 404, file: 'sodium-0.6.jar' }, "cdn.example doesn't have sodium-0.6.jar (error 404)."],
      [{ host: 'cdn.example', status: 403, file: 'sodium-0.6.jar' }, 'cdn.example refused the download of sodium-0.6.jar (error 403).'],
      [{ host: 'cdn.example', status: 503, file: 'sodium-0.6.jar' }, "cdn.example has a problem right now (error 503), so sodium-0.6.jar wasn't downloaded. Try again later."],
      [{ host: 'cdn.example', status: 418, file: 'sodium-0.6.jar' }, 'cdn.example answered the download of sodium-0.6.jar with an error (418).'],
    ];
    for (const [params, want] of network) expect(errorText({ code: 'network', message: 'x', params: params as never })).toBe(want);
    // Reached, then lost, told apart by the transfer's own words in the
    // detail; a host never reached stays "couldn't reach". A host that took
    // the connection and didn't answer in time comes as a code of its own,
    // which the back end tells from those words (command_error_test.cpp).
    const lost: [string, string | undefined, string][] = [
      [
        'https://cdn.example/dim.jar: Transferred a partial file: end of response with 51200 bytes missing',
        'Dim Lanterns 1.1',
        'The download of Dim Lanterns 1.1 stopped halfway. Try again.',
      ],
      ['https://cdn.example/dim.jar: Transferred a partial file', undefined, 'The download from cdn.example stopped halfway. Try again.'],
      ['Failure when receiving data from the peer: Connection reset by peer', 'Dim Lanterns 1.1', 'The download of Dim Lanterns 1.1 stopped halfway. Try again.'],
      ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", 'x', "Couldn't reach cdn.example. Check your internet connection and try again."],
      ['Timeout was reached: Connection timed out after 10002 milliseconds', 'x', "Couldn't reach cdn.example. Check your internet connection and try again."],
      ["Couldn't resolve host name: Could not resolve host: cdn.example", undefined, "Couldn't reach cdn.example. Check your internet connection and try again."],
    ];
    for (const [detail, what, want] of lost) expect(errorText({ code: 'network', message: 'x', params: { host: 'cdn.example' }, detail }, what), detail).toBe(want);
    expect(errorText({ code: 'network', message: 'x', params: { host: 'cdn.example', file: 'dim.jar' }, detail: lost[0][0] })).toBe('The download of dim.jar from cdn.example stopped halfway. Try again.');
    const late = { code: 'network_timed_out', message: 'x', detail: 'Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received' };
    expect(errorText({ ...late, params: { host: 'cdn.example', file: 'dim.jar' } })).toBe('cdn.example took too long to answer. Try again later.');
    expect(errorText({ ...late, message: 'The server took too long.' })).toBe('The server took too long.');
    expect(errorText({ code: 'brand_new_code', message: '' })).toBe('Brand new code');
    // A share link rate limit says what was asked and the wait it was given.
    const limits: [Record<string, unknown> | undefined, string][] = [
      [{ kind: 'open', minutes: 3 }, 'Too many links were opened from here lately. Try again in 3 minutes.'],
      [{ kind: 'open', minutes: 1 }, 'Too many links were opened from here lately. Try again in 1 minute.'],
      [{ kind: 'open' }, 'Too many links were opened from here lately. Try again in a while.'],
      [{ minutes: 2 }, 'Too many links were made from here lately. Try again in 2 minutes.'],
      [undefined, 'Too many links were made from here lately. Try again in a while.'],
    ];
    for (const [params, want] of limits) expect(errorText({ code: 'share_rate_limited', message: 'x', params: params as never })).toBe(want);
    // A deploy refused at a link names the link and the folder it leads out
    // of; a place it doesn't know is the back end's message.
    const linked: [Record<string, unknown>, string][] = [
      [{ link: 'vendor', place: 'workspace' }, "vendor is a link that leads out of the workspace: the deploy won't touch what is there."],
      [{ link: 'plugins/chat/out', place: 'project' }, "plugins/chat/out is a link that leads out of the project: the deploy won't touch what is there."],
      [{ link: 'servers/hub/plugins', place: 'server' }, "servers/hub/plugins is a link that leads out of its server's folder: the deploy won't touch what is there."],
      [{ link: 'vendor', place: 'toString' }, 'the message'],
      [{ place: 'workspace' }, 'the message'],
    ];
    for (const [params, want] of linked) expect(errorText({ code: 'dev_deploy_linked_folder', message: 'the message', params: params as never })).toBe(want);
  });

  it('fills every placeholder of an error from the params its raise sites send', () => {
    // Each place in the back end that raises a listed code with the params
    // written out at the call: the phrase, given those params, leaves no
    // `{name}` unfilled (a phrase naming a param the back end doesn't send).
    const header = readFileSync(new URL('../../../src/core/error_codes.h', import.meta.url), 'utf8');
    const codes = new Set([...header.slice(header.indexOf('kErrorCodes')).matchAll(/^\s*"([a-z0-9_]+)",$/gm)].map((m) => m[1]));
    const src = fileURLToPath(new URL('../../../src', import.meta.url));
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (/\.(cpp|h)$/.test(e.name) && !/_(test|fuzzer)\.cpp$/.test(e.name)) files.push(p);
      }
    };
    walk(src);
    const unfilled: string[] = [];
    let sites = 0;
    for (const file of files) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(/(?:::area|\bcoded|\bwith_detail|\w+_error)\(\s*"([a-z0-9_]+)"/g)) {
        if (!codes.has(m[1])) continue;
        // The call's arguments, to its closing parenthesis (strings skipped).
        let depth = 1;
        let i = m.index! + m[0].length;
        const start = i;
        for (; i < text.length && depth > 0; i++) {
          const c = text[i];
          if (c === '(') depth++;
          else if (c === ')') depth--;
          else if (c === '"') for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === '\\') i++;
        }
        const keys = [...text.slice(start, i - 1).matchAll(/\{\s*"([a-zA-Z][a-zA-Z0-9]*)"\s*,/g)].map((k) => k[1]);
        if (keys.length === 0) continue;
        sites++;
        const params = Object.fromEntries(keys.map((k) => [k, '7']));
        const words = errorPhrase({ code: m[1], message: 'fallback', params }) ?? '';
        if (/\{[a-zA-Z]+\}/.test(words)) unfilled.push(`${m[1]} (${keys.join(', ')}) at ${relative(src, file)}: ${words}`);
      }
    }
    expect(sites).toBeGreaterThan(30);
    expect(unfilled).toEqual([]);
  });

  it('has words for every error code the back end sends', () => {
    const header = readFileSync(new URL('../../../src/core/error_codes.h', import.meta.url), 'utf8');
    const list = header.slice(header.indexOf('kErrorCodes'));
    const codes = [...list.matchAll(/^\s*"([a-z0-9_]+)",$/gm)].map((m) => m[1]);
    expect(codes.length).toBeGreaterThan(100);
    expect(codes.filter((code) => !hasKey('errors', code))).toEqual([]);
  });

  it('words crash causes, with and without their fields', () => {
    expect(crashText({ code: 'javaTooOld', needed: 21 })).toBe('This game needs Java 21 or newer, but an older Java started it.');
    expect(crashText({ code: 'javaTooOld' })).toBe('This game needs a newer Java than the one that started it.');
    expect(crashText({ code: 'modFailed', mod: 'sodium', more: 0 })).toContain('"sodium"');
    expect(crashText({ code: 'somethingNew' })).toBe('Something new');
    // A mod loader's report reads as the first problem, the count and the suggestion.
    const cases: [CrashCause, string][] = [
      [
        {
          code: 'modProblems',
          first: { code: 'needs', mod: { name: 'A', version: '1.0' }, dependency: 'B', range: { op: 'atLeast', version: '2.0' }, found: '1.5' },
          more: 0,
        },
        'A 1.0 needs B 2.0 or newer, not 1.5.',
      ],
      [
        {
          code: 'modProblems',
          first: { code: 'needs', mod: { name: 'Sodium Extra', version: '0.5.1' }, dependency: 'Sodium' },
          more: 1,
          suggestion: { code: 'install', mod: 'sodium', range: { op: 'written', any: ['0.5 or 0.6'] } },
        },
        "Sodium Extra 0.5.1 needs Sodium, which isn't installed. And 1 more problem. Fabric suggests: install sodium 0.5 or 0.6.",
      ],
      [
        {
          code: 'modProblems',
          first: { code: 'breaks', mod: { name: 'A' }, other: { name: 'C', version: '3' } },
          more: 4,
          suggestion: { code: 'replace', mod: { name: 'A', version: '1' }, range: { op: 'below', version: '2' } },
        },
        "A won't run with C 3. And 4 more problems. Fabric suggests: replace A 1 with older than 2.",
      ],
      [{ code: 'modProblems', more: 0 }, 'Some mods are missing a dependency or need another version of one.'],
    ];
    for (const [cause, want] of cases) expect(crashText(cause)).toBe(want);
    expect(crashText(undefined)).toBeUndefined();
  });

  it('humanises codes', () => {
    expect(humanize('auth_no_account')).toBe('Auth no account');
    expect(humanize('')).toBe('');
  });
});

describe('URL helpers', () => {
  it('encode the whole path, so its first slash is %2F', () => {
    expect(thumbUrl('/home/u/.local/share/varu/instances/a b/minecraft/screenshots/2026-01-01_10.png', '2026-01-01T10:00:00Z')).toBe(
      'vthumb://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fvaru%2Finstances%2Fa%20b%2Fminecraft%2Fscreenshots%2F2026-01-01_10.png?v=2026-01-01T10%3A00%3A00Z',
    );
    expect(assetUrl('/d/instances/x/icon.png')).toBe('asset://localhost/%2Fd%2Finstances%2Fx%2Ficon.png');
    expect(assetUrl('/d/a#b?c')).toBe('asset://localhost/%2Fd%2Fa%23b%3Fc');
  });
});

describe('argument builders', () => {
  it('builds launch options with only what is set', () => {
    expect(launchOptions()).toEqual({});
    expect(launchOptions({ ignoreHealth: false, accountId: null, quickPlay: null })).toEqual({});
    expect(launchOptions({ ignoreHealth: true, quickPlay: { kind: 'singleplayer', world: 'W' } })).toEqual({
      quickPlay: { kind: 'singleplayer', world: 'W' },
      ignoreHealth: true,
    });
  });

  it('builds the create spec by loader', () => {
    const cases: [Parameters<typeof createSpec>[0], object][] = [
      [{ name: 'A', gameVersion: '1.21', loader: 'vanilla', loaderVersion: '0.16.0' }, { name: 'A', gameVersion: '1.21' }],
      [{ name: 'A', gameVersion: '1.21', loader: 'fabric', loaderVersion: null }, { name: 'A', gameVersion: '1.21', loader: { kind: 'fabric' } }],
      [
        { name: 'A', gameVersion: '1.21', loader: 'neoforge', loaderVersion: '21.0.1', group: 'Mods' },
        { name: 'A', gameVersion: '1.21', loader: { kind: 'neoforge', version: '21.0.1' }, group: 'Mods' },
      ],
      [{ name: 'A', gameVersion: '1.21', loader: 'vanilla', group: '   ' }, { name: 'A', gameVersion: '1.21' }],
    ];
    for (const [form, spec] of cases) expect(createSpec(form)).toEqual(spec);
  });
});

describe('formatting and routes', () => {
  it('formats progress by unit', () => {
    expect(formatProgress(3, 10, 'items')).toBe('3 / 10');
    expect(formatProgress(3, undefined, 'items')).toBe('3');
    expect(formatProgress(1_500_000, 30_000_000, 'bytes')).toBe('1.5 MB / 30 MB');
    expect(formatBytes(999)).toBe('999 B');
  });

  it('round-trips routes, ids with slashes included', () => {
    for (const r of [
      { page: 'library' },
      { page: 'home' },
      { page: 'instance', id: 'a/b c', tab: 'logs' },
      { page: 'dev', workspaces: true },
      { page: 'dev', workspaceId: 'my ws/1' },
      { page: 'dev', workspaceId: 'w', tab: 'settings' },
    ] as const)
      expect(parseRoute(routeHash(r))).toEqual(r);
    expect(parseRoute('#/instance/x')).toEqual({ page: 'instance', id: 'x', tab: 'overview' });
    expect(parseRoute('#/nowhere')).toEqual({ page: 'home' });
  });
});
