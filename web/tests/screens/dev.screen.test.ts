// The dev bench: dev mode off and its way back, relayed events in the lists,
// the console under bursts, creating a server through the EULA step, a dry
// run before the clean, the server page's tabs, a file written after a
// confirm, calm notices for services the host doesn't have yet, and the
// host's token never on screen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { SIZES, launchBrowser, openScreen, type Screen } from './harness';
import { DEV_HOST_TOKEN as HOST_TOKEN, commandError, consoleLines, cliStatus, devBench, devLobby, devSettings, shareStatus, taskRecord } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const lobby = devLobby;
const devOn = { language: 'en', theme: 'dark', devMode: true };
const dev = devBench;

describe('dev bench', () => {
  // The page asks for the bench's chunks and styles as its head is parsed,
  // before the entry has run, and the bench's import takes those (one
  // request each, the styles put in after the entry's): the bench's own
  // chunk, which holds a server's page, and for its other screens the chunk
  // of those; a page opened elsewhere asks for none of them.
  it.each([
    ['#/dev', 'dev-servers', ['DevBench', 'DevScreens']],
    ['#/dev/mcp', 'mcp-record', ['DevBench', 'DevScreens']],
    ['#/dev/server/lobby/console', 'dev-console', ['DevBench']],
    ['#/library', null, []],
  ])('opened at %s, asks for the bench beside the entry', async (hash, shown, chunks) => {
    const s = await openScreen(browser, { hash, handlers: dev() });
    if (shown) await s.testid(shown).waitFor();
    const head = await s.page.evaluate(() => {
      const entry = document.querySelector('script[type=module]')!;
      return [...document.head.querySelectorAll('link')]
        .filter((l) => l.compareDocumentPosition(entry) & Node.DOCUMENT_POSITION_FOLLOWING)
        .map((l) => `${l.rel} ${new URL(l.href).pathname.replace(/-[\w-]+\./, '.')}`);
    });
    const asked = await s.page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => new URL(e.name).pathname.replace(/-[\w-]+\./, '.'))
        .filter((p) => /^\/assets\/Dev(Bench|Screens)\./.test(p)),
    );
    expect(head.filter((l) => /\/Dev(Bench|Screens)\./.test(l)).sort()).toEqual(chunks.map((c) => `modulepreload /assets/${c}.js`));
    expect(asked.sort()).toEqual(chunks.map((c) => `/assets/${c}.js`));
    if (shown === 'dev-console') {
      // The bench's other screens come with the first of them opened.
      await s.page.evaluate(() => (location.hash = '#/dev'));
      await s.testid('dev-servers').waitFor();
      await expect.poll(() => s.page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /\/assets\/DevScreens-/.test(e.name)).length)).toBe(1);
    }
    await s.close();
  });

  it('offers to turn dev mode on when the host says it is off', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_status: [{ error: commandError('dev_mode_off', 'Dev mode is off.') }, { value: { machine: {} } }],
        settings_set: { value: devOn },
      }),
    });
    await s.testid('dev-turn-on').click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { devMode: true } });
    await s.testid('dev-servers').waitFor();
    expect(await s.calls('dev_status')).toHaveLength(2);
    await s.close();
  });

  // The server page's calls are all refused while dev mode is off: one
  // toast says so, and it goes once dev mode is turned on in Settings.
  it('says dev mode is off once for its calls, and takes it back once it is on', async () => {
    const off = { error: commandError('dev_mode_off', 'Dev mode is off.') };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ settings_get: { value: { ...devOn, devMode: false } }, dev_server_get: off, dev_server_logs: off, settings_set: { value: devOn } }),
    });
    await s.waitForCall('dev_server_logs');
    await s.waitForCall('dev_server_get');
    const offToasts = s.page.locator('[data-testid=toast]', { hasText: 'Turn on dev mode in Settings first.' });
    await offToasts.first().waitFor();
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await offToasts.count()).toBe(1);
    await s.page.evaluate(() => (location.hash = '#/settings/developer'));
    await s.testid('set-devMode').click();
    expect((await s.waitForCall('settings_set'))[0].args).toEqual({ patch: { devMode: true } });
    await expect.poll(() => offToasts.count()).toBe(0);
    await s.close();
  });

  it('never shows the host token, and shows the MCP token only when asked', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev() });
    await expect.poll(() => s.testid('dev-host').textContent()).toContain('http://127.0.0.1:40123');
    expect(await s.page.content()).not.toContain(HOST_TOKEN);
    expect(await s.testid('dev-mcp-token').textContent()).not.toContain('mcp-secret-1');
    await s.testid('dev-mcp-token-reveal').click();
    expect(await s.testid('dev-mcp-token').textContent()).toBe('mcp-secret-1');
    expect(await s.page.content()).not.toContain(HOST_TOKEN);
    await s.close();
  });

  for (const size of SIZES) {
    it(`puts the servers and New server first at ${size.width}x${size.height}, the host's figures in words`, async () => {
      const s = await openScreen(browser, { size, hash: '#/dev', handlers: dev() });
      await s.testid('dev-host-line').waitFor();
      const box = await s.testid('dev-new-server').boundingBox();
      expect(box!.y + box!.height).toBeLessThanOrEqual(size.height);
      const hostText = (await s.testid('dev-host').textContent())!;
      expect(hostText).toContain('Version 0.3.0, process 4242, started');
      expect(hostText).toContain('Listening on http://127.0.0.1:40123');
      expect(hostText).toContain("9.4 GB of memory free");
      for (const raw of ['startedAt', 'protocol', 'availableMemoryMb', '2026-12-29T05:00:00Z']) expect(hostText).not.toContain(raw);
      // A healthy host offers no Retry.
      expect(await s.testid('dev-reload').count()).toBe(0);
      await s.close();
    });
  }

  it('names each shared workspace in the Sharing card, and shows what Share did and what the relay says', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_share_status: { value: [shareStatus({ workspace: 'shop', state: 'off' })] },
        dev_share_on: { value: shareStatus({ workspace: 'shop', state: 'connecting' }) },
      }),
    });
    await expect.poll(() => s.testid('dev-share-row').textContent()).toBe('shop · Off');
    await s.testid('dev-share-action').click();
    await expect.poll(() => s.testid('dev-share-row').textContent()).toBe('shop · Connecting');
    await s.emit('dev_share', shareStatus({ workspace: 'shop', state: 'ready', code: 'AB12' }));
    await expect.poll(() => s.testid('dev-share-row').allTextContents()).toEqual(['shop · Shared · AB12']);
    // A relay that drops reads in words the moment the host says so, never
    // as "Shared" nor in the relay client's own words.
    await s.emit('dev_share', shareStatus({ workspace: 'shop', state: 'reconnecting', code: 'AB12', error: 'connect: Connection refused (os error 111)' }));
    await expect.poll(() => s.testid('dev-share-row').textContent()).toBe("shop · The relay relay.example:7000 can't be reached: trying again.");
    await s.emit('dev_share', shareStatus({ workspace: 'shop', state: 'failed', error: 'connect: Connection refused (os error 111)' }));
    await expect.poll(() => s.testid('dev-share-row').textContent()).toBe("shop · The relay relay.example:7000 can't be reached.");
    await s.close();
  });

  it('says an agent set up without the varu command isn\'t usable yet', async () => {
    const run = async (installed: boolean) => {
      const s = await openScreen(browser, {
        hash: '#/dev',
        handlers: dev({
          dev_cli_status: { value: cliStatus(installed ? { installed: '0.3.0' } : {}) },
          'plugin:dialog|open': { value: '/home/player/code/shop' },
          dev_agent_setup: { value: { dir: '/home/player/code/shop', files: [] } },
        }),
      });
      await s.testid('dev-cli-state').waitFor();
      await s.testid('dev-agent').click();
      await s.waitForCall('dev_agent_setup');
      const toast = s.page.locator('.toast');
      await expect.poll(() => toast.first().textContent()).toContain('/home/player/code/shop');
      const said = [await toast.first().textContent(), await s.page.locator('.toast.error').count()] as const;
      await s.close();
      return said;
    };
    const [without, errors] = await run(false);
    expect(without).toContain('isn\'t installed');
    expect(errors).toBe(1);
    const [withCli, none] = await run(true);
    expect(withCli).not.toContain('isn\'t installed');
    expect(none).toBe(0);
  });

  it('names each file an agent set-up left and why, replaces them on Replace, and says done only then', async () => {
    const dir = '/home/player/code/shop';
    const kept = {
      command: '/usr/bin/varu',
      dir,
      kept: [
        { command: '/old/bin/varu', file: '.mcp.json', why: 'own_entry' },
        { file: '.claude/skills/varu-dev/SKILL.md', why: 'differs' },
        { file: '.claude/skills/varu-dev-workspace/SKILL.md', why: 'differs' },
      ],
      lines: [
        '.mcp.json keeps its own varu-dev entry (/old/bin/varu): --force replaces it',
        '.claude/skills/varu-dev/SKILL.md exists and differs: --force replaces it',
        '.claude/skills/varu-dev-workspace/SKILL.md exists and differs: --force replaces it',
      ],
      written: [],
    };
    const replaced = { ...kept, kept: [], lines: ['.mcp.json runs varu-dev: /usr/bin/varu dev mcp --stdio'], written: ['.mcp.json', '.claude/skills/varu-dev/SKILL.md', '.claude/skills/varu-dev-workspace/SKILL.md'] };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': { value: dir },
        dev_agent_setup: [{ value: kept }, { value: replaced }],
      }),
    });
    await s.testid('dev-cli-state').waitFor();
    const notice = s.testid('dev-tools').getByTestId('dev-agent-kept');
    await s.testid('dev-agent').click();
    await expect.poll(() => notice.locator('p').textContent()).toBe(
      `The agent set-up in ${dir} left .mcp.json (/old/bin/varu), .claude/skills/varu-dev/SKILL.md, .claude/skills/varu-dev-workspace/SKILL.md as they were: they differ from what it writes.`,
    );
    // Left files are no success, and the window has a button, not a flag.
    expect(await s.page.locator('.toast').count()).toBe(0);
    expect(await s.page.locator('body').textContent()).not.toContain('--force');
    await notice.getByTestId('dev-agent-replace').click();
    expect((await s.waitForCall('dev_agent_setup', 2))[1].args).toEqual({ dir, force: true });
    await notice.waitFor({ state: 'detached' });
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([`Agent set up in ${dir}.`]);
    await s.close();
  });

  // The card speaks of one folder: a set-up of another folder takes the
  // last one's notice away, whether it fails or goes through.
  it('drops the last folder\'s notice when a set-up of another folder starts, failed or done', async () => {
    const first = '/home/player/code/shop';
    const second = '/home/player/code/other';
    const kept = { command: '/usr/bin/varu', dir: first, kept: [{ file: '.claude/skills/varu-dev/SKILL.md', why: 'differs' }], lines: [], written: ['.mcp.json'] };
    const failed = commandError('io', `${second}/AGENTS.md couldn't be written.`);
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': [{ value: first }, { value: second }, { value: first }, { value: second }],
        dev_agent_setup: [{ value: kept }, { error: failed }, { value: kept }, { hold: true }],
      }),
    });
    await s.testid('dev-cli-state').waitFor();
    const notice = s.testid('dev-tools').getByTestId('dev-agent-kept');
    await s.testid('dev-agent').click();
    await expect.poll(() => notice.locator('p').textContent()).toContain(first);
    await s.testid('dev-agent').click();
    expect((await s.waitForCall('dev_agent_setup', 2))[1].args).toEqual({ dir: second });
    await expect.poll(() => s.testid('toast-text').count()).toBe(1);
    expect(await notice.count()).toBe(0);
    // The notice goes as the next set-up starts, before its answer.
    await s.testid('dev-agent').click();
    await expect.poll(() => notice.locator('p').textContent()).toContain(first);
    await s.testid('dev-agent').click();
    await s.waitForCall('dev_agent_setup', 4);
    await notice.waitFor({ state: 'detached' });
    await s.close();
  });

  it('names the links out of the folder an agent set-up left and where they lead, writes through them only once confirmed, and says no success while files are left', async () => {
    const dir = '/home/player/code/cloned';
    const out = {
      command: 'varu',
      dir,
      kept: [
        { file: '.claude/skills/varu-dev/SKILL.md', leadsTo: '/home/player/.ssh/authorized_keys', why: 'leads_out' },
        { file: '.claude/skills/varu-dev-workspace/SKILL.md', leadsTo: '/home/player/.ssh/rc', why: 'leads_nowhere' },
      ],
      lines: [],
      written: ['.mcp.json'],
    };
    const through = { ...out, kept: [out.kept[1]], written: ['.claude/skills/varu-dev/SKILL.md'] };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_cli_status: { value: cliStatus({}) },
        'plugin:dialog|open': { value: dir },
        dev_agent_setup: [{ value: out }, { value: through }],
      }),
    });
    await s.testid('dev-cli-state').waitFor();
    const notice = s.testid('dev-tools').getByTestId('dev-agent-kept');
    await s.testid('dev-agent').click();
    await expect.poll(() => notice.locator('p').textContent()).toBe(
      '.claude/skills/varu-dev/SKILL.md → /home/player/.ssh/authorized_keys, .claude/skills/varu-dev-workspace/SKILL.md → /home/player/.ssh/rc lead out of the folder, so nothing was written there.',
    );
    // Only links are left: nothing to replace, and no word of success.
    expect(await notice.getByTestId('dev-agent-replace').count()).toBe(0);
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([
      `The agent files in ${dir} run the varu command, which isn't installed: install the command-line tool in the bench first.`,
    ]);
    // Writing through asks first, naming only the file that is there.
    await notice.getByTestId('dev-agent-through').click();
    expect(await notice.getByTestId('dev-agent-through-ask').textContent()).toBe(
      'This changes .claude/skills/varu-dev/SKILL.md → /home/player/.ssh/authorized_keys, outside the folder. Write them?',
    );
    expect(await s.calls('dev_agent_setup')).toHaveLength(1);
    await notice.getByTestId('dev-agent-through').click();
    expect((await s.waitForCall('dev_agent_setup', 2))[1].args).toEqual({ dir, throughLinks: true });
    // The link to nothing stays said, and offers no writing through.
    await expect.poll(() => notice.locator('p').textContent()).toBe(
      '.claude/skills/varu-dev-workspace/SKILL.md → /home/player/.ssh/rc lead out of the folder, so nothing was written there.',
    );
    expect(await notice.getByTestId('dev-agent-through').count()).toBe(0);
    await s.close();
  });

  it('asks again, naming each file outside, before a forced set-up replaces it whole, and says the files of another user it refused', async () => {
    const dir = '/home/player/code/cloned';
    const asked = {
      command: 'varu',
      dir,
      kept: [{ file: '.claude/skills/varu-dev/SKILL.md', leadsTo: '/home/player/.ssh/authorized_keys', why: 'replace_outside' }],
      refused: [{ file: '.claude/skills/varu-dev-workspace/SKILL.md', leadsTo: '/srv/team/skills/SKILL.md', owner: 'nobody' }],
      lines: [],
      written: ['.mcp.json'],
    };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': { value: dir },
        dev_agent_setup: [{ value: asked }, { value: { ...asked, kept: [], written: ['.claude/skills/varu-dev/SKILL.md'] } }],
      }),
    });
    await s.testid('dev-cli-state').waitFor();
    const notice = s.testid('dev-tools').getByTestId('dev-agent-kept');
    await s.testid('dev-agent').click();
    await expect.poll(() => notice.locator('p').textContent()).toBe(
      '.claude/skills/varu-dev/SKILL.md → /home/player/.ssh/authorized_keys lead out of the folder to files that replacing would overwrite whole, so they were left as they are. .claude/skills/varu-dev-workspace/SKILL.md → /srv/team/skills/SKILL.md belongs to nobody: left as they are.',
    );
    expect(await notice.getByTestId('dev-agent-replace').count()).toBe(0);
    expect(await s.page.locator('.toast').count()).toBe(0);
    await notice.getByTestId('dev-agent-replace-outside').click();
    expect(await notice.getByTestId('dev-agent-replace-outside-ask').textContent()).toBe(
      "This replaces /home/player/.ssh/authorized_keys whole with the launcher's text, and what they hold now is lost. Replace them?",
    );
    expect(await s.calls('dev_agent_setup')).toHaveLength(1);
    await notice.getByTestId('dev-agent-replace-outside').click();
    expect((await s.waitForCall('dev_agent_setup', 2))[1].args).toEqual({ dir, force: true, replaceOutside: ['/home/player/.ssh/authorized_keys'] });
    // The refusal stays said.
    await expect.poll(() => notice.locator('p').textContent()).toBe('.claude/skills/varu-dev-workspace/SKILL.md → /srv/team/skills/SKILL.md belongs to nobody: left as they are.');
    await s.close();
  });

  it('sets an agent up in a folder others can change only once the user trusts it, asking first what the trust allows', async () => {
    const dir = '/srv/team/shop';
    const params = { folder: '/srv/team', who: 'the members of the group team', mode: '2775', doing: 'set up an agent there', trusting: dir, askedAgain: 0 };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': { value: dir },
        dev_agent_setup: [{ error: commandError('dev_folder_others_can_change', 'x', { params }) }, { value: { command: 'varu', dir, kept: [], lines: [], written: ['.mcp.json'] } }],
      }),
    });
    await s.testid('dev-cli-state').waitFor();
    await s.testid('dev-agent').click();
    // The one confirm of a folder others can change: the refusal, and what
    // trusting it allows.
    const ask = s.testid('folder-trust-confirm');
    await expect.poll(() => ask.textContent()).toContain('/srv/team can be changed by the members of the group team (mode 2775)');
    expect(await ask.textContent()).toContain('Trust /srv/team/shop? Anyone who can change /srv/team could then run code as you.');
    expect(await s.calls('dev_agent_setup')).toHaveLength(1);
    await s.testid('folder-trust-go').click();
    expect((await s.waitForCall('dev_agent_setup', 2))[1].args).toEqual({ dir, trustFolder: true });
    await ask.waitFor({ state: 'detached' });
    await s.close();
  });

  it('reads the host card again when another dev host takes over', async () => {
    const first = { url: 'http://127.0.0.1:40123', token: HOST_TOKEN, pid: 4242, protocol: 1, version: '0.3.0', startedAt: '2026-12-29T05:00:00Z', exe: '/opt/varu/varu-launcher' };
    const second = { ...first, url: 'http://127.0.0.1:40777', pid: 5151, startedAt: '2026-12-29T06:00:00Z' };
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_host_info: [{ value: first }, { value: second }] }) });
    await expect.poll(() => s.testid('dev-host-line').textContent()).toContain('process 4242');
    await s.emit('dev_host_changed', { url: second.url, pid: second.pid, protocol: 1, version: '0.3.0', startedAt: second.startedAt, exe: second.exe });
    await expect.poll(() => s.testid('dev-host-line').textContent()).toContain('process 5151');
    expect(await s.testid('dev-host-url').textContent()).toContain('http://127.0.0.1:40777');
    expect(await s.calls('dev_host_info')).toHaveLength(2);
    expect(await s.page.content()).not.toContain(HOST_TOKEN);
    await s.close();
  });

  it('says where a moved Dev MCP listens now, beside the agent set-up, and sets an agent up again', async () => {
    const mcp = { claudeCommand: 'claude mcp add …', cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 41234, stdioCommand: 'varu dev mcp --stdio', token: 'mcp-secret-2', url: 'http://127.0.0.1:41234/mcp' };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_mcp_info: { value: { ...mcp, movedFrom: 25699 } },
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': { value: '/home/player/code/shop' },
        dev_agent_setup: { value: { dir: '/home/player/code/shop', files: [] } },
      }),
    });
    const moved = s.testid('dev-tools').getByTestId('dev-mcp-moved');
    await expect.poll(() => moved.textContent()).toContain('Another program took port 25699, so the Dev MCP moved to http://127.0.0.1:41234/mcp with a new token.');
    expect(await s.page.content()).not.toContain('mcp-secret-2');
    await moved.getByTestId('dev-agent-again').click();
    expect((await s.waitForCall('dev_agent_setup'))[0].args).toEqual({ dir: '/home/player/code/shop' });
    await moved.waitFor({ state: 'detached' });
    await s.close();
    // An endpoint on the port it asked for says nothing of it.
    const calm = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_mcp_info: { value: mcp } }) });
    await expect.poll(() => calm.testid('dev-mcp-state').textContent()).toBe('Listening on http://127.0.0.1:41234/mcp');
    expect(await calm.testid('dev-mcp-moved').count()).toBe(0);
    await calm.close();
  });

  it('keeps a moved Dev MCP\'s notice gone at later visits once an agent is set up again', async () => {
    const mcp = { claudeCommand: 'claude mcp add …', cli: 'varu', file: '/home/player/.varu/dev/mcp.json', movedFrom: 25699, port: 41234, stdioCommand: 'varu dev mcp --stdio', token: 'mcp-secret-2', url: 'http://127.0.0.1:41234/mcp' };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_mcp_info: { value: mcp },
        dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) },
        'plugin:dialog|open': { value: '/home/player/code/shop' },
        dev_agent_setup: { value: { dir: '/home/player/code/shop', files: [] } },
      }),
    });
    await s.testid('dev-mcp-moved').getByTestId('dev-agent-again').click();
    await s.testid('dev-mcp-moved').waitFor({ state: 'detached' });
    for (const away of ['#/dev/mcp', '#/library']) {
      await s.page.evaluate((h) => (location.hash = h), away);
      await s.page.evaluate(() => (location.hash = '#/dev'));
      await expect.poll(() => s.calls('dev_mcp_info').then((c) => c.length)).toBeGreaterThan(1);
      await expect.poll(() => s.testid('dev-mcp-state').textContent()).toBe('Listening on http://127.0.0.1:41234/mcp');
      expect(await s.testid('dev-mcp-moved').count()).toBe(0);
    }
    await s.close();
  });

  // A replaced dev host starts the MCP on the same port with a new token:
  // agents set up with the HTTP line are refused from then on.
  it.each([
    ['the bench', '#/dev', 'dev-tools'],
    ['the MCP page', '#/dev/mcp', 'mcp-record'],
  ])('says on %s that a replaced host\'s Dev MCP has a new token, with the new line to copy', async (_where, hash, card) => {
    const url = 'http://127.0.0.1:25699/mcp';
    const line = (token: string) => `claude mcp add --transport http varu-dev ${url} --header "Authorization: Bearer ${token}"`;
    const record = (token: string) => ({ claudeCommand: line(token), cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token, url });
    const s = await openScreen(browser, {
      hash,
      handlers: dev({ dev_mcp_info: [{ value: record('old-token-1111') }, { value: record('new-token-2222') }], copy_text: { value: null } }),
    });
    const box = s.testid(card);
    await expect.poll(() => s.calls('dev_mcp_info').then((c) => c.length)).toBe(1);
    await box.getByText(url).first().waitFor();
    expect(await box.getByTestId('dev-mcp-renewed').count()).toBe(0);
    await s.emit('dev_host_changed', { url: 'http://127.0.0.1:40777', pid: 5151, protocol: 1, version: '0.3.0', startedAt: '2026-12-29T06:00:00Z', exe: '/opt/varu/varu-launcher' });
    const renewed = box.getByTestId('dev-mcp-renewed');
    await expect.poll(() => renewed.locator('p').first().textContent()).toBe(`The dev host was replaced, and the Dev MCP at ${url} has a new token: agents set up with its HTTP line are refused until they are set up again with this one.`);
    expect(await renewed.getByTestId('dev-mcp-renewed-line').textContent()).toBe(line('•'.repeat(14)));
    expect(await s.page.content()).not.toContain('new-token-2222');
    await renewed.getByTestId('dev-mcp-renewed-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: line('new-token-2222') });
    await renewed.waitFor({ state: 'detached' });
    // Dealt with: a later visit says nothing of it.
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.page.evaluate((h) => (location.hash = h), hash);
    await expect.poll(() => s.calls('dev_mcp_info').then((c) => c.length)).toBe(3);
    await box.getByText(url).first().waitFor();
    expect(await s.testid('dev-mcp-renewed').count()).toBe(0);
    await s.close();
  });

  // A token set anew with the same dev host (the developer's own, in the
  // dev settings) is said as a new token, not as a replaced host.
  it.each([
    ['the bench', '#/dev', 'dev-tools'],
    ['the MCP page', '#/dev/mcp', 'mcp-record'],
  ])('says on %s that the Dev MCP\'s token changed when the dev host is the same one', async (_where, hash, card) => {
    const url = 'http://127.0.0.1:25699/mcp';
    const line = (token: string) => `claude mcp add --transport http varu-dev ${url} --header "Authorization: Bearer ${token}"`;
    const record = (token: string) => ({ claudeCommand: line(token), cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token, url });
    const s = await openScreen(browser, {
      hash,
      handlers: dev({ dev_mcp_info: [{ value: record('old-token-1111') }, { value: record('my-own-token-2222') }], copy_text: { value: null } }),
    });
    const box = s.testid(card);
    await box.getByText(url).first().waitFor();
    expect(await box.getByTestId('dev-mcp-renewed').count()).toBe(0);
    // Read again at the next visit: the host's process is the one read before.
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.page.evaluate((h) => (location.hash = h), hash);
    await expect.poll(() => s.calls('dev_mcp_info').then((c) => c.length)).toBe(2);
    const renewed = s.testid(card).getByTestId('dev-mcp-renewed');
    await expect.poll(() => renewed.locator('p').first().textContent()).toBe(`The Dev MCP's token changed: agents set up with the HTTP line of ${url} are refused until they are set up again with this one.`);
    expect(await renewed.getByTestId('dev-mcp-renewed-line').textContent()).toBe(line('•'.repeat(17)));
    await renewed.getByTestId('dev-mcp-renewed-copy').click();
    expect((await s.waitForCall('copy_text'))[0].args).toEqual({ text: line('my-own-token-2222') });
    await renewed.waitFor({ state: 'detached' });
    await s.close();
  });

  // The back end's fingerprint of the token last seen differs too once the
  // token is new: the dev host's process, read at both visits, decides what
  // is said, on either page.
  it.each([
    ['the bench', 4242, '#/dev', 'dev-tools', "The Dev MCP's token changed: agents set up with the HTTP line of"],
    ['the MCP page', 4242, '#/dev/mcp', 'mcp-record', "The Dev MCP's token changed: agents set up with the HTTP line of"],
    ['the bench', 5151, '#/dev', 'dev-tools', 'The dev host was replaced, and the Dev MCP at'],
    ['the MCP page', 5151, '#/dev/mcp', 'mcp-record', 'The dev host was replaced, and the Dev MCP at'],
  ])('says on %s what made the token new, the host then process %i, beside the fingerprint\'s word', async (_where, pid, hash, card, said) => {
    const url = 'http://127.0.0.1:25699/mcp';
    const record = (token: string) => ({ claudeCommand: `claude … ${token}`, cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token, url });
    const host = { url: 'http://127.0.0.1:40123', token: HOST_TOKEN, pid: 4242, protocol: 1, version: '0.3.0', startedAt: '2026-12-29T05:00:00Z', exe: '/opt/varu/varu-launcher' };
    const s = await openScreen(browser, {
      hash,
      handlers: dev({
        dev_mcp_info: [{ value: record('old-token-1111') }, { value: record('new-token-2222') }],
        dev_mcp_token_seen: [{ value: false }, { value: true }],
        dev_host_info: [{ value: host }, { value: { ...host, pid } }],
      }),
    });
    await s.testid(card).getByText(url).first().waitFor();
    await s.waitForCall('dev_mcp_token_seen');
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.page.evaluate((h) => (location.hash = h), hash);
    await s.waitForCall('dev_mcp_token_seen', 2);
    const renewed = s.testid(card).getByTestId('dev-mcp-renewed');
    await expect.poll(() => renewed.locator('p').first().textContent()).toContain(said);
    await s.close();
  });

  // A token set and saved on the bench, the dev host the same one, is said
  // once as a changed token: on the bench, then on the MCP page and back.
  it('says a token saved on the bench is a changed token, on the bench and the MCP page', async () => {
    const url = 'http://127.0.0.1:25699/mcp';
    const record = (token: string) => ({ claudeCommand: `claude … ${token}`, cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token, url });
    const changed = `The Dev MCP's token changed: agents set up with the HTTP line of ${url} are refused until they are set up again with this one.`;
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_mcp_info: [{ value: record('old-token-1111') }, { value: record('my-own-token-2222') }],
        dev_mcp_token_seen: [{ value: false }, { value: true }],
        dev_settings_set: { value: devSettings({ mcpToken: 'my-own-token-2222' }) },
      }),
    });
    await s.testid('dev-tools').getByText(url).first().waitFor();
    await s.testid('dev-set-mcpToken').fill('my-own-token-2222');
    await s.testid('dev-settings-save').click();
    expect((await s.waitForCall('dev_settings_set'))[0].args).toEqual({ patch: { mcpToken: 'my-own-token-2222' } });
    const notices = () => s.page.getByTestId('dev-mcp-renewed');
    await expect.poll(() => notices().locator('p').first().textContent()).toBe(changed);
    for (const [hash, card] of [['#/dev/mcp', 'mcp-record'], ['#/dev', 'dev-tools']]) {
      await s.page.evaluate((h) => (location.hash = h), hash);
      await s.testid(card).waitFor();
      await expect.poll(() => s.calls('dev_mcp_token_seen').then((c) => c.at(-1)?.args)).toEqual({ token: 'my-own-token-2222', accept: false });
      await expect.poll(() => notices().locator('p:first-child').allTextContents()).toEqual([changed]);
    }
    await s.close();
  });

  // The token kept from an earlier window session (its fingerprint, in the
  // back end) differs: the change is said at once, on the first read, as a
  // changed token, since nothing says why (the user may have removed it on
  // the same dev host).
  it.each([
    ['the bench', '#/dev', 'dev-tools'],
    ['the MCP page', '#/dev/mcp', 'mcp-record'],
  ])('says on %s at a new start that the token changed since the last session, until it is dealt with', async (_where, hash, card) => {
    const url = 'http://127.0.0.1:25699/mcp';
    const line = `claude mcp add --transport http varu-dev ${url} --header "Authorization: Bearer new-token-2222"`;
    const record = { claudeCommand: line, cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token: 'new-token-2222', url };
    const s = await openScreen(browser, {
      hash,
      handlers: dev({ dev_mcp_info: { value: record }, dev_mcp_token_seen: [{ value: true }, { value: false }], copy_text: { value: null } }),
    });
    const renewed = s.testid(card).getByTestId('dev-mcp-renewed');
    await expect.poll(() => renewed.locator('p').first().textContent()).toBe(`The Dev MCP's token changed: agents set up with the HTTP line of ${url} are refused until they are set up again with this one.`);
    expect((await s.calls('dev_mcp_token_seen'))[0].args).toEqual({ token: 'new-token-2222', accept: false });
    await renewed.getByTestId('dev-mcp-renewed-copy').click();
    await renewed.waitFor({ state: 'detached' });
    // Dealt with: the new token's fingerprint is kept from then on.
    await expect.poll(async () => (await s.calls('dev_mcp_token_seen')).at(-1)?.args).toEqual({ token: 'new-token-2222', accept: true });
    await s.close();
  });

  it('says nothing at a new start when the token is the one last seen', async () => {
    const record = { claudeCommand: 'claude …', cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token: 'same-token-1111', url: 'http://127.0.0.1:25699/mcp' };
    const s = await openScreen(browser, { hash: '#/dev/mcp', handlers: dev({ dev_mcp_info: { value: record }, dev_mcp_token_seen: { value: false } }) });
    await s.waitForCall('dev_mcp_token_seen');
    await s.testid('mcp-claude').waitFor();
    expect(await s.testid('dev-mcp-renewed').count()).toBe(0);
    await s.close();
  });

  it('says nothing of a new token after the MCP page\'s own stop and start', async () => {
    const record = (token: string) => ({ claudeCommand: `claude … ${token}`, cli: 'varu', file: '/home/player/.varu/dev/mcp.json', port: 25699, stdioCommand: 'varu dev mcp --stdio', token, url: 'http://127.0.0.1:25699/mcp' });
    const s = await openScreen(browser, {
      hash: '#/dev/mcp',
      handlers: dev({ dev_mcp_info: { value: record('old-token-1111') }, dev_mcp_stop: { value: null }, dev_mcp_start: { value: record('new-token-2222') } }),
    });
    await s.testid('mcp-stop').click();
    await s.testid('mcp-start').click();
    await expect.poll(() => s.testid('mcp-claude').textContent()).toBe(`claude … ${'•'.repeat(14)}`);
    expect(await s.testid('dev-mcp-renewed').count()).toBe(0);
    await s.close();
  });

  it('keeps each bench card as tall as its own content, not the tallest of its row', async () => {
    const s = await openScreen(browser, { size: { width: 1280, height: 800 }, hash: '#/dev', handlers: dev({ dev_cli_status: { value: cliStatus({ installed: '0.3.0' }) } }) });
    await s.testid('dev-settings-save').waitFor();
    await s.testid('dev-cli-remove').waitFor();
    // The room below each card's last line, by card; a row's cards share a top.
    const cards = await s.page.locator('[data-testid=dev-bench] > .card').evaluateAll((els) =>
      els.map((card) => {
        const box = card.getBoundingClientRect();
        const bottom = Math.max(...[...card.children].map((c) => c.getBoundingClientRect().bottom + parseFloat(getComputedStyle(c).marginBottom)));
        return { id: card.getAttribute('data-testid'), top: Math.round(box.top), room: Math.round(box.bottom - bottom - parseFloat(getComputedStyle(card).paddingBottom)) };
      }),
    );
    const rows = new Set(cards.map((c) => c.top));
    expect(rows.size, JSON.stringify(cards)).toBeLessThan(cards.length);
    for (const c of cards) expect(c.room, c.id ?? '').toBeLessThanOrEqual(2);
    await s.close();
  });

  it('follows the relayed server list and states', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev() });
    await s.testid('dev-server').waitFor();
    await s.emit('dev_servers_changed', [lobby, { ...lobby, id: 'game', name: 'Game' }]);
    await expect.poll(() => s.testid('dev-server').count()).toBe(2);
    await s.emit('dev_server_state', { serverId: 'game', state: 'running', pid: 99, run: 1 });
    await expect.poll(() => s.page.locator('[data-testid=dev-server][data-id=game]').getAttribute('data-state')).toBe('running');
    expect(await s.page.locator('[data-testid=dev-server][data-id=lobby]').getAttribute('data-state')).toBe('stopped');
    await s.emit('dev_clients_changed', [{ id: 'c1', name: 'Tester1' }]);
    await expect.poll(() => s.testid('dev-clients-list').textContent()).toContain('Tester1');
    await s.close();
  });

  it('previews a clean with a dry run, and cleans only after the confirm', async () => {
    const report = (dryRun: boolean) => ({ dryRun, kinds: [{ kind: 'logs', items: 3, bytes: 3000 }, { kind: 'crash', items: 1, bytes: 1000 }], bytes: 4000, cache: { items: 0, bytes: 0 }, errors: [], ms: 2 });
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_clean: [{ value: report(true) }, { value: report(false) }] }) });
    await s.testid('dev-clean').click();
    await expect.poll(() => s.testid('dev-clean-preview').textContent()).toContain('4 items');
    expect((await s.calls('dev_clean')).map((c) => c.args)).toEqual([{ dryRun: true }]);
    await s.testid('dev-clean-now').click();
    expect((await s.waitForCall('dev_clean', 2))[1].args).toEqual({});
    await s.close();
  });

  // What the clean left alone (a server folder refused as moved, a folder
  // in one that leads out) is said, by its path and with its way on, in the
  // preview and after the clean; a long path wraps in the dialog and toast.
  it('says what a clean left alone and why, before and after it', async () => {
    const dir = '/home/player/.local/share/varu/dev/servers/a-server-folder-with-a-rather-long-name-that-has-no-spaces';
    const moved = `${dir} is no longer the folder this server was made or adopted with (it was moved, or a link or another folder was put in its place), so the launcher left everything there as it is: put the server's own folder back there, or adopt this folder again if it is the server's now.`;
    const out = `${dir}/logs leads out of the server's folder, so the launcher didn't remove the old files in logs: put a file or folder of the server's own there in place of the link, then try again.`;
    const report = (dryRun: boolean, items: number, errors: string[]) => ({ dryRun, kinds: [{ kind: 'server_logs', items, bytes: items * 1000 }], bytes: items * 1000, cache: { items: 0, bytes: 0 }, errors, ms: 2 });
    const inView = (s: Screen, id: string) =>
      s.page.evaluate((id) => {
        const el = document.querySelector(`[data-testid=${id}]`)!;
        const box = el.getBoundingClientRect();
        return el.scrollWidth <= el.clientWidth && box.left >= 0 && box.right <= innerWidth;
      }, id);
    for (const size of SIZES) {
      const s = await openScreen(browser, {
        size,
        hash: '#/dev',
        handlers: dev({ dev_clean: [{ value: report(true, 0, [`${dir}: ${moved}`]) }, { value: report(true, 2, [`${dir}/logs: ${out}`]) }, { value: report(false, 2, [`${dir}/logs: ${out}`]) }] }),
      });
      await s.testid('dev-clean').click();
      await expect.poll(() => s.testid('dev-clean-preview').textContent()).toBe('Nothing to clean.');
      expect(await s.testid('dev-clean-left').allTextContents()).toEqual([moved]);
      expect(await inView(s, 'dev-clean-confirm')).toBe(true);
      await s.page.keyboard.press('Escape');
      await s.testid('dev-clean-confirm').waitFor({ state: 'detached' });

      await s.testid('dev-clean').click();
      await expect.poll(() => s.testid('dev-clean-preview').textContent()).toContain('2 items');
      expect(await s.testid('dev-clean-left').allTextContents()).toEqual([out]);
      await s.testid('dev-clean-now').click();
      await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([`Cleaned. ${out}`]);
      expect(await s.page.locator('.toast.error').count()).toBe(1);
      expect(await inView(s, 'toast')).toBe(true);
      await s.close();
    }
  });

  it('creates a server through the EULA step, its task shown without a cancel', async () => {
    const noEula = { stewardRepo: 'varu/steward', portBase: 25700 };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_settings_get: { value: noEula },
        dev_eula_accept: { value: { ...noEula, eulaAcceptedAt: '2026-12-29T05:10:00Z' } },
        dev_server_create: { hold: true },
        open_url: { value: null },
      }),
    });
    await s.testid('dev-eula').waitFor();
    // The EULA can be read before it is accepted, from the bench and the step.
    await s.testid('dev-eula-read').click();
    expect((await s.waitForCall('open_url'))[0].args).toEqual({ url: 'https://aka.ms/MinecraftEULA' });
    await s.testid('dev-new-server').click();
    expect(await s.testid('dev-create-eula-read').textContent()).toContain('Read the Minecraft EULA');
    await s.testid('dev-create-eula-read').click();
    expect((await s.waitForCall('open_url', 2))[1].args).toEqual({ url: 'https://aka.ms/MinecraftEULA' });
    expect(await s.calls('dev_eula_accept')).toHaveLength(0);
    await s.testid('dev-create-eula').click();
    await s.waitForCall('dev_eula_accept');
    // After the EULA step the focus is on the form's first field, not lost.
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('dev-create-name');
    await s.testid('dev-create-name').fill(' Lobby ');
    await s.testid('dev-create-version').fill('1.21.4');
    await s.testid('dev-create-memory').fill('1024');
    await s.testid('dev-create-go').click();
    expect((await s.waitForCall('dev_server_create'))[0].args).toEqual({ spec: { name: 'Lobby', template: 'empty', kind: 'paper', version: '1.21.4', memoryMb: 1024 } });
    await s.emit('task', taskRecord({ id: '1000000042', kind: 'dev_server_create', title: { code: 'createServer', params: { name: 'Lobby' } } }));
    const task = s.testid('dev-create').locator('[data-testid=task]');
    await expect.poll(() => task.textContent()).toContain('Creating Lobby');
    expect(await task.locator('[data-testid=task-cancel]').count()).toBe(0);
    await s.release('dev_server_create', { value: { servers: [lobby], warnings: [] } });
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/dev/server/lobby');
    await s.close();
  });

  // A plugin the creation couldn't fetch leaves the server made without it:
  // said in the dialog with why and what to do, or, with the dialog given
  // up, in a toast by the server's name.
  it('says which plugin a made server lacks and why, then opens the server when asked', async () => {
    const answer = {
      ms: 1200,
      notInstalled: [{ name: 'PlugManX', error: commandError('dev_plugin_not_found', 'Modrinth has no project "plugmanx".') }],
      servers: [lobby],
      warnings: ['plugmanx wasn\'t installed: Modrinth has no project "plugmanx".'],
    };
    const said = "Lobby was made without all its plugins. PlugManX couldn't be installed: Modrinth has no such plugin. To add one later, put its jar into the server's plugins folder.";
    for (const size of SIZES) {
      const s = await openScreen(browser, { size, hash: '#/dev', handlers: dev({ dev_server_create: { value: answer } }) });
      await s.testid('dev-new-server').click();
      await s.testid('dev-create-name').fill('Lobby');
      await s.testid('dev-create-template').selectOption('plugin_playground');
      await s.testid('dev-create-go').click();
      await expect.poll(() => s.testid('dev-create-left').textContent()).toBe(said);
      expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
      expect(await s.page.locator('.toast').count()).toBe(0);
      // The way on is at hand and in view.
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('dev-create-open');
      const box = await s.testid('dev-create-open').boundingBox();
      expect(box!.y + box!.height).toBeLessThanOrEqual(size.height);
      await s.testid('dev-create-open').click();
      await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/dev/server/lobby');
      await s.close();
    }

    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_server_create: { hold: true } }) });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-go').click();
    await s.waitForCall('dev_server_create');
    await s.testid('dev-create-cancel').click();
    await s.testid('dev-create').waitFor({ state: 'detached' });
    await s.release('dev_server_create', { value: answer });
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([said]);
    expect(await s.page.locator('.toast.error').count()).toBe(1);
    // The toast's way on is the dialog's: Open goes to the server.
    expect(await s.testid('toast-action').textContent()).toBe('Open');
    await s.testid('toast-action').click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/dev/server/lobby');
    expect(await s.testid('toast').count()).toBe(0);
    await s.close();
  });

  it('shows the host\'s refusals of a new server under their fields, and memory under 512 before any call', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_server_create: [
          { error: commandError('dev_version_not_found', 'Paper has no version 9.9.9.') },
          { error: commandError('invalid_input', 'Give the server a name.') },
          { hold: true },
        ],
      }),
    });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-memory').fill('256');
    await s.testid('dev-create-go').click();
    await expect.poll(() => s.testid('dev-create-memory-error').textContent()).toBe('Give the server at least 512 MiB.');
    expect(await s.calls('dev_server_create')).toHaveLength(0);
    await s.testid('dev-create-memory').fill('1024');
    await s.testid('dev-create-memory-error').waitFor({ state: 'detached' });
    await s.testid('dev-create-version').fill('9.9.9');
    await s.testid('dev-create-go').click();
    await expect.poll(() => s.testid('dev-create-version-error').textContent()).toBe('Paper has no version 9.9.9.');
    await s.testid('dev-create-name').fill(' ');
    await s.testid('dev-create-go').click();
    await expect.poll(() => s.testid('dev-create-name-error').textContent()).toBe('Give the server a name.');
    // The version's refusal stays until the version is changed.
    expect(await s.testid('dev-create-version-error').count()).toBe(0);
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-name-error').waitFor({ state: 'detached' });
    await s.testid('dev-create-version').fill('1.21.4');
    await s.testid('dev-create-go').click();
    await s.waitForCall('dev_server_create', 3);
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });

  it('says what a slow creation waits for, and lets it be given up: the host goes on, and the window stays on the bench', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_server_create: { hold: true } }) });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-version').fill('1.21.4');
    await s.testid('dev-create-go').click();
    await s.waitForCall('dev_server_create');
    await expect.poll(() => s.testid('dev-create-waiting').textContent(), { timeout: 10_000 }).toBe('Waiting for the download service to find Paper 1.21.4…');
    // Once the task runs, its stage says where it is.
    await s.emit('task', taskRecord({ id: '1000000043', kind: 'dev_server_create', title: { code: 'createServer', params: { name: 'Lobby' } }, stage: { code: 'findingServer', params: { server: 'Paper', version: '1.21.4' } } }));
    await expect.poll(() => s.testid('dev-create').locator('[data-testid=task-stage]').textContent()).toBe('Finding Paper 1.21.4');
    expect(await s.testid('dev-create-cancel').textContent()).toBe('Close, keep making it');
    await s.testid('dev-create-cancel').click();
    await s.testid('dev-create').waitFor({ state: 'detached' });
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['The dev host goes on making Lobby in the background: it shows in the list once it is made.']);
    // The server made after all shows in the list; the window stays put.
    await s.release('dev_server_create', { value: { servers: [lobby], warnings: [] } });
    await s.emit('dev_servers_changed', [lobby]);
    await s.page.locator('[data-testid=dev-server][data-id=lobby]').waitFor();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
    await s.close();
  });

  it('says no wait for the host while the host answers and only a creation waits, and counts no items before the first', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_server_create: { hold: true } }) });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-go').click();
    await s.waitForCall('dev_server_create');
    // The host is asked about at the wait sign's moment, and answers.
    await s.waitForCall('dev_host_info', 2);
    await s.emit('task', taskRecord({ id: '1000000045', kind: 'dev_server_create', title: { code: 'createServer', params: { name: 'Lobby' } }, progress: { done: 0, unit: 'items' } }));
    const row = s.testid('dev-create').locator('[data-testid=task]');
    await expect.poll(() => row.locator('[data-testid=task-stage]').textContent()).toBe('Working…');
    expect(await row.locator('[data-testid=task-progress]').count()).toBe(0);
    await s.testid('dev-create-waiting').waitFor({ timeout: 10_000 });
    expect(await s.testid('dev-waiting').count()).toBe(0);
    // A count that has begun shows.
    await s.emit('task', taskRecord({ id: '1000000045', kind: 'dev_server_create', title: { code: 'createServer', params: { name: 'Lobby' } }, progress: { done: 2, unit: 'items' } }));
    await expect.poll(() => row.locator('[data-testid=task-progress]').textContent()).toBe('2');
    await s.close();
  });

  it('gives the focus to the new server\'s heading after a keyboard create, and to New server after a delete', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({ dev_server_create: { value: { servers: [lobby], warnings: [] } }, dev_server_get: { value: lobby }, dev_server_delete: { value: null } }),
    });
    const focused = () => s.page.evaluate(() => {
      const el = document.activeElement;
      return el ? [el.tagName.toLowerCase(), el.getAttribute('data-testid'), el.textContent?.trim()].filter(Boolean).join(' ') : '';
    });
    await s.testid('dev-new-server').focus();
    await s.page.keyboard.press('Enter');
    await s.testid('dev-create-name').waitFor();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-name').press('Enter');
    await s.testid('dev-server-page').waitFor();
    await expect.poll(focused).toBe('h1 Lobby');
    await s.testid('dev-delete').focus();
    await s.page.keyboard.press('Enter');
    await s.testid('dev-delete-go').focus();
    await s.page.keyboard.press('Enter');
    await s.testid('dev-servers').waitFor();
    await expect.poll(focused).toBe('button dev-new-server New server');
    await s.close();
  });

  it('lists a server whose jar has no version by its kind alone', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_servers_list: { value: [{ ...lobby, version: 'unknown' }, { ...lobby, id: 'hub', name: 'Hub' }] } }) });
    const kind = (id: string) => s.page.locator(`[data-testid=dev-server][data-id=${id}] .dim`).textContent();
    await expect.poll(() => kind('lobby')).toBe('paper');
    expect(await kind('hub')).toBe('paper 1.21.4');
    await s.close();
  });

  it('says by name that a creation given up on failed later, and its failed task leaves the count', async () => {
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_server_create: { hold: true } }) });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-name').fill('Lobby');
    await s.testid('dev-create-go').click();
    await s.waitForCall('dev_server_create');
    const title = { code: 'createServer', params: { name: 'Lobby' } };
    await s.emit('task', taskRecord({ id: '1000000044', kind: 'dev_server_create', title }));
    await s.testid('dev-create-cancel').click();
    await s.testid('dev-create').waitFor({ state: 'detached' });
    await s.release('dev_server_create', { error: commandError('network', 'Couldn\'t reach fill.papermc.io.', { params: { host: 'fill.papermc.io' } }) });
    await expect.poll(() => s.page.locator('.toast.error [data-testid=toast-text]').allTextContents()).toEqual([
      'Lobby wasn\'t made: Couldn\'t reach fill.papermc.io. Check your internet connection and try again.',
    ]);
    // Its failure takes the place of the toast that said it goes on.
    expect(await s.testid('toast-text').allTextContents()).toEqual(['Lobby wasn\'t made: Couldn\'t reach fill.papermc.io. Check your internet connection and try again.']);
    await s.emit('task', taskRecord({ id: '1000000044', kind: 'dev_server_create', title, state: 'failed', error: { code: 'network', message: 'x', params: { host: 'fill.papermc.io' } } }));
    await expect.poll(() => s.page.locator('[data-testid=tasks-button] .count').count()).toBe(0);
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
    await s.close();
  });

  it('takes a failed creation the form told out of the task count, whichever comes first, the answer or the task', async () => {
    const notFound = commandError('network', 'x', { params: { host: '127.0.0.1:41643', status: 404, file: 'the Paper 1.21.4 build list' } });
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_server_create: [{ hold: true }, { hold: true }, { hold: true }],
      }),
    });
    const failedCount = s.page.locator('[data-testid=tasks-button] .count.failed');
    const create = async (name: string, n: number) => {
      if (!(await s.testid('dev-create').count())) await s.testid('dev-new-server').click();
      await s.testid('dev-create-name').fill(name);
      await s.testid('dev-create-go').click();
      await s.waitForCall('dev_server_create', n);
    };
    const record = (id: string, name: string, state: 'running' | 'failed') =>
      taskRecord({ id, kind: 'dev_server_create', title: { code: 'createServer', params: { name } }, state, ...(state === 'failed' ? { error: notFound } : {}) });
    // The task's end comes before the answer: a toast names the file, and
    // the count falls once the answer told it.
    await create('First', 1);
    await s.emit('task', record('1000000050', 'First', 'running'));
    await s.emit('task', record('1000000050', 'First', 'failed'));
    await expect.poll(() => failedCount.textContent()).toBe('1');
    await s.release('dev_server_create', { error: notFound });
    await expect.poll(() => s.page.locator('.toast.error [data-testid=toast-text]').allTextContents()).toEqual([
      '127.0.0.1:41643 doesn\'t have the Paper 1.21.4 build list (error 404).',
    ]);
    await expect.poll(() => failedCount.count()).toBe(0);
    // The answer comes before any of the task's records: an inline refusal.
    await create('Second', 2);
    await s.release('dev_server_create', { error: commandError('dev_version_not_found', 'Paper has no version 9.9.9.') });
    await s.testid('dev-create-version-error').waitFor();
    await s.emit('task', record('1000000051', 'Second', 'running'));
    await s.emit('task', record('1000000051', 'Second', 'failed'));
    // Another failure, seen nowhere, still counts.
    await s.emit('task', record('1000000052', 'Elsewhere', 'failed'));
    await expect.poll(() => failedCount.textContent()).toBe('1');
    await s.close();
  });

  it('closes the New server dialog during the EULA\'s acceptance without a word of a server being made', async () => {
    const noEula = { stewardRepo: 'varu/steward', portBase: 25700 };
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({ dev_settings_get: { value: noEula }, dev_eula_accept: { hold: true } }),
    });
    await s.testid('dev-new-server').click();
    await s.testid('dev-create-eula').click();
    await s.waitForCall('dev_eula_accept');
    await s.testid('dev-create-cancel').click();
    await s.testid('dev-create').waitFor({ state: 'detached' });
    await s.release('dev_eula_accept', { value: { ...noEula, eulaAcceptedAt: '2026-12-29T05:10:00Z' } });
    await s.waitForCall('dev_settings_get', 2);
    expect(await s.testid('toast-text').allTextContents()).toEqual([]);
    await s.close();
  });

  it('keeps up with 50 bursts of 200 console lines, styled pieces drawn', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev() });
    await s.waitForCall('dev_server_logs');
    await s.testid('dev-console').waitFor();
    for (let b = 0; b < 50; b++) await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(200, b * 200) });
    const list = s.testid('dev-console');
    await expect.poll(() => list.textContent(), { timeout: 20_000 }).toContain('line 9999');
    // Only the rows in view are in the page.
    expect(await list.locator('.line').count()).toBeLessThan(200);
    expect(await list.locator('.line span[style*="font-weight"]').count()).toBeGreaterThan(0);
    // Lines of another server stay out.
    await s.emit('dev_log', { serverId: 'other', lines: consoleLines(1, 20_000) });
    await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(1, 10_000) });
    await expect.poll(() => list.textContent()).toContain('line 10000');
    expect(await list.textContent()).not.toContain('line 20000');
    await s.close();
  });

  it('shows a flood that comes as the console opens whole: every line in order, styled pieces drawn, following the end', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev() });
    // 30 bursts of 200, each in a task of its own, from as soon as the page
    // runs: before, while and after its list is made.
    await s.page.evaluate((bursts) => {
      const fake = (window as unknown as { __FAKE__: { emit(e: string, p: unknown): number } }).__FAKE__;
      // Each burst in a task of its own: a message to the page's own port
      // runs in the next task, with no timer.
      const tasks = new MessageChannel();
      const queued: (() => void)[] = [];
      tasks.port1.onmessage = () => queued.shift()?.();
      const inNextTask = (run: () => void) => new Promise<void>((next) => (queued.push(() => (run(), next())), tasks.port2.postMessage(null)));
      return bursts.reduce<Promise<void>>(
        (before, lines) => before.then(() => inNextTask(() => fake.emit('dev_log', { serverId: 'lobby', lines }))),
        Promise.resolve(),
      );
    }, Array.from({ length: 30 }, (_, b) => consoleLines(200, b * 200)));
    const list = s.testid('dev-console');
    await expect.poll(() => list.textContent(), { timeout: 20_000 }).toContain('line 5999');
    expect(await list.getAttribute('data-count')).toBe('6000');
    const rows = await list.locator('[data-row]').evaluateAll((els) =>
      els.map((el) => ({
        row: Number((el as HTMLElement).dataset.row),
        text: el.textContent ?? '',
        styled: [...el.querySelectorAll<HTMLElement>('.line > span:not(.t)')].map((p) => `${p.style.color}|${p.style.fontWeight}|${p.textContent}`),
      })),
    );
    // The rows in view are the last lines, one after another, each its own.
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.at(-1)!.row).toBe(5999);
    rows.forEach((r, k) => {
      expect(r.row).toBe(rows[0].row + k);
      expect(r.text).toBe(`[05:00:00 INFO]: line ${r.row}`);
      if (r.row % 3 === 0) expect(r.styled).toEqual(['||[05:00:00 INFO]: ', expect.stringMatching(new RegExp(`^rgb\\(\\d+, \\d+, \\d+\\)\\|bold\\|line ${r.row}$`))]);
      else expect(r.styled).toEqual([]);
    });
    await s.close();
  });

  it('opens the console again at its end, in the first frame its list is drawn in', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev({ dev_server_call: { value: [] } }) });
    await s.waitForCall('dev_server_logs');
    await s.testid('dev-console').waitFor();
    await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(1000) });
    await expect.poll(() => s.testid('dev-console').textContent()).toContain('line 999');
    await s.testid('dev-tab-tools').click();
    await s.testid('dev-console').waitFor({ state: 'detached' });
    // Back at the console, its list made with the lines already kept: seen
    // in a task after each frame, the first frame that drew the list shows
    // the last line, at the end of the scroll.
    const first = await s.page.evaluate(
      () =>
        new Promise<{ last: boolean; atEnd: boolean }>((done) => {
          const after = new MessageChannel();
          after.port1.onmessage = () => {
            const list = document.querySelector<HTMLElement>('[data-testid=dev-console]');
            if (!list) return requestAnimationFrame(() => after.port2.postMessage(0));
            done({ last: (list.textContent ?? '').includes('line 999'), atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 1 });
          };
          // The list is in the page before the frame after it is made.
          new MutationObserver((_, watch) => {
            if (!document.querySelector('[data-testid=dev-console]')) return;
            watch.disconnect();
            requestAnimationFrame(() => after.port2.postMessage(0));
          }).observe(document.body, { childList: true, subtree: true });
          location.hash = '#/dev/server/lobby/console';
        }),
    );
    expect(first).toEqual({ last: true, atEnd: true });
    await s.close();
  });

  it('paints a console line once while it stays in view: the rows that leave are painted anew for the lines that come', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev() });
    await s.waitForCall('dev_server_logs');
    await s.testid('dev-console').waitFor();
    const list = s.testid('dev-console');
    // What each row shows, and whether its line is the one marked there.
    const rows = () =>
      list.locator('[data-row]').evaluateAll((els) =>
        els.map((el) => ({ row: Number((el as HTMLElement).dataset.row), text: el.textContent ?? '', kept: (el.firstElementChild as { __mark?: string } | null)?.__mark === el.textContent })),
      );
    const mark = () => list.locator('[data-row]').evaluateAll((els) => els.forEach((el) => ((el.firstElementChild as unknown as { __mark?: string }).__mark = el.textContent ?? '')));
    await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(100) });
    await expect.poll(() => list.textContent()).toContain('line 99');
    await mark();
    const before = await rows();
    // Following the end, one line more: one row leaves at the top and is
    // painted with the new line at the bottom; the others stay as painted.
    await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(1, 100) });
    await expect.poll(() => list.textContent()).toContain('line 100');
    const after = await rows();
    expect(after.length).toBe(before.length);
    after.forEach((r, k) => {
      expect(r.row).toBe(after[0].row + k);
      expect(r.text).toContain(`line ${r.row}`);
      expect(r.kept).toBe(r.row !== 100);
    });
    expect(await list.locator(':scope > .row').count()).toBe(after.length);
    // Back to the top: every row shows its own line again.
    await list.evaluate((el) => (el.scrollTop = 0));
    await expect.poll(async () => (await rows())[0]?.row).toBe(0);
    for (const r of await rows()) expect(r.text).toMatch(new RegExp(`line ${r.row}$`));
    await s.close();
  });

  it('never reads where the command row is, on the console\'s scrolls or on those of what holds it', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev(),
      // Counts the reads of the command row's place.
      init: () => {
        const read = Element.prototype.getBoundingClientRect;
        const w = window as unknown as { __rowReads: number };
        w.__rowReads = 0;
        Element.prototype.getBoundingClientRect = function (this: Element) {
          if (this.matches('form.send')) w.__rowReads++;
          return read.call(this);
        };
      },
    });
    const reads = () => s.page.evaluate(() => (window as unknown as { __rowReads: number }).__rowReads);
    await s.testid('dev-console').waitFor();
    for (let b = 0; b < 5; b++) await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(200, b * 200) });
    await expect.poll(() => s.testid('dev-console').textContent()).toContain('line 999');
    // The console scrolled to its top, and the frame after its scroll event.
    await s.page.evaluate(
      () =>
        new Promise<void>((done) => {
          const list = document.querySelector('[data-testid=dev-console]')!;
          list.addEventListener('scroll', () => requestAnimationFrame(() => done()), { once: true });
          list.scrollTop = 0;
        }),
    );
    // The toasts keep off it by the room the page leaves them, not by its place.
    for (const holder of ['.page.server', 'document']) await s.page.evaluate((css) => (css === 'document' ? document : document.querySelector(css)!).dispatchEvent(new Event('scroll')), holder);
    expect(await reads()).toBe(0);
    await s.close();
  });

  it('says an empty console has no output yet, and what keeps the console or tools from being read in the pane, not as toasts', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev() });
    await s.testid('dev-console-empty').waitFor();
    expect(await s.testid('dev-console-empty').textContent()).toBe('No output yet.');
    await s.emit('dev_log', { serverId: 'lobby', lines: consoleLines(1, 0) });
    await s.testid('dev-console-empty').waitFor({ state: 'detached' });
    await s.close();

    const outside = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({
        dev_server_logs: { error: commandError('dev_external', 'This server runs elsewhere: the launcher has no access to its files.') },
        dev_server_call: { error: commandError('steward_missing', 'Steward isn\'t installed on this server, or hasn\'t started yet.') },
      }),
    });
    await expect.poll(() => outside.testid('dev-console-notice').textContent()).toContain('runs elsewhere');
    expect(await outside.testid('dev-console-empty').count()).toBe(0);
    await outside.testid('dev-tab-tools').click();
    await expect.poll(() => outside.testid('dev-tools-notice').getAttribute('data-code')).toBe('steward_missing');
    expect(await outside.page.locator('.toast').count()).toBe(0);
    await outside.close();
  });

  it('says the server needs a Java it can\'t get, and offers an installed newer one for that server alone', async () => {
    const javaError = (params: Record<string, string | number>) => ({
      error: commandError('dev_java_unavailable', 'The server needs Java 21: none is installed and the download isn\'t available.', { params, detail: 'The launcher couldn\'t reach the internet.' }),
    });
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({
        dev_server_start: [javaError({ major: 21 }), javaError({ major: 21, newer: 25, newerPath: '/usr/lib/jvm/java-25/bin/java' }), { value: null }],
        dev_server_stop: { value: null },
        settings_set: { value: devOn },
      }),
    });
    await s.testid('dev-start').click();
    const toast = s.page.locator('.toast.error');
    await expect.poll(() => toast.first().textContent()).toContain('The server needs Java 21: none is installed and the download isn\'t available.');
    expect(await toast.first().textContent()).not.toContain('internet');
    await s.testid('dev-start').click();
    await expect.poll(() => s.testid('dev-java-choice').textContent()).toContain('Java 25 is installed');
    await s.testid('dev-java-use').click();
    const starts = await s.waitForCall('dev_server_start', 3);
    expect(starts[2].args).toEqual({ serverId: 'lobby', options: { java: '/usr/lib/jvm/java-25/bin/java' } });
    await s.testid('dev-java-choice').waitFor({ state: 'detached' });
    // The launcher's Java of a version is left alone: no other game changes.
    expect(await s.calls('settings_set')).toEqual([]);
    // The server's next start takes the same Java.
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'stopped' }]);
    await s.testid('dev-start').click();
    expect((await s.waitForCall('dev_server_start', 4))[3].args).toEqual({ serverId: 'lobby', options: { java: '/usr/lib/jvm/java-25/bin/java' } });
    await s.close();
  });

  it('shows what a start says beside its answer until the next start', async () => {
    const said = '/srv/lobby/server.properties holds the RCON password, and every user of this computer can read it (mode 0644, owned by sam): ask sam to make it readable by sam alone (chmod 600 /srv/lobby/server.properties), or give the server a file of your own, and set a new rcon.password.';
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_start: [{ value: { ...lobby, state: 'running', warnings: [said] } }, { value: { ...lobby, state: 'running' } }] }),
    });
    await s.testid('dev-start').click();
    await expect.poll(() => s.testid('dev-start-warning').textContent()).toBe(said);
    expect(await s.testid('dev-start-warning').getAttribute('role')).toBe('alert');
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'stopped' }]);
    await s.testid('dev-start').click();
    await s.waitForCall('dev_server_start', 2);
    await s.testid('dev-start-warning').waitFor({ state: 'detached' });
    await s.close();
  });

  it('asks before a start in a folder others can change, and starts with the trust only once given', async () => {
    const params = { folder: '/srv/team', who: 'the members of the group team', mode: '2775', doing: 'start this server', trusting: '/srv/team/lobby', askedAgain: 0 };
    const refusal = commandError('dev_folder_others_can_change', "/srv/team can be changed by the members of the group team (mode 2775), so the launcher didn't start this server.", { params });
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_start: [{ error: refusal }, { error: refusal }, { value: { ...lobby, state: 'running' } }] }),
    });
    await s.testid('dev-start').click();
    await s.testid('folder-trust-confirm').waitFor();
    expect(await s.testid('folder-trust-confirm').textContent()).toContain('Anyone who can change /srv/team could then run code as you.');
    await s.testid('folder-trust-cancel').click();
    await s.testid('folder-trust-confirm').waitFor({ state: 'detached' });
    // Cancel changes nothing: the refusal stands, said where the user pressed.
    expect((await s.calls('dev_server_start')).map((c) => c.args)).toEqual([{ serverId: 'lobby' }]);
    await expect.poll(() => s.page.getByText("so the launcher didn't start this server").count()).toBeGreaterThan(0);
    await s.testid('dev-start').click();
    await s.testid('folder-trust-go').click();
    const starts = await s.waitForCall('dev_server_start', 3);
    expect(starts.map((c) => c.args)).toEqual([{ serverId: 'lobby' }, { serverId: 'lobby' }, { serverId: 'lobby', options: { trustFolder: true } }]);
    await s.testid('folder-trust-confirm').waitFor({ state: 'detached' });
    await s.close();
  });

  it('shows the running server\'s start warning again when the page is opened anew', async () => {
    const said = '/srv/lobby can be changed by every user of this computer (mode 0777): they can run code as you through this server by putting their own files in its place.';
    const running = { ...lobby, state: 'running', warnings: [said] };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_servers_list: { value: [running] }, dev_server_get: { value: running } }),
    });
    await expect.poll(() => s.testid('dev-start-warning').textContent()).toBe(said);
    await s.close();
  });

  it('names a taken port, who holds it when known, and the way on', async () => {
    const taken = (params: Record<string, string | number>) => ({ error: commandError('dev_port_in_use', 'Port 25565 is taken.', { params, detail: 'busy: [25565]' }) });
    const cases: [Record<string, string | number>, string][] = [
      [{ port: 25565, setting: 'server-port', program: 'java', pid: 4242 }, 'Port 25565 is taken by java (pid 4242). Change server-port in the server\'s Files, or stop java.'],
      [{ port: 25565, setting: 'server-port' }, 'Port 25565 is taken by another program. Change server-port in the server\'s Files, or stop that program.'],
      [{ port: 25570, program: 'nc', pid: 77 }, 'Port 25570 is taken by nc (pid 77). To start this server, stop nc.'],
      [{}, 'Another program uses this server\'s port.'],
    ];
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev({ dev_server_start: cases.map(([params]) => taken(params)) }) });
    const said = s.page.locator('.toast.error [data-testid=toast-text]');
    for (const [i, [, text]] of cases.entries()) {
      await s.testid('dev-start').click();
      await s.waitForCall('dev_server_start', i + 1);
      await expect.poll(() => said.allTextContents()).toContain(text);
    }
    await s.close();
  });

  it('shows a stop at once, offers to force it, and says when the server had to be killed', async () => {
    const stopped = { serverId: 'lobby', alreadyStopped: false, stopMs: 900, via: 'kill', killed: true };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_get: { value: { ...lobby, state: 'running' } }, dev_server_stop: [{ hold: true }, { value: stopped }] }),
    });
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'running' }]);
    await s.testid('dev-stop').click();
    await expect.poll(() => s.testid('dev-server-state').textContent()).toBe('Stopping…');
    await s.testid('dev-force-stop').click();
    const [first, forced] = await s.waitForCall('dev_server_stop', 2);
    expect(first.args).toEqual({ serverId: 'lobby' });
    expect(forced.args).toEqual({ serverId: 'lobby', force: true });
    await s.emit('dev_server_state', { serverId: 'lobby', state: 'stopped', run: 1 });
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'stopped' }]);
    await s.release('dev_server_stop', { value: { ...stopped, via: 'stdin', stopMs: 41600 } });
    await expect.poll(() => s.testid('dev-stop-killed').textContent()).toContain('was killed');
    expect(await s.testid('dev-server-state').textContent()).toBe('Stopped');
    // The host's own `stopping` (a stop asked elsewhere) offers the force too.
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'stopping' }]);
    await s.testid('dev-force-stop').waitFor();
    await s.close();
  });

  it('shows a wait for a stalled host, then says it isn\'t answering, with Retry, the call not sent again', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_start: { hold: true }, dev_host_info: { hold: true } }),
    });
    expect(await s.testid('dev-waiting').count()).toBe(0);
    await s.testid('dev-start').click();
    await s.testid('dev-waiting').waitFor({ timeout: 10_000 });
    expect(await s.testid('dev-start').isDisabled()).toBe(true);
    const toast = s.page.locator('.toast.error');
    await expect.poll(() => toast.first().textContent(), { timeout: 20_000 }).toContain('The dev host isn\'t answering.');
    await s.testid('dev-waiting').waitFor({ state: 'detached' });
    expect(await s.testid('dev-start').isDisabled()).toBe(false);
    expect(await s.calls('dev_server_start')).toHaveLength(1);
    // Retry reads the page again; the start waits to be asked for by hand.
    await toast.first().getByRole('button', { name: 'Retry' }).click();
    await s.waitForCall('dev_server_get', 2);
    expect(await s.calls('dev_server_start')).toHaveLength(1);
    await s.close();
  });

  it('takes back what said the host isn\'t answering once it answers: late, or to a quick call', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_start: [{ hold: true }, { hold: true }, { value: null }], dev_host_info: { hold: true }, dev_server_stats: { value: [] } }),
    });
    const silent = s.page.locator('.toast.error', { hasText: 'The dev host isn\'t answering.' });
    const stall = async (nth: number) => {
      await s.testid('dev-start').click();
      await s.waitForCall('dev_server_start', nth);
      await silent.first().waitFor({ timeout: 20_000 });
    };
    // The host comes back (a stopped host let go on): the probe that went unanswered is answered late.
    await stall(1);
    await s.release('dev_host_info', { value: null });
    await silent.first().waitFor({ state: 'detached' });
    // A call the host answers at once.
    await stall(2);
    await s.testid('dev-tab-load').click();
    await s.waitForCall('dev_server_stats');
    await silent.first().waitFor({ state: 'detached' });
    await s.close();
  });

  it('takes a sent command\'s notice back once its line is in the console', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_send: { hold: true }, dev_host_info: { hold: true } }),
    });
    await s.testid('dev-command').fill('say hi');
    await s.testid('dev-send').click();
    await s.testid('dev-send-unanswered').waitFor({ timeout: 20_000 });
    // Another server's line says nothing of this one.
    await s.emit('dev_log', { serverId: 'other', lines: consoleLines(1, 500) });
    expect(await s.testid('dev-send-unanswered').count()).toBe(1);
    await s.emit('dev_log', { serverId: 'lobby', lines: [{ seq: 501, t: Date.UTC(2026, 11, 29, 5), level: 'info', text: '[Server] hi' }] });
    await s.testid('dev-send-unanswered').waitFor({ state: 'detached' });
    await s.close();
  });

  it('says a Send and collect met by a stall may still run, its text not offered again, and shows its reply when the host answers', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({
        dev_server_console: [{ hold: true }, { error: commandError('dev_server_not_running', 'The target server isn\'t running.') }],
        dev_host_info: { hold: true },
      }),
    });
    await s.testid('dev-ask').locator('summary').click();
    await s.testid('dev-command').fill('list');
    await s.testid('dev-ask-go').click();
    expect((await s.waitForCall('dev_server_console'))[0].args).toEqual({ serverId: 'lobby', request: { command: 'list' } });
    expect(await s.testid('dev-command').inputValue()).toBe('');
    await expect.poll(() => s.testid('dev-ask-unanswered').textContent(), { timeout: 20_000 }).toBe('Sent; the host hasn\'t answered yet. Its reply shows here when it does.');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    expect(await s.testid('dev-command').inputValue()).toBe('');
    expect(await s.testid('dev-ask-go').isDisabled()).toBe(true);
    // Its late answer takes the notice back and shows the reply; a refusal gives the text back to the field.
    await s.release('dev_server_console', { value: { lines: [], matched: false, timedOut: true, elapsedMs: 9000, via: 'stdin' } });
    await s.testid('dev-ask-unanswered').waitFor({ state: 'detached' });
    await expect.poll(() => s.testid('dev-ask-outcome').textContent()).toContain('9000');
    await s.testid('dev-command').fill('list');
    await s.testid('dev-ask-go').click();
    await expect.poll(() => s.page.locator('.toast.error').first().textContent()).toContain('running');
    expect(await s.testid('dev-command').inputValue()).toBe('list');
    expect(await s.calls('dev_server_console')).toHaveLength(2);
    await s.close();
  });

  it('clears a console command as it is sent, and says a stalled host may still run it', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_send: [{ hold: true }, { error: commandError('dev_server_not_running', 'The target server isn\'t running.') }], dev_host_info: { hold: true } }),
    });
    await s.testid('dev-command').fill('say hi');
    await s.testid('dev-send').click();
    expect((await s.waitForCall('dev_server_send'))[0].args).toEqual({ serverId: 'lobby', command: 'say hi' });
    expect(await s.testid('dev-command').inputValue()).toBe('');
    await s.testid('dev-waiting').waitFor({ timeout: 10_000 });
    await expect.poll(() => s.testid('dev-send-unanswered').textContent(), { timeout: 20_000 }).toBe('Sent; the host hasn\'t answered yet. It may still run the command when it does.');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    expect(await s.testid('dev-command').inputValue()).toBe('');
    // The stalled call's late answer changes nothing; nothing went twice.
    await s.release('dev_server_send', { value: null });
    expect(await s.calls('dev_server_send')).toHaveLength(1);
    // A refusal gives the text back to the field, with the error.
    await s.testid('dev-command').fill('say again');
    await s.testid('dev-send').click();
    await expect.poll(() => s.page.locator('.toast.error').first().textContent()).toContain('running');
    expect(await s.testid('dev-command').inputValue()).toBe('say again');
    await s.testid('dev-send-unanswered').waitFor({ state: 'detached' });
    await s.close();
  });

  it('keeps error toasts off the console\'s command row at both sizes', async () => {
    for (const size of SIZES) {
      const s = await openScreen(browser, {
        size,
        hash: '#/dev/server/lobby/console',
        handlers: dev({ dev_server_send: { error: commandError('dev_server_not_running', 'The server isn\'t running.') } }),
      });
      const overlap = async () => {
        const row = await s.page.locator('form.send').boundingBox();
        const boxes = await s.page.locator('.toast').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
        return boxes.some((b) => row && b.left < row.x + row.width && b.right > row.x && b.top < row.y + row.height && b.bottom > row.y);
      };
      for (let i = 1; i <= 3; i++) {
        await s.testid('dev-command').fill(`say ${i}`);
        await s.testid('dev-send').click();
        await expect.poll(() => s.page.locator('.toast.error').count()).toBe(i);
      }
      expect(await overlap()).toBe(false);
      // Still off the row once the page has scrolled, and the Send button still takes a click.
      await s.page.mouse.wheel(0, 400);
      await expect.poll(overlap).toBe(false);
      await s.testid('dev-send').click({ trial: true });
      await s.close();
    }
  });

  it('prints a line\'s time once, and sets a restart\'s lines apart with a divider', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev({ dev_server_logs: { value: { source: 'console', lines: [], exceptions: [], runs: [] } } }) });
    const t0 = Date.UTC(2026, 11, 29, 5);
    const line = (seq: number, text: string) => ({ seq, t: t0 + seq * 1000, level: 'info', text });
    await s.emit('dev_server_state', { serverId: 'lobby', state: 'starting', run: 1 });
    await s.emit('dev_log', { serverId: 'lobby', lines: [line(1, '[05:00:01 INFO]: Starting minecraft server'), line(2, 'Loading libraries, please wait...')] });
    const rows = s.testid('dev-console').locator('.line');
    await expect.poll(() => rows.count()).toBe(2);
    // The server's own header has the time; a bare line is given the page's.
    expect(await rows.nth(0).textContent()).toBe('[05:00:01 INFO]: Starting minecraft server');
    expect(await rows.nth(0).locator('.t').count()).toBe(0);
    expect(await rows.nth(1).locator('.t').count()).toBe(1);
    expect(await rows.nth(1).textContent()).toMatch(/^\d\d:\d\d:\d\d Loading libraries, please wait\.\.\.$/);
    // A restart: the new run's lines come after a divider, one however many
    // starting states come.
    await s.emit('dev_server_state', { serverId: 'lobby', state: 'stopped', run: 1 });
    await s.emit('dev_server_state', { serverId: 'lobby', state: 'starting', run: 2 });
    await s.emit('dev_server_state', { serverId: 'lobby', state: 'starting', run: 2 });
    await s.emit('dev_log', { serverId: 'lobby', lines: [line(3, '[05:00:09 INFO]: Starting minecraft server')] });
    await expect.poll(() => rows.count()).toBe(4);
    expect(await rows.nth(2).getAttribute('class')).toContain('divider');
    expect(await rows.nth(2).textContent()).toMatch(/^Run 2 started at \d\d:\d\d:\d\d$/);
    expect(await rows.nth(3).textContent()).toBe('[05:00:09 INFO]: Starting minecraft server');
    await s.close();
  });

  it('sends a console command and runs the server life', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_send: { value: null }, dev_server_start: { value: null }, dev_server_stop: { value: null }, dev_server_delete: { value: null } }),
    });
    await s.testid('dev-command').fill('say hi');
    await s.testid('dev-send').click();
    expect((await s.waitForCall('dev_server_send'))[0].args).toEqual({ serverId: 'lobby', command: 'say hi' });
    await s.testid('dev-start').click();
    await s.waitForCall('dev_server_start');
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'running' }]);
    // No Delete while it runs.
    expect(await s.testid('dev-delete').count()).toBe(0);
    await s.testid('dev-stop').click();
    await s.waitForCall('dev_server_stop');
    await s.emit('dev_servers_changed', [{ ...lobby, state: 'stopped' }]);
    await s.testid('dev-delete').click();
    await s.testid('dev-delete-confirm').waitFor();
    expect(await s.calls('dev_server_delete')).toEqual([]);
    await s.testid('dev-delete-go').click();
    await s.waitForCall('dev_server_delete');
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/dev');
    await s.close();
  });

  it.each([
    ['folder', 'Delete Lobby? Its snapshots and logs go; its folder /srv/lobby stays.'],
    ['external', 'Delete Lobby? The launcher forgets it; the server stays where it runs.'],
  ] as const)('asks before deleting a server of location %s what Delete does', async (location, said) => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/console', handlers: dev({ dev_server_get: { value: { ...lobby, location, dir: '/srv/lobby' } } }) });
    await s.testid('dev-server-page').waitFor();
    await s.testid('dev-delete').click();
    await expect.poll(() => s.testid('dev-delete-ask').textContent()).toBe(said);
    await s.close();
  });

  it('offers a folder refused as moved to this same server after showing who can write it, and Delete says what it does', async () => {
    const dir = '/home/u/.local/share/varu/dev/servers/lobby/server';
    const moved = commandError('dev_server_folder_moved', `${dir} is no longer the folder this server was made or adopted with.`, { params: { folder: dir } });
    const facts = `${dir} belongs to you (u), mode 2775; the members of the group team can write it as well, so they can put files of theirs in the server's place and run code as you.`;
    const look = { folder: dir, owner: 'u', ownerIsYou: true, mode: 0o2775, groupWrites: 'team', everyoneWrites: false, sticky: false, kept: false, taken: false, identity: '2049:11;btime 1.000000001', message: `${facts} Confirm to use it as Lobby's folder from now on (its settings, linked projects and snapshots stay); nothing was changed yet.` };
    // Between the first look and its confirm another folder was put there: the confirm is refused, and the next look shows that one.
    const changed = commandError('dev_server_folder_changed_since_look', `The folder at ${dir} is no longer the one you looked at.`, { params: { folder: dir } });
    const again = { ...look, identity: '2049:12;btime 2.000000002' };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({
        dev_server_get: { value: { ...lobby, dir } },
        dev_server_start: { error: moved },
        // Delete's look, Use this folder's, its refused confirm, the look again, its confirm, then Delete's look again.
        dev_server_use_folder: [{ value: look }, { value: look }, { error: changed }, { value: again }, { value: { ...again, kept: true, taken: true, message: `${dir} is Lobby's folder from now on; its settings, linked projects and snapshots stay. ${facts}` } }, { value: { ...again, kept: true } }],
      }),
    });
    const ask = async () => {
      await s.testid('dev-delete').click();
      const text = await s.testid('dev-delete-ask').textContent();
      const go = await s.testid('dev-delete-go').count();
      await s.testid('dev-delete-confirm').getByRole('button', { name: 'Cancel' }).click();
      return [text, go];
    };
    await s.testid('dev-server-page').waitFor();
    const movedAsk = `${dir} isn't the folder made for Lobby, so Delete would leave all as it is: use this folder, or put its own back, first.`;
    // On the page opened afresh Delete asks the host first: the folder
    // there isn't the server's, so Delete would remove nothing, and says so.
    expect(await ask()).toEqual([movedAsk, 0]);
    await s.testid('dev-start').click();
    await s.testid('dev-folder-moved').waitFor();
    // Known as moved now, it is said without asking again.
    expect(await ask()).toEqual([movedAsk, 0]);
    await s.testid('dev-folder-use').click();
    await s.testid('dev-folder-confirm').waitFor();
    expect((await s.calls('dev_server_use_folder')).map((c) => c.args)).toEqual([{ serverId: 'lobby' }, { serverId: 'lobby' }]);
    // Who owns and who else can write the folder, said before it is taken, as a warning.
    expect(await s.testid('dev-folder-facts').textContent()).toBe(look.message);
    expect(await s.testid('dev-folder-facts').getAttribute('class')).toContain('warn-note');
    await s.testid('dev-folder-use-go').click();
    await s.waitForCall('dev_server_use_folder', 3);
    // The confirm gives back the folder its look showed.
    expect((await s.calls('dev_server_use_folder'))[2].args).toEqual({ serverId: 'lobby', confirm: true, identity: look.identity });
    await expect.poll(() => s.page.getByText(`The folder at ${dir} is no longer the one you looked at`).count()).toBe(1);
    await expect.poll(() => s.testid('dev-folder-confirm').count()).toBe(0);
    expect(await s.testid('dev-folder-moved').count()).toBe(1);
    await s.testid('dev-folder-use').click();
    await s.testid('dev-folder-confirm').waitFor();
    await s.testid('dev-folder-use-go').click();
    await s.waitForCall('dev_server_use_folder', 5);
    expect((await s.calls('dev_server_use_folder')).slice(3).map((c) => c.args)).toEqual([{ serverId: 'lobby' }, { serverId: 'lobby', confirm: true, identity: again.identity }]);
    await expect.poll(() => s.testid('dev-folder-moved').count()).toBe(0);
    expect(await s.testid('dev-folder-confirm').count()).toBe(0);
    await expect.poll(() => s.page.getByText(`${dir} is Lobby's folder from now on`).count()).toBe(1);
    expect(await ask()).toEqual([`Delete Lobby? Its folder ${dir} goes with its worlds, and its snapshots and logs.`, 1]);
    await s.close();
  });

  it.each([
    ['load', { dev_server_stats: { value: [{ t: 1, cpu: 0.5, tps: 20 }, { t: 2, cpu: 0.7, tps: 19.5 }] } }, 'dev-chart-cpu'],
    ['problems', { dev_server_exceptions: { value: [{ key: 'k1', title: 'NullPointerException in onJoin', count: 3, firstSeq: 1, lastSeq: 9, lastT: 5, sample: [] }] }, dev_server_runs: { value: [{ number: 1, startedAt: '2026-12-29T05:00:00Z', end: 'stopped' }] } }, 'dev-problem'],
    ['snapshots', { dev_snapshots_list: { value: [{ name: 'before-test', createdAt: '2026-12-29T05:00:00Z', sizeBytes: 2048, worlds: ['world'], pluginData: false, whileRunning: false }] } }, 'dev-snapshot'],
    ['tools', { dev_server_call: { value: [{ name: 'server_players' }, { name: 'server_eval' }] } }, 'dev-tool'],
    ['projects', { dev_server_get: { value: { ...lobby, projects: [{ id: 'p1', name: 'MyPlugin', watch: false }] } } }, 'dev-project'],
  ] as const)('shows the %s tab from its answers', async (tab, handlers, testid) => {
    const s = await openScreen(browser, { hash: `#/dev/server/lobby/${tab}`, handlers: dev(handlers) });
    await s.testid(testid).first().waitFor();
    await s.screenshot(`dev-server-${tab}`);
    await s.close();
  });

  it('restores and deletes a snapshot only after asking, naming what is replaced, and says when a restore is done', async () => {
    const snap = { name: 'before-test', createdAt: '2026-12-29T05:00:00Z', sizeBytes: 2048, worlds: ['world', 'world_nether'], pluginData: true, whileRunning: false };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/snapshots',
      handlers: dev({ dev_snapshots_list: { value: [snap] }, dev_snapshot_restore: { value: { snapshot: snap, restarted: false, ms: 40 } }, dev_snapshot_delete: { value: null } }),
    });
    await s.testid('dev-snapshot-restore').click();
    expect(await s.testid('dev-snapshot-ask').textContent()).toBe('Restore the snapshot before-test? Lobby\'s world, world_nether and its plugin data are replaced by the snapshot\'s.');
    expect(await s.calls('dev_snapshot_restore')).toEqual([]);
    await s.testid('dev-snapshot-go').click();
    expect((await s.waitForCall('dev_snapshot_restore'))[0].args).toEqual({ serverId: 'lobby', name: 'before-test' });
    await s.testid('dev-snapshot-confirm').waitFor({ state: 'detached' });
    // Done, it says so.
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['Lobby is back as the snapshot before-test had it.']);
    await s.testid('dev-snapshot-delete').click();
    expect(await s.testid('dev-snapshot-ask').textContent()).toContain('Delete the snapshot before-test?');
    await s.page.keyboard.press('Escape');
    await s.testid('dev-snapshot-confirm').waitFor({ state: 'detached' });
    expect(await s.calls('dev_snapshot_delete')).toEqual([]);
    await s.testid('dev-snapshot-delete').click();
    await s.testid('dev-snapshot-go').click();
    expect((await s.waitForCall('dev_snapshot_delete'))[0].args).toEqual({ serverId: 'lobby', name: 'before-test' });
    await s.close();
  });

  // The host killed while it restores: the call ends at once with the
  // host's stop said, and that word stays when the new host answers (the
  // restore may be half done), the buttons free again.
  it('says at once that the host stopped during a restore, and keeps saying it once a new host answers', async () => {
    const snap = { name: 'before-test', createdAt: '2026-12-29T05:00:00Z', sizeBytes: 2048, worlds: ['world'], pluginData: false, whileRunning: false };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/snapshots',
      handlers: dev({ dev_snapshots_list: { value: [snap] }, dev_snapshot_restore: { hold: true }, dev_snapshot_create: { value: { ...snap, name: 'after' } } }),
    });
    await s.testid('dev-snapshot-restore').click();
    await s.testid('dev-snapshot-go').click();
    await s.waitForCall('dev_snapshot_restore');
    expect(await s.testid('dev-snapshot-restore').isDisabled()).toBe(true);
    const stopped = commandError('dev_host_stopped', 'The dev host stopped before it answered.', { detail: 'http://127.0.0.1:40123: the dev host\'s process 4242 ended during the call' });
    expect(await s.release('dev_snapshot_restore', { error: stopped })).toBe(true);
    const said = 'The dev host stopped before it answered: what it had begun may be half done.';
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual([said]);
    await expect.poll(() => s.testid('dev-snapshot-restore').isDisabled()).toBe(false);
    // The next host answers: the word stays.
    await s.testid('dev-snapshot-name').fill('after');
    await s.testid('dev-snapshot-create').click();
    await s.waitForCall('dev_snapshot_create');
    await s.waitForCall('dev_snapshots_list', 2);
    expect(await s.testid('toast-text').allTextContents()).toContain(said);
    await s.close();
  });

  it('offers Restore only on a stopped server, words one world as one, and says snapshots are off before any is asked for', async () => {
    const snap = { name: 'before-test', createdAt: '2026-12-29T05:00:00Z', sizeBytes: 2048, worlds: ['world'], pluginData: false, whileRunning: false };
    const running = { ...lobby, name: 'My Lobby', state: 'running' };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/snapshots',
      handlers: dev({ dev_server_get: { value: running }, dev_snapshots_list: { value: [snap] } }),
    });
    await s.emit('dev_servers_changed', [running]);
    await s.testid('dev-snapshot-stop-first').waitFor();
    expect(await s.testid('dev-snapshot-restore').count()).toBe(0);
    expect(await s.testid('dev-snapshot-delete').count()).toBe(1);
    await s.emit('dev_servers_changed', [{ ...running, state: 'stopped' }]);
    await s.testid('dev-snapshot-restore').click();
    expect(await s.testid('dev-snapshot-ask').textContent()).toBe('Restore the snapshot before-test? My Lobby\'s world is replaced by the snapshot\'s.');
    await s.close();

    const workspaceServer = { ...lobby, workspace: 'shop', snapshots: false };
    const off = await openScreen(browser, {
      hash: '#/dev/server/lobby/snapshots',
      handlers: dev({ dev_server_get: { value: workspaceServer }, dev_servers_list: { value: [workspaceServer] }, dev_snapshots_list: { value: [] } }),
    });
    await expect.poll(() => off.testid('dev-snapshots-off').textContent()).toBe('Snapshots are off for this workspace server: its varu-dev.yml can allow them with snapshots: true.');
    expect(await off.testid('dev-snapshot-create').count()).toBe(0);
    expect(await off.testid('dev-pane-snapshots').textContent()).not.toContain('`');
    await off.close();
  });

  // The list is read beside the page's one call: a stop under way neither
  // drops the read (the list left empty), nor does the read turn Snapshot
  // off; a read that answers after a newer one doesn't bring its older
  // list back.
  it('lists the snapshots while a stop is under way, and keeps the newest list after a create', async () => {
    const snap = { name: 'before-test', createdAt: '2026-12-29T05:00:00Z', sizeBytes: 2048, worlds: ['world'], pluginData: false, whileRunning: false };
    const running = { ...lobby, state: 'running' };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_get: { value: running }, dev_server_stop: { hold: true }, dev_snapshots_list: { value: [snap] } }),
    });
    await s.emit('dev_servers_changed', [running]);
    await s.testid('dev-stop').click();
    await s.waitForCall('dev_server_stop');
    await s.testid('dev-tab-snapshots').click();
    await s.testid('dev-snapshot').waitFor();
    expect(await s.testid('dev-snapshot-create').isDisabled()).toBe(true);
    await s.close();

    const made = { ...snap, name: 'made', createdAt: '2026-12-29T06:00:00Z' };
    const fresh = await openScreen(browser, {
      hash: '#/dev/server/lobby/snapshots',
      handlers: dev({ dev_snapshots_list: [{ hold: true }, { value: [made, snap] }], dev_snapshot_create: { value: made } }),
    });
    await fresh.waitForCall('dev_snapshots_list');
    await fresh.testid('dev-snapshot-name').fill('made');
    await fresh.testid('dev-snapshot-create').click();
    expect((await fresh.waitForCall('dev_snapshot_create'))[0].args).toEqual({ serverId: 'lobby', name: 'made' });
    await expect.poll(() => fresh.testid('dev-snapshot').allTextContents()).toEqual([expect.stringContaining('made'), expect.stringContaining('before-test')]);
    expect(await fresh.release('dev_snapshots_list', { value: [snap] })).toBe(true);
    expect(await fresh.calls('dev_snapshots_list')).toHaveLength(2);
    expect(await fresh.testid('dev-snapshot').count()).toBe(2);
    await fresh.close();
  });

  it('names the load figures in words, each with its latest value', async () => {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/load', handlers: dev({ dev_server_stats: { value: [{ t: 1, cpu: 0.5, tps: 20 }, { t: 2, cpu: 0.75, tps: 19.5, players: 3 }] } }) });
    await expect.poll(() => s.testid('dev-figure-tps').textContent()).toBe('19.5');
    const pane = (await s.testid('dev-pane-load').textContent())!;
    for (const words of ['CPU (%)', 'Ticks per second', 'Players']) expect(pane).toContain(words);
    expect(pane).not.toContain('rssMb');
    expect(await s.testid('dev-figure-players').textContent()).toBe('3');
    expect(await s.testid('dev-figure-rssMb').textContent()).toBe('—');
    await s.close();
  });

  it('calls a Steward tool with JSON arguments, refusing bad JSON', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/tools',
      handlers: dev({ dev_server_call: [{ value: [{ name: 'server_players' }] }, { value: { players: ['Alex'] } }] }),
    });
    await s.testid('dev-tool').locator('option').first().waitFor({ state: 'attached' });
    await s.testid('dev-tool').selectOption('server_players');
    await s.testid('dev-tool-args').fill('{nope');
    await s.testid('dev-tool-call').click();
    await s.testid('dev-tool-args-error').waitFor();
    await s.testid('dev-tool-args').fill('{"limit": 5}');
    await s.testid('dev-tool-call').click();
    expect((await s.waitForCall('dev_server_call', 2))[1].args).toEqual({ serverId: 'lobby', tool: 'server_players', arguments: { limit: 5 } });
    await expect.poll(() => s.testid('dev-tool-answer').textContent()).toContain('Alex');
    await s.close();
  });

  it('shows a tab again as it was left, with what came for it while another was shown', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({
        dev_server_call: { value: [{ name: 'server_players' }] },
        dev_server_runs: { value: [{ number: 2, startSeq: 100, startedAt: Date.UTC(2026, 11, 28, 5), end: 'crashed', exceptions: 4 }] },
        dev_server_exceptions: { value: [] },
      }),
    });
    await s.testid('dev-command').fill('say hi');
    await s.testid('dev-tab-tools').click();
    await s.testid('dev-tool').locator('option').first().waitFor({ state: 'attached' });
    await s.testid('dev-tool-args').fill('{"limit": 5}');
    await s.testid('dev-tab-problems').click();
    await s.testid('dev-run-pick').locator('option[value="2"]').waitFor({ state: 'attached' });
    await s.testid('dev-run-pick').selectOption('2');
    await s.waitForCall('dev_server_exceptions', 2);
    // A deploy reported while the console is shown is there on the projects tab.
    await s.testid('dev-tab-console').click();
    expect(await s.testid('dev-command').inputValue()).toBe('say hi');
    await s.emit('dev_deploy', { serverId: 'lobby', projectId: 'p1', outcome: 'reloaded', trigger: 'watch', problems: [], exceptions: [], ms: 5 });
    await s.testid('dev-tab-projects').click();
    await expect.poll(() => s.testid('dev-deploy-report').textContent()).toBe('Deploy of p1: Reloaded (on change).');
    await s.testid('dev-tab-tools').click();
    expect(await s.testid('dev-tool-args').inputValue()).toBe('{"limit": 5}');
    // The run picked is the one asked for again.
    await s.testid('dev-tab-problems').click();
    await expect.poll(async () => (await s.calls('dev_server_exceptions')).map((c) => c.args)).toEqual([{ serverId: 'lobby' }, { serverId: 'lobby', run: '2' }, { serverId: 'lobby', run: '2' }]);
    expect(await s.testid('dev-run-pick').inputValue()).toBe('2');
    await s.close();
  });

  // The Files tab's server folder with one file, then that file read.
  const propertiesRead = [
    { value: { path: '', entries: [{ name: 'server.properties', dir: false, size: 12, modified: 1 }] } },
    { value: { path: 'server.properties', content: 'motd=Hello\n', size: 11, truncated: false } },
  ];
  async function openProperties(more: unknown[] = []): Promise<Screen> {
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/files', handlers: dev({ dev_server_files: [...propertiesRead, ...more] }) });
    await s.testid('dev-file').getByRole('button').click();
    await expect.poll(() => s.testid('dev-file-text').inputValue()).toBe('motd=Hello\n');
    return s;
  }

  it('writes a file only after the confirm', async () => {
    const s = await openProperties([{ value: { path: 'server.properties', size: 9 } }]);
    await s.testid('dev-file-text').fill('motd=Bye\n');
    await s.testid('dev-file-save').click();
    await s.testid('dev-write-confirm').waitFor();
    expect(await s.calls('dev_server_files')).toHaveLength(2);
    await s.testid('dev-write-go').click();
    expect((await s.waitForCall('dev_server_files', 3))[2].args).toEqual({ serverId: 'lobby', request: { action: 'write', path: 'server.properties', content: 'motd=Bye\n' } });
    // The save is said beside Save, until the text changes again.
    await expect.poll(() => s.testid('dev-file-saved').textContent()).toBe('Saved.');
    await s.testid('dev-file-text').fill('motd=Again\n');
    expect(await s.testid('dev-file-saved').count()).toBe(0);
    await s.close();
  });

  it('keeps an open file and its edit over a tab switch, and asks before the page is left with it unsaved', async () => {
    const s = await openProperties();
    await s.testid('dev-file-text').fill('motd=Edited\n');
    await s.testid('dev-tab-console').click();
    await s.testid('dev-command').waitFor();
    await s.testid('dev-tab-files').click();
    expect(await s.testid('dev-file-text').inputValue()).toBe('motd=Edited\n');
    expect(await s.testid('dev-files-path').textContent()).toBe('/server.properties');
    expect(await s.calls('dev_server_files')).toHaveLength(2);
    // Leaving the page asks; keeping the edit stays where it was.
    await s.page.locator('header a[href="#/dev"]').click();
    await s.testid('dev-file-discard').waitFor();
    expect(await s.testid('dev-file-discard').textContent()).toContain('server.properties has edits that aren\'t saved.');
    await s.testid('dev-file-discard-keep').click();
    await s.testid('dev-file-discard').waitFor({ state: 'detached' });
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev/server/lobby/files');
    expect(await s.testid('dev-file-text').inputValue()).toBe('motd=Edited\n');
    // Discard leaves.
    await s.page.locator('header a[href="#/dev"]').click();
    await s.testid('dev-file-discard-go').click();
    await s.testid('dev-servers').waitFor();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
    await s.close();
  });

  it('asks before Back leaves a file with its edit unsaved', async () => {
    const s = await openProperties([{ value: { path: '', entries: [{ name: 'server.properties', dir: false, size: 12, modified: 1 }] } }]);
    await s.testid('dev-file-text').fill('motd=Edited\n');
    await s.page.getByRole('button', { name: 'Back' }).click();
    await s.testid('dev-file-discard').waitFor();
    expect(await s.testid('dev-file-discard').textContent()).toContain('server.properties has edits that aren\'t saved.');
    await s.testid('dev-file-discard-keep').click();
    expect(await s.testid('dev-file-text').inputValue()).toBe('motd=Edited\n');
    expect(await s.calls('dev_server_files')).toHaveLength(2);
    await s.page.getByRole('button', { name: 'Back' }).click();
    await s.testid('dev-file-discard-go').click();
    await s.testid('dev-files').waitFor();
    expect((await s.waitForCall('dev_server_files', 3))[2].args).toEqual({ serverId: 'lobby', request: { action: 'list', path: '' } });
    // A file without an edit goes back at once.
    await s.testid('dev-file').getByRole('button').click();
    await s.testid('dev-file-text').waitFor();
    await s.page.getByRole('button', { name: 'Back' }).click();
    await s.testid('dev-files').waitFor();
    expect(await s.testid('dev-file-discard').count()).toBe(0);
    await s.close();
  });

  it('holds the window\'s close while a file has an edit, and answers with the choice made', async () => {
    const held = async (s: Screen) => (await s.calls('window_close_hold')).map((c) => c.args);
    const answers = async (s: Screen) => (await s.calls('window_close_answer')).map((c) => (c.args as { answer: string }).answer);
    const s = await openProperties([{ value: { path: 'server.properties', size: 12 } }]);
    expect(await held(s)).toEqual([]);
    await s.testid('dev-file-text').fill('motd=Edited\n');
    await expect.poll(() => held(s)).toEqual([{ held: true }]);
    // More typing holds it still, without another call.
    await s.testid('dev-file-text').fill('motd=Edited again\n');
    // Cancel: the window stays and the edit with it.
    await s.emit('close_asked', { quit: false });
    await s.testid('dev-file-close-ask').waitFor();
    expect(await s.testid('dev-file-close-ask').textContent()).toContain('Close with edits not saved?');
    expect(await answers(s)).toEqual(['asking']);
    await s.testid('dev-file-close-cancel').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'stay']);
    expect(await s.testid('dev-file-text').inputValue()).toBe('motd=Edited again\n');
    // Discard lets the quit go on.
    await s.emit('close_asked', { quit: true });
    expect(await s.testid('dev-file-close-ask').textContent()).toContain('Quit with edits not saved?');
    await s.testid('dev-file-close-discard').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'stay', 'asking', 'close']);
    // Save writes the file first, then lets it go; the saved file holds nothing.
    await s.emit('close_asked', { quit: false });
    await s.testid('dev-file-close-save').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'stay', 'asking', 'close', 'asking', 'close']);
    expect((await s.calls('dev_server_files'))[2].args).toEqual({ serverId: 'lobby', request: { action: 'write', path: 'server.properties', content: 'motd=Edited again\n' } });
    await expect.poll(() => held(s)).toEqual([{ held: true }, { held: false }]);
    // Nothing held: a question that comes anyway is let through.
    await s.emit('close_asked', { quit: false });
    await expect.poll(async () => (await answers(s)).at(-1)).toBe('close');
    expect(await s.testid('dev-file-close-ask').count()).toBe(0);
    await s.close();
  });

  it('says calmly what the host has no service for yet, and words the tool card errors', async () => {
    const unavailable = (code: string) => ({ error: commandError(code, 'Not in this build.') });
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_clients_list: unavailable('dev_clients_unavailable'),
        dev_workspaces_list: unavailable('dev_workspaces_unavailable'),
        dev_share_status: unavailable('dev_share_unavailable'),
        dev_cli_install: { error: commandError('cli_bad_signature', 'Bad signature.') },
      }),
    });
    for (const card of ['clients', 'workspaces', 'share']) await s.testid(`dev-${card}-notice`).waitFor();
    await s.testid('dev-cli-install').click();
    await expect.poll(() => s.testid('dev-cli-error').textContent()).toContain('signature check');
    await s.screenshot('dev-bench-unavailable');
    // The card leads to the test clients' own page, which says the same calmly.
    await s.testid('dev-clients-action').click();
    await s.testid('bench-notice').waitFor();
    expect(await s.testid('bench-notice').textContent()).toContain('Test clients aren\'t available');
    // None of these is a red error toast.
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    await s.close();
  });
});

