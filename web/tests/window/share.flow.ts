// A workspace shared in the real window, against the launcher's own dev host,
// the stand-in relay (tests/peers/relay, on quic-go) and a Minecraft server
// of an independent protocol implementation (tests/peers/minecraft): the
// share goes on and is ready with the relay's address and links, a player
// of the same implementation joins through the relay's public port, a guest
// that stays is counted, and the share goes off.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Rig } from './fakes';
import { addWorkspace, endFlow, openWorkspace, unexpectedToasts, startFlow, startPeer, stopPeer, textOf, type Peer } from './steps';
import { Driver, Session } from './webdriver';

const binary = process.env.VARU_LAUNCHER_BIN!;
const peers = resolve(__dirname, '../../../tests/peers');
const minecraftPeer = join(peers, 'minecraft', 'servers.js');

let rig: Rig;
let driver: Driver;
let s: Session;
let folder: string;
let relay: Peer<Record<string, unknown>>;
let server: Peer<Record<string, unknown>>;
let guest: Socket | undefined;

// The stand-in relay built offline with Debian's Go, once per build folder
// (beside the launcher, where the relay client's tests build it too; a lock
// keeps parallel builds to one) and again when its source is newer.
function standInRelay(): string {
  const dir = join(dirname(binary), 'stand-in-relay');
  mkdirSync(dir, { recursive: true });
  const bin = join(dir, 'relay');
  const build = `cd "$1" && if [ ! "$2" -nt main.go ]; then GOPATH=/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE="$3" go build -o "$2.tmp" . && mv "$2.tmp" "$2"; fi`;
  execFileSync('timeout', ['300', 'flock', join(dir, 'lock'), 'sh', '-c', build, 'build', join(peers, 'relay'), bin, join(dir, 'cache')], { stdio: ['ignore', 'inherit', 'inherit'] });
  return bin;
}

beforeAll(async () => {
  relay = await startPeer([standInRelay(), 'serve']);
  server = await startPeer(['node', minecraftPeer, 'serve', JSON.stringify([{ name: 'dev', version: '1.20.1', motd: 'shared', online: 0, max: 20 }])]);
  ({ rig, driver, s } = await startFlow(binary, () => ({}), { settings: { devMode: true }, events: ['dev_share'] }));
  folder = join(rig.home, 'flow-share');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, 'varu-dev.yml'),
    [
      'id: flowshare',
      'env_files: [.env]',
      'share:',
      `  relay: '127.0.0.1:${relay.info.quic}'`,
      `  fingerprint: '${relay.info.fingerprint}'`,
      `  minecraft: ${server.info.dev}`,
      '  links: [[Lobby, lobby]]',
      '  state_file: .share/state.json',
      '',
    ].join('\n'),
  );
  writeFileSync(join(folder, '.env'), 'VARU_RELAY_TOKEN=flow-token\n');
}, 360_000);

afterEach(async () => {
  if (s) expect(await unexpectedToasts(s)).toEqual([]);
});

afterAll((suite) =>
  endFlow(suite, s, driver, rig, {
    first: { "closing the guest's connection": () => guest?.destroy() },
    last: { 'stopping the server peer': () => stopPeer(server), 'stopping the relay peer': () => stopPeer(relay) },
  }),
);

describe('sharing a workspace', () => {
  it('goes on through the relay, lets a player in, counts a guest, and goes off', { timeout: 180_000 }, async () => {
    await addWorkspace(s, folder);
    await openWorkspace(s, 'share');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-share]')?.dataset.state === 'off'", 30_000);

    await s.click('[data-testid=dev-ws-share-on]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-share]')?.dataset.state === 'ready'", 90_000);
    expect(await textOf(s, '[data-testid=dev-ws-share-address]')).toBe('play.example');
    expect(await textOf(s, '[data-testid=dev-ws-share-link]')).toMatch(/^Lobby: lobby-.+\.share\.example$/);
    expect(await textOf(s, '[data-testid=dev-ws-share]')).toContain('.share/state.json');
    const states = await s.run<string[]>('return window.__flowEvents.dev_share.map((e) => e.state)');
    expect(states.at(-1)).toBe('ready');

    // A player joins the shared server through the relay's public port.
    const out = execFileSync('timeout', ['60', 'node', minecraftPeer, 'join', '127.0.0.1', String(relay.info.tcp), '1.20.1', 'Guest1'], { encoding: 'utf8' });
    expect(out).toContain('{"joined":"Guest1"}');
    // A guest that stays is counted.
    guest = connect(Number(relay.info.tcp), '127.0.0.1');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-share-guests]')?.textContent === '1'", 30_000);

    await s.click('[data-testid=dev-ws-share-off]');
    await s.until<boolean>("return document.querySelector('[data-testid=dev-ws-share]')?.dataset.state === 'off'", 30_000);
    expect(await s.run<string[]>('return window.__flowEvents.dev_share.map((e) => e.state)')).toContain('off');
  });
});