describe('dev server projects', () => {
  it('links, watches and deploys a project, and shows the relayed deploy report', async () => {
    const withProject = { ...lobby, projects: [{ id: 'p1', name: 'MyPlugin', watch: false }] };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({
        dev_server_get: { value: withProject },
        'plugin:dialog|open': { value: '/home/player/code/my-plugin' },
        dev_project_link: { value: { id: 'p2', name: 'Other' } },
        dev_project_watch: { value: { id: 'p1', watch: true } },
        dev_deploy: { value: { projectId: 'p1', outcome: 'reloaded' } },
      }),
    });
    await s.testid('dev-project').waitFor();
    await s.testid('dev-project-link').click();
    await expect.poll(() => s.testid('dev-project-path').textContent()).toBe('/home/player/code/my-plugin');
    await s.testid('dev-project-name').fill('Other');
    await s.testid('dev-project-jar').fill('target/*.jar');
    await s.testid('dev-project-build').fill('mvn -q package');
    await s.testid('dev-project-watch').check();
    await s.testid('dev-project-link-go').click();
    expect((await s.waitForCall('dev_project_link'))[0].args).toEqual({
      serverId: 'lobby',
      spec: { path: '/home/player/code/my-plugin', name: 'Other', jarGlob: 'target/*.jar', buildCommand: 'mvn -q package', watch: true },
    });
    await expect.poll(() => s.testid('dev-project-link-dialog').count()).toBe(0);
    await s.testid('dev-project').getByRole('checkbox').click();
    expect((await s.waitForCall('dev_project_watch'))[0].args).toEqual({ serverId: 'lobby', projectId: 'p1', watch: true });
    await s.testid('dev-project').getByRole('button', { name: 'Deploy' }).click();
    expect((await s.waitForCall('dev_deploy'))[0].args).toEqual({ serverId: 'lobby', projectId: 'p1', runId: expect.stringMatching(/^page-/) });
    await s.emit('dev_deploy', { serverId: 'other', projectId: 'x', outcome: 'skipped', trigger: 'watch', problems: [], exceptions: [], ms: 1 });
    await s.emit('dev_deploy', { serverId: 'lobby', projectId: 'p1', outcome: 'reloaded', trigger: 'manual', problems: [], exceptions: [], ms: 5 });
    await expect.poll(() => s.testid('dev-deploy-report').textContent()).toBe('Deploy of MyPlugin: Reloaded (by hand).');
    await s.close();
  });

  it('builds a project that has a build command when it is deployed', async () => {
    const projects = [{ id: 'p1', name: 'Built', buildCommand: 'sh build.sh', watch: false }, { id: 'p2', name: 'Plain', watch: false }];
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: { ...lobby, projects } }, dev_deploy: { value: { projectId: 'p1', outcome: 'copied' } } }),
    });
    await s.testid('dev-project').first().waitFor();
    await s.testid('dev-project').nth(0).getByRole('button', { name: 'Deploy' }).click();
    await expect.poll(async () => (await s.calls('dev_deploy')).length).toBe(1);
    await expect.poll(() => s.testid('dev-project-run').getAttribute('data-ended')).toBe('true');
    await s.testid('dev-project').nth(1).getByRole('button', { name: 'Deploy' }).click();
    await expect.poll(async () => (await s.calls('dev_deploy')).length).toBe(2);
    const runId = expect.stringMatching(/^page-/);
    expect((await s.calls('dev_deploy')).map((c) => c.args)).toEqual([
      { serverId: 'lobby', projectId: 'p1', build: true, runId },
      { serverId: 'lobby', projectId: 'p2', runId },
    ]);
    await s.close();
  });
});

describe('dev server project deploys', () => {
  const built = { id: 'p1', name: 'MyPlugin', buildCommand: 'sh build.sh', watch: false };
  const report = (more: Record<string, unknown> = {}) => ({ serverId: 'lobby', projectId: 'p1', outcome: 'reloaded', trigger: 'manual', problems: [], exceptions: [], ms: 5, at: '2027-01-03T08:00:00Z', ...more });
  const endOf = (runId: string, result: Record<string, unknown>) => ({
    runId,
    workspace: '',
    action: 'deploy',
    phase: 'end',
    result: { workspace: '', action: 'deploy', argv: ['sh', '-c', 'sh build.sh'], ok: false, timedOut: false, ms: 4800, output: [], lines: 0, ...result },
  });

  it('runs a deploy as a run of its own: its build lives and stops, the page stays usable, a second Deploy is told', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: { ...lobby, projects: [built] } }, dev_deploy: { hold: true }, dev_action_cancel: { hold: true } }),
    });
    await s.testid('dev-project').waitFor();
    const probes = (await s.calls('dev_host_info')).length;
    await s.testid('dev-project-deploy').click();
    const runId = String((await s.waitForCall('dev_deploy'))[0].args.runId);
    expect((await s.calls('dev_deploy'))[0].args).toEqual({ serverId: 'lobby', projectId: 'p1', build: true, runId });
    const ev = (phase: string, lines: string[]) => ({ runId, workspace: '', action: 'deploy', phase, lines });
    await s.emit('dev_action', ev('start', ['sh -c sh build.sh']));
    await s.emit('dev_action', ev('output', ['> Task :compileJava', 'warning: old API']));
    await expect.poll(() => s.testid('dev-project-run-output').locator('.line').allTextContents()).toEqual(['sh -c sh build.sh', '> Task :compileJava', 'warning: old API']);
    expect(await s.testid('dev-project-run-head').textContent()).toContain('Running deploy');

    // The rest of the page goes on: the life buttons, linking, the watch
    // box, unlinking; and once the wait sign's time has passed (the host
    // is asked about), the header doesn't say the host is silent.
    for (const id of ['dev-start', 'dev-project-link']) expect(await s.testid(id).isDisabled()).toBe(false);
    expect(await s.testid('dev-project').getByRole('checkbox').isDisabled()).toBe(false);
    expect(await s.testid('dev-project').getByRole('button', { name: 'Unlink' }).isDisabled()).toBe(false);
    await s.waitForCall('dev_host_info', probes + 1);
    expect(await s.testid('dev-waiting').count()).toBe(0);
    // The last report isn't shown as if it were this deploy's.
    expect(await s.testid('dev-deploy-report').count()).toBe(0);

    // A second Deploy says the first still runs, and sends nothing; so
    // does one after the page was left and opened again.
    await s.testid('dev-project-deploy').click({ force: true });
    await expect.poll(() => s.testid('dev-project-run-busy').textContent()).toContain('The deploy of MyPlugin is still running');
    expect(await s.testid('dev-project-deploy').getAttribute('aria-disabled')).toBe('true');
    await s.page.evaluate(() => (location.hash = '#/dev'));
    await s.testid('dev-servers').waitFor();
    await s.page.evaluate(() => (location.hash = '#/dev/server/lobby/projects'));
    await s.testid('dev-project-run-stop').waitFor();
    expect(await s.testid('dev-project-run-output').textContent()).toContain('warning: old API');
    await s.testid('dev-project-deploy').click({ force: true });
    await s.testid('dev-project-run-busy').waitFor();
    expect(await s.calls('dev_deploy')).toHaveLength(1);

    // Stop: the host is told the run's id; the stopped deploy reads as a
    // stopped action, not as a failure.
    await s.testid('dev-project-run-stop').click();
    expect((await s.waitForCall('dev_action_cancel'))[0].args).toEqual({ runId });
    await s.release('dev_action_cancel', { value: { runId, cancelled: true } });
    await s.emit('dev_action', endOf(runId, { cancelled: true, lines: 2 }));
    await s.release('dev_deploy', { error: commandError('cancelled', 'Cancelled.') });
    await expect.poll(() => s.testid('dev-project-run-head').textContent()).toContain('was stopped.');
    const summary = s.testid('dev-project-run-summary');
    expect(await s.testid('dev-project-run-cancelled').textContent()).toBe('Stopped');
    expect(await summary.textContent()).toContain('Ran for 4.8 s');
    expect(await summary.textContent()).toContain('2 lines');
    expect(await summary.textContent()).not.toContain('Exit code');
    expect(await summary.evaluate((el) => el.classList.contains('failed'))).toBe(false);
    expect(await s.testid('dev-project-run-error').count()).toBe(0);
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    expect(await s.testid('dev-project-run-busy').count()).toBe(0);
    // The next Deploy runs.
    await s.set('dev_deploy', { value: report() });
    await s.testid('dev-project-deploy').click();
    await s.waitForCall('dev_deploy', 2);
    await expect.poll(() => s.testid('dev-deploy-report').textContent()).toBe('Deploy of MyPlugin: Reloaded (by hand).');
    await s.close();
  });

  it('ends a run whose answer came before its end event, and takes the event\'s record when it comes', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: { ...lobby, projects: [built] } }, dev_deploy: { hold: true } }),
    });
    await s.testid('dev-project-deploy').click();
    const runId = String((await s.waitForCall('dev_deploy'))[0].args.runId);
    await s.release('dev_deploy', { value: report({ outcome: 'build_failed', ms: 900, build: { ok: false, exitCode: 2, ms: 800, outputTail: ['error: x'] } }) });
    await expect.poll(() => s.testid('dev-project-run-summary').textContent()).toContain('Exit code 2 in 900 ms');
    expect(await s.testid('dev-deploy-report').textContent()).toBe('Deploy of MyPlugin: The build failed (by hand).');
    await s.emit('dev_action', endOf(runId, { exitCode: 2, ms: 950, lines: 7 }));
    await expect.poll(() => s.testid('dev-project-run-summary').textContent()).toContain('Exit code 2 in 950 ms');
    expect(await s.testid('dev-project-run-summary').textContent()).toContain('7 lines');
    await s.close();
  });

  it('says when a watched project is looked over instead of watched and how late a save may be found, and when its changes keep coming, as the host says it', async () => {
    const cases: [Record<string, unknown> | undefined, string | null][] = [
      [{ mode: 'events', settling: false }, null],
      [{ mode: 'events', settling: true }, 'Changes keep coming: the deploy waits for them to settle.'],
      [{ mode: 'events', settling: false }, null],
      [{ mode: 'look', settling: false, lateMs: 25000 }, 'Too many folders to watch them all: the source folders and build files are watched first, and saves elsewhere are found by looking, up to 25 s late.'],
      [{ mode: 'look', settling: false, lateMs: 5000 }, 'Too many folders to watch them all: the source folders and build files are watched first, and saves elsewhere are found by looking, up to 5 s late.'],
      [{ mode: 'look', settling: false }, 'Too many folders to watch them all: the source folders and build files are watched first, and saves elsewhere are found by looking.'],
      [undefined, null],
    ];
    const withState = (watchState: Record<string, unknown> | undefined) => ({ ...lobby, projects: [{ ...built, watch: true, watchState }] });
    const shows = async (s: Awaited<ReturnType<typeof openScreen>>, words: string | null) => {
      if (words === null) await expect.poll(() => s.testid('dev-project-watch-state').count()).toBe(0);
      else await expect.poll(() => s.testid('dev-project-watch-state').textContent()).toBe(words);
    };
    // In the first answer.
    for (const [watchState, words] of [cases[1], cases[3]]) {
      const s = await openScreen(browser, { hash: '#/dev/server/lobby/projects', handlers: dev({ dev_server_get: { value: withState(watchState) } }) });
      await s.testid('dev-project').waitFor();
      await shows(s, words);
      await s.close();
    }
    // Then as it changes, the page open and nothing clicked: the host's
    // servers' list says each change.
    const s = await openScreen(browser, { hash: '#/dev/server/lobby/projects', handlers: dev({ dev_server_get: { value: withState(cases[0][0]) } }) });
    await s.testid('dev-project').waitFor();
    const reads = (await s.calls('dev_server_get')).length;
    for (const [watchState, words] of cases) {
      await s.emit('dev_servers_changed', [withState(watchState)]);
      await shows(s, words);
    }
    expect(await s.calls('dev_server_get')).toHaveLength(reads);
    await s.close();
  });

  it('shows a deploy on change as a run with its Stop, and a deploy by hand behind it says what it waits for and stops at once', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: { ...lobby, projects: [{ ...built, watch: true }] } }, dev_deploy: { hold: true }, dev_action_cancel: { hold: true } }),
    });
    await s.testid('dev-project').waitFor();
    const watch = (phase: string, more: Record<string, unknown> = {}) => ({ runId: 'watch-1', workspace: '', action: 'deploy', phase, serverId: 'lobby', projectId: 'p1', trigger: 'watch', ...more });
    // Another server's deploy on change isn't this one's.
    await s.emit('dev_action', { ...watch('start', { lines: ['sh -c other'] }), runId: 'watch-0', serverId: 'other' });
    await s.emit('dev_action', watch('start', { lines: ['sh -c sh build.sh'] }));
    await s.emit('dev_action', watch('output', { lines: ['> Task :compileJava'] }));
    await expect.poll(() => s.testid('dev-project-change-run-output').locator('.line').allTextContents()).toEqual(['sh -c sh build.sh', '> Task :compileJava']);
    expect(await s.testid('dev-project-change-project').textContent()).toBe('On change: MyPlugin');
    expect(await s.testid('dev-project-change-run-head').textContent()).toContain('Running deploy');

    // A Deploy by hand meanwhile goes to the host, which says whose turn it
    // waits for; its Stop asks the host at once.
    await s.testid('dev-project-deploy').click();
    const runId = String((await s.waitForCall('dev_deploy'))[0].args.runId);
    await s.emit('dev_action', { runId, workspace: '', action: 'deploy', phase: 'output', serverId: 'lobby', projectId: 'p1', trigger: 'manual', waitsFor: { runId: 'watch-1', projectId: 'p1', trigger: 'watch' } });
    await expect.poll(() => s.testid('dev-project-run-head').textContent()).toBe('Waiting for the build on change of MyPlugin to end on this server…');
    expect(await s.testid('dev-project-change-run-output').textContent()).toContain('> Task :compileJava');
    await s.testid('dev-project-run-stop').click();
    expect((await s.waitForCall('dev_action_cancel'))[0].args).toEqual({ runId });
    await s.release('dev_action_cancel', { value: { runId, cancelled: true } });
    await s.emit('dev_action', { runId, workspace: '', action: 'deploy', phase: 'end', serverId: 'lobby', projectId: 'p1', trigger: 'manual', result: { workspace: '', action: 'deploy', argv: [], ok: false, timedOut: false, ms: 3, output: [], lines: 0, cancelled: true } });
    await s.release('dev_deploy', { error: commandError('cancelled', 'Cancelled.') });
    await expect.poll(() => s.testid('dev-project-run-head').textContent()).toContain('was stopped.');
    // The build on change still runs; its own Stop ends it.
    expect(await s.testid('dev-project-change-run').getAttribute('data-ended')).toBe('false');
    await s.testid('dev-project-change-run-stop').click();
    await expect.poll(async () => (await s.calls('dev_action_cancel')).map((c) => c.args)).toEqual([{ runId }, { runId: 'watch-1' }]);
    await expect.poll(() => s.testid('dev-project-change-run-stop').textContent()).toBe('Stopping…');
    await s.release('dev_action_cancel', { value: { runId: 'watch-1', cancelled: true } });
    await s.emit('dev_action', watch('end', { result: { workspace: '', action: 'deploy', argv: ['sh', '-c', 'sh build.sh'], ok: false, timedOut: false, ms: 4800, output: [], lines: 1, cancelled: true } }));
    await expect.poll(() => s.testid('dev-project-change-run-head').textContent()).toContain('was stopped.');
    expect(await s.testid('dev-project-change-run-stop').count()).toBe(0);
    await s.close();
  });

  it('calls a deploy by hand that waits for its turn waiting, not running, and running once the turn is its own', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: { ...lobby, projects: [{ ...built, watch: true }] } }, dev_deploy: { hold: true } }),
    });
    await s.testid('dev-project').waitFor();
    await s.testid('dev-project-deploy').click();
    const runId = String((await s.waitForCall('dev_deploy'))[0].args.runId);
    const hand = (phase: string, more: Record<string, unknown> = {}) => ({ runId, workspace: '', action: 'deploy', phase, serverId: 'lobby', projectId: 'p1', trigger: 'manual', ...more });
    await s.emit('dev_action', hand('output', { waitsFor: { runId: 'watch-1', projectId: 'p1', trigger: 'watch' } }));
    await expect.poll(() => s.testid('dev-project-run-head').textContent()).toBe('Waiting for the build on change of MyPlugin to end on this server…');
    expect(await s.testid('dev-project-run-busy').textContent()).toBe('The deploy of MyPlugin is waiting for its turn on this server: stop it or wait for its end to deploy again.');
    // A second Deploy meanwhile is refused in the same words.
    await s.testid('dev-project-deploy').click({ force: true });
    await expect.poll(() => s.testid('dev-project-run-busy').evaluate((el) => el.classList.contains('refused'))).toBe(true);
    expect(await s.testid('dev-project-run-busy').textContent()).toContain('is waiting for its turn');
    // Its turn came: it runs.
    await s.emit('dev_action', hand('start', { lines: ['sh -c sh build.sh'] }));
    await expect.poll(() => s.testid('dev-project-run-busy').textContent()).toBe('The deploy of MyPlugin is still running: stop it or wait for its end to deploy again.');
    expect(await s.testid('dev-project-run-head').textContent()).toContain('Running deploy');
    expect(await s.calls('dev_deploy')).toHaveLength(1);
    await s.release('dev_deploy', { value: report() });
    await s.testid('dev-project-run-busy').waitFor({ state: 'detached' });
    await s.close();
  });

  it('keeps Last deploy up with deploys on change, and says a failing build on change on any screen', async () => {
    const watched = { ...built, watch: true, lastDeploy: { at: '2027-01-03T07:00:00Z', jar: 'old.jar', ms: 40, outcome: 'reloaded', problems: 0 } };
    const withProject = { ...lobby, projects: [watched] };
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/projects',
      handlers: dev({ dev_server_get: { value: withProject }, dev_servers_list: { value: [withProject] } }),
    });
    await expect.poll(() => s.testid('dev-project-last').textContent()).toContain('Last deploy: Reloaded, old.jar (40 ms');
    await s.emit('dev_deploy', report({ trigger: 'watch', outcome: 'restarted', jar: 'new.jar', ms: 77, problems: ['[WARN] x'] }));
    await expect.poll(() => s.testid('dev-project-last').textContent()).toContain('Last deploy: Restarted, new.jar (77 ms');
    expect(await s.testid('dev-project-last').textContent()).toContain('1 problem');
    expect(await s.testid('dev-deploy-report').textContent()).toBe('Deploy of MyPlugin: Restarted (on change).');
    expect(await s.page.locator('.toast').count()).toBe(0);

    // Elsewhere in the launcher, a build on change that failed is said by
    // project and server, with the way to the project; the next good
    // deploy of it takes that back.
    await s.page.evaluate(() => (location.hash = '#/library'));
    await s.emit('dev_servers_changed', [withProject]);
    await s.emit('dev_deploy', report({ trigger: 'watch', outcome: 'build_failed', build: { ok: false, exitCode: 1, ms: 10, outputTail: [] } }));
    const toast = s.page.locator('.toast.error');
    await expect.poll(() => toast.textContent()).toContain('The build of MyPlugin failed on change, so Lobby still has the jar before it.');
    await s.emit('dev_deploy', report({ trigger: 'watch', outcome: 'build_failed' }));
    await expect.poll(() => toast.count()).toBe(1);
    await s.emit('dev_deploy', report({ trigger: 'watch', outcome: 'reloaded' }));
    await expect.poll(() => toast.count()).toBe(0);
    // The build's lines came as it ran, while no dev screen was open; Show
    // leads to them.
    const watchRun = (phase: string, more: Record<string, unknown>) => ({ runId: 'watch-9', workspace: '', action: 'deploy', phase, serverId: 'lobby', projectId: 'p1', trigger: 'watch', ...more });
    await s.emit('dev_action', watchRun('start', { lines: ['sh -c sh build.sh'] }));
    await s.emit('dev_action', watchRun('output', { lines: ['Main.java:3: error: cannot find symbol'] }));
    await s.emit('dev_action', watchRun('end', { result: { workspace: '', action: 'deploy', argv: ['sh', '-c', 'sh build.sh'], ok: false, timedOut: false, ms: 700, output: [], lines: 1, exitCode: 1 } }));
    await s.emit('dev_deploy', report({ trigger: 'watch', outcome: 'build_failed' }));
    await toast.getByRole('link', { name: 'Show' }).click();
    await expect.poll(() => s.page.evaluate(() => location.hash)).toBe('#/dev/server/lobby/projects');
    await expect.poll(() => toast.count()).toBe(0);
    await expect.poll(() => s.testid('dev-project-change-run-output').textContent()).toContain('Main.java:3: error: cannot find symbol');
    expect(await s.testid('dev-project-change-run-summary').textContent()).toContain('Exit code 1');
    // A failed build of a deploy by hand is the run's own to say.
    await s.testid('dev-project-last').waitFor();
    await s.emit('dev_deploy', report({ trigger: 'manual', outcome: 'build_failed' }));
    await expect.poll(() => s.testid('dev-deploy-report').textContent()).toBe('Deploy of MyPlugin: The build failed (by hand).');
    expect(await toast.count()).toBe(0);
    await s.close();
  });
});

describe('dev settings and adopting', () => {
  it('says a server id the host doesn\'t know names no dev server, not one that went away, with the way back and no controls', async () => {
    for (const tab of ['console', 'snapshots']) {
      const s = await openScreen(browser, {
        hash: `#/dev/server/nope/${tab}`,
        handlers: dev({ dev_server_get: { error: commandError('dev_unknown_server', 'There\'s no dev server "nope": varu dev status lists them.') } }),
      });
      await expect.poll(() => s.testid('dev-server-unknown').textContent()).toContain('The dev host has no server with the id "nope".');
      expect(await s.page.content()).not.toContain('any more');
      for (const control of ['dev-start', 'dev-delete', 'dev-send', 'dev-snapshot-create']) expect(await s.testid(control).count()).toBe(0);
      expect(await s.page.locator('.toast').count()).toBe(0);
      expect(await s.calls('dev_snapshots_list')).toEqual([]);
      await s.testid('dev-server-unknown-back').click();
      await s.testid('dev-servers').waitFor();
      await s.close();
    }
  });

  it('asks before a leave or a quit drops a dev setting typed but not saved', async () => {
    const answers = async (s: Screen) => (await s.calls('window_close_answer')).map((c) => (c.args as { answer: string }).answer);
    const s = await openScreen(browser, { hash: '#/dev', handlers: dev({ dev_settings_set: { value: devSettings({ portBase: 30000 }) } }) });
    await expect.poll(() => s.testid('dev-set-portBase').inputValue()).toBe('25700');
    await s.testid('dev-set-portBase').fill('30000');
    await s.page.evaluate(() => (location.hash = '#/dev/clients'));
    expect(await s.testid('dev-settings-unsaved-discard').textContent()).toContain('Your changes to First port for new servers aren\'t saved. Discard them?');
    await s.testid('dev-settings-unsaved-discard-keep').click();
    expect(await s.page.evaluate(() => location.hash)).toBe('#/dev');
    await s.emit('close_asked', { quit: true });
    await s.testid('dev-settings-unsaved-close-save').click();
    await expect.poll(() => answers(s)).toEqual(['asking', 'close']);
    expect((await s.calls('dev_settings_set'))[0].args).toEqual({ patch: { portBase: 30000 } });
    await s.close();
  });

  it('sends only the changed settings, shows a refusal in the card, and removes the token on demand', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        dev_settings_set: [
          { value: devSettings({ portBase: 30000, stewardClientJar: '/jars/steward-client.jar', mcpPort: 7100, clientIdleMinutes: 0 }) },
          { error: commandError('invalid_input', 'The Dev MCP token needs 16 characters or more, without spaces.') },
          { value: devSettings({ portBase: 30000, mcpToken: null }) },
        ],
      }),
    });
    await expect.poll(() => s.testid('dev-set-portBase').inputValue()).toBe('25700');
    expect(await s.testid('dev-set-stewardRepo').inputValue()).toBe('varu/steward');
    await s.testid('dev-set-portBase').fill('30000');
    await s.testid('dev-set-stewardClientJar').fill(' /jars/steward-client.jar ');
    await s.testid('dev-set-mcpPort').fill('7100');
    await s.testid('dev-set-clientIdleMinutes').fill('0');
    await s.testid('dev-set-memoryFloorMb').fill('6144');
    await s.testid('dev-settings-save').click();
    expect((await s.waitForCall('dev_settings_set'))[0].args).toEqual({ patch: { portBase: 30000, stewardClientJar: '/jars/steward-client.jar', mcpPort: 7100, clientIdleMinutes: 0 } });
    // The form shows the host's answer, and the save is confirmed.
    await expect.poll(() => s.testid('dev-set-clientIdleMinutes').inputValue()).toBe('0');
    await expect.poll(() => s.testid('toast-text').allTextContents()).toEqual(['Saved.']);
    expect(await s.testid('dev-set-stewardClientJar').inputValue()).toBe('/jars/steward-client.jar');

    await s.testid('dev-set-mcpToken').fill('short');
    await s.testid('dev-settings-save').click();
    expect((await s.waitForCall('dev_settings_set', 2))[1].args).toEqual({ patch: { mcpToken: 'short' } });
    await expect.poll(() => s.testid('dev-settings-error').textContent()).toContain('16 characters');
    expect(await s.page.locator('.toast.error').count()).toBe(0);
    expect(await s.testid('toast-text').allTextContents()).toEqual(['Saved.']);

    await s.testid('dev-set-mcpToken').fill('');
    await s.testid('dev-token-remove').check();
    await s.testid('dev-settings-save').click();
    expect((await s.waitForCall('dev_settings_set', 3))[2].args).toEqual({ patch: { mcpToken: null } });
    await expect.poll(() => s.testid('dev-mcp-token').count()).toBe(0);
    await s.close();
  });

  it('shows the jar the host finds in a picked folder, and adopts with it', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        'plugin:dialog|open': { value: '/srv/old-paper' },
        dev_server_adopt_scan: [{ value: { gamePort: 25999, jar: 'paper-1.21.4.jar', kind: 'paper', version: '1.21.4' } }, { error: commandError('io', "/srv/gone can't be read.") }],
        dev_server_adopt_folder: { value: { ...lobby, id: 'old' } },
      }),
    });
    await s.testid('dev-adopt-folder').click();
    await expect.poll(() => s.testid('dev-folder-jar').inputValue()).toBe('paper-1.21.4.jar');
    expect((await s.calls('dev_server_adopt_scan'))[0].args).toEqual({ path: '/srv/old-paper' });
    await s.testid('dev-folder-go').click();
    expect((await s.waitForCall('dev_server_adopt_folder'))[0].args).toEqual({ request: { path: '/srv/old-paper', jar: 'paper-1.21.4.jar' } });
    await expect.poll(() => s.testid('dev-adopt-folder-dialog').count()).toBe(0);
    // A folder the host can't look into: the dialog still opens, its jar left to the adopt.
    await s.testid('dev-adopt-folder').click();
    await s.testid('dev-adopt-folder-dialog').waitFor();
    await s.waitForCall('dev_server_adopt_scan', 2);
    expect(await s.testid('dev-folder-jar').inputValue()).toBe('');
    expect(await s.page.locator('.toast').count()).toBe(0);
    await s.close();
  });

  it('adopts a picked folder and an outside server with every field given, and only what was given', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev',
      handlers: dev({
        'plugin:dialog|open': { value: '/srv/old-paper' },
        dev_server_adopt_folder: { value: { ...lobby, id: 'old' } },
        dev_server_adopt_external: { value: { ...lobby, id: 'ext' } },
      }),
    });
    await s.testid('dev-adopt-folder').click();
    await expect.poll(() => s.testid('dev-folder-path').textContent()).toBe('/srv/old-paper');
    await s.testid('dev-folder-go').click();
    expect((await s.waitForCall('dev_server_adopt_folder'))[0].args).toEqual({ request: { path: '/srv/old-paper' } });
    await expect.poll(() => s.testid('dev-adopt-folder-dialog').count()).toBe(0);

    await s.testid('dev-adopt-folder').click();
    await s.testid('dev-folder-name').fill('Old Paper');
    await s.testid('dev-folder-jar').fill('paper-1.21.4.jar');
    await s.testid('dev-folder-kind').selectOption('paper');
    await s.testid('dev-folder-memory').fill('2048');
    await s.testid('dev-folder-go').click();
    expect((await s.waitForCall('dev_server_adopt_folder', 2))[1].args).toEqual({ request: { path: '/srv/old-paper', name: 'Old Paper', jar: 'paper-1.21.4.jar', kind: 'paper', memoryMb: 2048 } });

    await s.testid('dev-adopt-external').click();
    // No name and no address, then not an address: said under the fields, nothing sent.
    await s.testid('dev-external-go').click();
    await s.testid('dev-external-name-error').waitFor();
    await s.testid('dev-external-address-error').waitFor();
    await s.testid('dev-external-address').fill('not an address');
    await s.testid('dev-external-go').click();
    await s.testid('dev-external-address-error').waitFor();
    expect(await s.calls('dev_server_adopt_external')).toEqual([]);
    const fill = { name: 'Prod copy', address: 'play.example.net:25565', version: '1.21.4', rconHost: '10.0.0.5', rconPort: '25575', rconPassword: 'rcon-pw', stewardUrl: 'http://10.0.0.5:7010/mcp', stewardToken: 'steward-tok', pluginsDir: '/srv/prod/plugins' };
    for (const [k, v] of Object.entries(fill)) await s.testid(`dev-external-${k}`).fill(v);
    await s.testid('dev-external-kind').selectOption('velocity');
    // What goes in as a secret is not shown as text.
    expect(await s.testid('dev-external-rconPassword').getAttribute('type')).toBe('password');
    expect(await s.testid('dev-external-stewardToken').getAttribute('type')).toBe('password');
    // Password fields look like the text fields beside them.
    const look = (testid: string) => s.testid(testid).evaluate((el) => { const c = getComputedStyle(el); return [c.height, c.borderRadius, c.backgroundColor, c.width !== '0px']; });
    expect(await look('dev-external-rconPassword')).toEqual(await look('dev-external-name'));
    await s.testid('dev-external-go').click();
    expect((await s.waitForCall('dev_server_adopt_external'))[0].args).toEqual({ request: { ...fill, rconPort: 25575, kind: 'velocity' } });
    await s.close();
  });
});

describe('dev server problems and console replies', () => {
  const group = (key: string, title: string) => ({ key, title, count: 1, firstSeq: 1, lastSeq: 1, lastT: 1, sample: [] });
  it('shows the exceptions of the run picked, the live ones only for the current run', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/problems',
      handlers: dev({
        dev_server_exceptions: [{ value: [group('now', 'Current trouble')] }, { value: [group('old', 'Older trouble')] }, { value: [group('two', 'From run 2')] }, { value: [group('now', 'Current trouble')] }],
        dev_server_runs: { value: [{ number: 3, startSeq: 200, startedAt: Date.UTC(2026, 11, 29, 5), exceptions: 1 }, { number: 2, startSeq: 100, startedAt: Date.UTC(2026, 11, 28, 5), end: 'crashed', exceptions: 4 }] },
      }),
    });
    await expect.poll(() => s.testid('dev-problem').allTextContents()).toEqual([expect.stringContaining('Current trouble')]);
    await expect.poll(() => s.testid('dev-run').count()).toBe(2);
    expect(await s.testid('dev-run').nth(1).textContent()).toContain('crashed');
    await s.testid('dev-run-pick').selectOption('previous');
    await expect.poll(() => s.testid('dev-problem').allTextContents()).toEqual([expect.stringContaining('Older trouble')]);
    // A live exception belongs to the current run, not to the one shown.
    await s.emit('dev_exception', { serverId: 'lobby', group: group('live', 'Live trouble') });
    await s.testid('dev-run-pick').selectOption('2');
    await expect.poll(() => s.testid('dev-problem').allTextContents()).toEqual([expect.stringContaining('From run 2')]);
    await s.testid('dev-run-pick').selectOption('current');
    await expect.poll(() => s.testid('dev-problem').allTextContents()).toEqual([expect.stringContaining('Current trouble')]);
    expect((await s.calls('dev_server_exceptions')).map((c) => c.args)).toEqual([{ serverId: 'lobby' }, { serverId: 'lobby', run: 'previous' }, { serverId: 'lobby', run: '2' }, { serverId: 'lobby' }]);
    await s.emit('dev_exception', { serverId: 'lobby', group: group('live', 'Live trouble') });
    await expect.poll(() => s.testid('dev-problem').allTextContents()).toEqual([
      expect.stringContaining('Current trouble'),
      expect.stringContaining('Live trouble'),
    ]);
    await s.close();
  });

  it('sends a command and shows the reply it collected', async () => {
    const s = await openScreen(browser, {
      hash: '#/dev/server/lobby/console',
      handlers: dev({ dev_server_console: { value: { lines: ['There are 0 of a max of 20 players online:'], matched: true, timedOut: false, elapsedMs: 37, via: 'stdin' } } }),
    });
    await s.testid('dev-ask').locator('summary').click();
    await s.testid('dev-command').fill('list');
    await s.testid('dev-ask-until').fill('players online');
    await s.testid('dev-ask-timeout').fill('5000');
    await s.testid('dev-ask-go').click();
    expect((await s.waitForCall('dev_server_console'))[0].args).toEqual({ serverId: 'lobby', request: { command: 'list', until: 'players online', timeoutMs: 5000 } });
    await expect.poll(() => s.testid('dev-ask-reply').textContent()).toBe('There are 0 of a max of 20 players online:');
    expect(await s.testid('dev-ask-outcome').textContent()).toContain('stdin in 37 ms · matched');
    expect(await s.testid('dev-command').inputValue()).toBe('');
    await s.close();
  });
});
