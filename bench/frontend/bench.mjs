// Run from web/ by bench/frontend/run.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, delimiter } from 'node:path';
import { deflateSync, gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import { pathToFileURL } from 'node:url';

// The front end's own packages, from web/node_modules (the working folder).
const need = createRequire(join(process.cwd(), 'package.json'));
const from = (pkg, entry) => import(pathToFileURL(join(dirname(need.resolve(`${pkg}/package.json`)), entry)).href);
const { build } = await from('vite', 'dist/node/index.js');
const { chromium } = await from('playwright-core', 'index.mjs');

// The sizes scripts/bench also runs smaller and larger.
const size = (name, fallback) => Number(process.env[name] ?? fallback);
// Rounds of each screen's sides, one run of each side a round.
const RUNS = Math.max(1, size('VARU_BENCH_ROUNDS', 9));
// The library's and the content list's size for the growth goal, set
// against the default size (0 skips the boot and growth goals).
const GROWTH = size('VARU_BENCH_GROWTH', 100_000);
const INSTANCES = size('VARU_BENCH_INSTANCES', 1000);
const LINES = size('VARU_BENCH_LINES', 100_000);
const BURST = 200;
const PROJECTS = 100;
const MODS = size('VARU_BENCH_MODS', 1000);
// The digits of a mod's number in its file name: every name is as long.
const MOD_DIGITS = Math.max(4, String(MODS - 1).length);
// VARU_BENCH_ONLY=action,dev-console runs only the screens named (library,
// console, dev-console, action, mcp, client, search, content, servers; a
// screen's one-item and growth runs go with it) and prints their lines only.
const ONLY = process.env.VARU_BENCH_ONLY ? new Set(process.env.VARU_BENCH_ONLY.split(',').map((x) => x.trim())) : null;
const wanted = (name) => !ONLY || ONLY.has(name.replace(/-\d+$/, ''));
const SKIPPED = { ours: null, maxGap: null, floor: null, bare: null, lean: null, everyCard: null };

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        statSync(join(dir, name));
        return join(dir, name);
      } catch {}
    }
  throw new Error('chromium is not installed: run scripts/setup');
}

function files(dir) {
  return readdirSync(dir, { recursive: true })
    .map((f) => join(dir, String(f)))
    .filter((f) => statSync(f).isFile());
}

// A 64×64 PNG of one colour per `seed`, each picture its own bytes.
function iconPng(seed) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(64, 0);
  ihdr.writeUInt32BE(64, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((64 * 3 + 1) * 64);
  for (let y = 0; y < 64; y++)
    for (let x = 0; x < 64; x++) rows.set([(seed * 37 + x) % 256, (seed * 91 + y) % 256, (seed * 13) % 256], y * (64 * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Serves the bundle, plus static pages and pictures registered by path.
function serve(dist, pages, pictures = new Map()) {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    if (pages.has(path)) {
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? TYPES['.html'] }).end(pages.get(path));
      return;
    }
    if (pictures.has(path)) {
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(pictures.get(path));
      return;
    }
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    let body;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

function summary(i) {
  return {
    id: `instance-${i}`,
    name: `Instance number ${i}`,
    gameVersion: `1.21.${i % 5}`,
    loader: i % 3 ? { kind: 'fabric', version: '0.16.9' } : { kind: 'vanilla' },
    ...(i % 4 === 0 ? { group: `Group ${i % 7}` } : {}),
    createdAt: '2026-12-01T10:00:00Z',
    playtimeSeconds: i * 60,
    installed: true,
    settings: {},
    state: 'idle',
    gameDir: `/home/player/.local/share/varu/instances/instance-${i}/minecraft`,
  };
}

// The launcher's transport, answered from memory. On a `floor` page nothing
// is pressed: the floor starts its stream itself.
function fake({ instances, lines, burst, hits = [], mods = [], devLines = 0, actionLines = 0, actionBatch = 1000, mcpCalls = 0, clients = [], clientStats = 0, frames = [], floor = false }) {
  const listeners = new Map();
  const answers = {
    settings_get: { language: 'en', theme: 'dark' },
    app_info: { version: '0.3.0', os: 'linux', arch: 'x86_64', dataDir: '/d', devMode: false, devBuild: false, apiEnv: 'p' },
    tasks_list: [],
    instance_list: instances,
    accounts_list: { accounts: [], activeId: null },
    instance_get: instances[0] ?? null,
    instance_logs: [],
    modrinth_search: { hits, total: hits.length, offset: 0, limit: hits.length },
    versions_list: [],
    content_list: mods,
    content_health: { checked: true, ok: true, problems: [], warnings: [] },
    security_notices: [],
    content_boost_overlaps: [],
    modpack_updates: { updates: [] },
    dev_server_get: { id: 'bench', name: 'Bench', kind: 'paper', version: '1.21.4', state: 'running', projects: [] },
    dev_server_logs: { source: 'console', lines: [], exceptions: [] },
  };
  if (devLines > 0 || actionLines > 0 || mcpCalls > 0 || clients.length > 0) answers.settings_get = { ...answers.settings_get, devMode: true };
  if (clients.length > 0) {
    answers.dev_clients_list = clients;
    answers.dev_client_stats = [];
    // Opens the first client's live view, as a user would, once it shows.
    const press = (css) => {
      const el = document.querySelector(css);
      if (el) el.click();
      else requestAnimationFrame(() => press(css));
    };
    if (!floor) addEventListener('DOMContentLoaded', () => press('[data-testid=live-start]'));
  }
  if (mcpCalls > 0) {
    answers.dev_mcp_info = { claudeCommand: 'claude mcp add', cli: '/b/varu', file: '/d/mcp.json', port: 25790, stdioCommand: '/b/varu dev mcp', token: 't', url: 'http://127.0.0.1:25790/mcp' };
    answers.dev_targets_list = [];
  }
  if (actionLines > 0) {
    answers.dev_workspaces_list = [
      { actions: [{ name: 'spam', params: [], perServer: false, run: 'sh spam.sh', stopped: false }], clientMods: 0, envFiles: [], groups: [], id: 'bench', kept: false, logHide: [], name: 'Bench', params: [], profiles: [], root: '/w/bench', servers: [], settings: 0 },
    ];
    answers.dev_servers_list = [];
    // Opens the action's form and runs it, as a user would, as soon as each
    // button is in the page (watched, not polled at frames, so the figure
    // holds the page's own work and no wait for a poll's next frame).
    const press = (css, then) => {
      const tryPress = () => {
        const el = document.querySelector(css);
        if (!el) return false;
        el.click();
        then?.();
        return true;
      };
      if (tryPress()) return;
      const watch = new MutationObserver(() => tryPress() && watch.disconnect());
      watch.observe(document, { childList: true, subtree: true });
    };
    if (!floor) addEventListener('DOMContentLoaded', () => press('[data-testid=dev-ws-action-open]', () => press('[data-testid=dev-ws-run-go]')));
  }
  // A run's output as the host's relay sends it: one batch per tick of its
  // interval (a program printing `actionBatch` lines a tick), here as fast as
  // the page takes them; the answer once the last batch is out.
  const runAction = (args) =>
    new Promise((answer) => {
      const handler = listeners.get('dev_action');
      const base = { runId: args.runId, workspace: 'bench', action: 'spam' };
      handler({ event: 'dev_action', payload: { ...base, phase: 'start' } });
      const channel = new MessageChannel();
      let sent = 0;
      channel.port1.onmessage = () => {
        const n = Math.min(actionBatch, actionLines - sent);
        const batch = new Array(n);
        for (let i = 0; i < n; i++) batch[i] = `[spam] line ${sent + i}`;
        sent += n;
        handler({ event: 'dev_action', payload: { ...base, phase: 'output', lines: batch } });
        if (sent < actionLines) channel.port2.postMessage(0);
        else {
          const result = { action: 'spam', argv: ['sh', 'spam.sh'], exitCode: 0, lines: actionLines, ms: 1, ok: true, output: [], timedOut: false, workspace: 'bench' };
          handler({ event: 'dev_action', payload: { ...base, phase: 'end', result } });
          answer(result);
        }
      };
      channel.port2.postMessage(0);
    });
  // The live view's frames as the relay sends them: the first on the watch,
  // each next one on the page's ack of the last, then the end.
  let frameChannel = 0;
  let framesSent = 0;
  const sendFrame = () => {
    const handler = listeners.get('dev_client_frame');
    if (!handler) return;
    if (framesSent < frames.length) handler({ event: 'dev_client_frame', payload: { channel: frameChannel, frame: frames[framesSent++] } });
    else handler({ event: 'dev_client_frame', payload: { channel: frameChannel, end: { ended: 'closed', message: null } } });
  };
  // The bench MCP's calls as the host relays them, one event each, a
  // hundred between the page's turns, from when the page asks for the MCP's
  // record as it opens: the feed keeps no calls from before, so every one of
  // them reaches it.
  let mcpStarted = false;
  const streamMcp = () => {
    const handler = listeners.get('dev_mcp_call');
    const channel = new MessageChannel();
    let sent = 0;
    channel.port1.onmessage = () => {
      const end = Math.min(mcpCalls, sent + 100);
      for (; sent < end; sent++) handler({ event: 'dev_mcp_call', payload: { tool: sent % 5 ? 'dev_status' : 'dev_server_logs', serverId: `s${sent}`, ok: sent % 9 !== 0, ms: sent % 40, t: 1_800_000_000_000 + sent * 100 } });
      if (sent < mcpCalls) channel.port2.postMessage(0);
    };
    setTimeout(() => channel.port2.postMessage(0), 0);
  };
  // Answers come in a later task, in the order asked, as over the real
  // transport (a fetch of the launcher's IPC scheme).
  const replies = new MessageChannel();
  const waiting = [];
  replies.port1.onmessage = () => waiting.shift()();
  const later = (value) =>
    new Promise((done) => {
      waiting.push(() => done(value));
      replies.port2.postMessage(0);
    });
  window.__VARU__ = {
    invoke(cmd, args) {
      if (cmd === 'dev_action_run' && actionLines > 0) return runAction(args);
      if (cmd === 'dev_mcp_info' && mcpCalls > 0 && !mcpStarted) {
        mcpStarted = true;
        streamMcp();
      }
      if (cmd === 'dev_client_watch' && frames.length > 0) {
        frameChannel = args.onFrame;
        setTimeout(sendFrame, 0);
        return Promise.resolve(1);
      }
      if (cmd === 'dev_client_watch_ack' && frames.length > 0) {
        setTimeout(sendFrame, 0);
        return Promise.resolve(null);
      }
      return later(cmd in answers ? answers[cmd] : null);
    },
    listen(event, handler) {
      listeners.set(event, handler);
      if (event === 'game_log' && lines > 0) {
        // Streams the lines in bursts, yielding to the page between bursts.
        const channel = new MessageChannel();
        let sent = 0;
        channel.port1.onmessage = () => {
          const n = Math.min(burst, lines - sent);
          const batch = new Array(n);
          for (let i = 0; i < n; i++) batch[i] = { t: 1_800_000_000_000 + sent + i, level: 'info', text: `[Render thread/INFO]: line ${sent + i}` };
          sent += n;
          handler({ event, payload: { instanceId: instances[0].id, lines: batch } });
          if (sent < lines) channel.port2.postMessage(0);
        };
        setTimeout(() => channel.port2.postMessage(0), 0);
      }
      if (event === 'dev_client_stats' && clientStats > 0) {
        // A second of every client's figures a turn: one stats event per
        // client, the seconds of a minute in all.
        const channel = new MessageChannel();
        let second = 0;
        channel.port1.onmessage = () => {
          for (let c = 0; c < clients.length; c++)
            handler({ event, payload: { clientId: clients[c].id, sample: { t: 1_800_000_000_000 + second * 1000, rssMb: 600 + ((second * 7 + c) % 90), cpu: (second * 3 + c) % 100, threads: 40 } } });
          second++;
          if (second < clientStats) channel.port2.postMessage(0);
        };
        setTimeout(() => channel.port2.postMessage(0), 0);
      }
      if (event === 'dev_log' && devLines > 0) {
        // The dev host's relayed console: every third line with styled pieces.
        const channel = new MessageChannel();
        let sent = 0;
        channel.port1.onmessage = () => {
          const n = Math.min(burst, devLines - sent);
          const batch = new Array(n);
          for (let i = 0; i < n; i++) {
            const seq = sent + i;
            const text = `[20:00:00 INFO]: line ${seq}`;
            batch[i] = { seq, t: 1_800_000_000_000 + seq, level: 'info', text };
            if (seq % 3 === 0) batch[i].segments = [{ text: '[20:00:00 INFO]: ' }, { text: `line ${seq}`, color: 'green', bold: true }];
          }
          sent += n;
          handler({ event, payload: { serverId: 'bench', lines: batch } });
          if (sent < devLines) channel.port2.postMessage(0);
        };
        setTimeout(() => channel.port2.postMessage(0), 0);
      }
      return Promise.resolve(() => {});
    },
  };
}

// Milliseconds from navigation start until `ready()` holds and two frames
// have been drawn after it. `ready()` is asked in a task after each frame,
// not in the frame's animation callbacks: what a page draws later in that
// frame (rows placed from a resize observer's sizes, as a virtual list's
// are) is then seen in the frame it was painted in, as what a task drew
// before the frame is, not a frame late.
async function settle(page, url, ready, arg) {
  await page.goto(url, { waitUntil: 'commit' });
  const stuck = setTimeout(() => console.error(`still not ready after 30 s: ${url}`), 30_000);
  return page.evaluate(
    ([src, a]) =>
      new Promise((done) => {
        const test = new Function('arg', src);
        const afterFrame = new MessageChannel();
        afterFrame.port1.onmessage = () => {
          if (test(a)) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
          else requestAnimationFrame(() => afterFrame.port2.postMessage(0));
        };
        afterFrame.port2.postMessage(0);
      }),
    [ready, arg],
  ).finally(() => clearTimeout(stuck));
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// What every screen's main thread is measured by, from the page's start: a
// 16 ms heartbeat's gaps well past the beat and the long tasks, each with
// when it began.
function heartbeat() {
  const beat = { gaps: [], longTasks: [], firstFrame: Infinity };
  window.__beat = beat;
  requestAnimationFrame(() => (beat.firstFrame = performance.now()));
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (now - last > 20) beat.gaps.push({ start: last, duration: now - last });
    last = now;
  }, 16);
  new PerformanceObserver((found) => {
    for (const e of found.getEntries()) beat.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

// The longest heartbeat gap and the long tasks after the page's first frame
// and before `settled` (a gap of the beat itself, 16 ms, when there was
// none): the browser's own parse and first layout come before that frame
// on every side alike. A gap that spans the first frame counts from it.
async function mainThread(page, settled) {
  const beat = await page.evaluate(() => window.__beat);
  const from = beat.firstFrame;
  const before = (xs) =>
    xs
      .filter((x) => x.start < settled && x.start + x.duration > from)
      .map((x) => ({ start: Math.max(x.start, from), duration: x.start + x.duration - Math.max(x.start, from) }));
  const longest = (xs) => Math.max(16, ...xs.map((x) => x.duration));
  const tasks = before(beat.longTasks);
  return { maxGap: longest(before(beat.gaps)), longTasks: tasks.length, longest: tasks.length ? longest(tasks) : 0 };
}

// One run: its figure, the settled time, and the longest main-thread gap.
async function runOnce(browser, url, ready, arg, init) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(heartbeat);
  if (init) await page.addInitScript(fake, init);
  const settled = await settle(page, url, ready, arg);
  const { maxGap } = await mainThread(page, settled);
  await context.close();
  return { ms: settled, maxGap };
}

// One run whose figure is the main-thread busy time until `ready()` holds
// (it has no gap): the tasks its
// renderer's main thread ran, from Chromium's trace, so waits on work
// elsewhere (picture decoding) don't count.
async function busyOnce(browser, url, ready, arg, init) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (init) await page.addInitScript(fake, init);
  await browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
  await settle(page, url, ready, arg);
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString());
  await context.close();
  const mains = new Set(
    traceEvents.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const busy = new Map();
  for (const e of traceEvents) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ph === 'X' && e.name === 'RunTask' && mains.has(thread)) busy.set(thread, (busy.get(thread) ?? 0) + e.dur / 1000);
  }
  // The page's renderer is the busiest one.
  return { ms: Math.max(0, ...busy.values()), maxGap: 0 };
}

// The median settled time of the runs.
async function time(browser, url, ready, arg, init) {
  const runs = [];
  for (let r = 0; r < RUNS; r++) runs.push((await runOnce(browser, url, ready, arg, init)).ms);
  return median(runs);
}

// The markup of the screen `url` ends on once `ready` holds; with an
// `extract`, what it finds in that screen (run in the page with `given`).
async function finalScreen(browser, url, ready, arg, init, extract, given) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(fake, init);
  await settle(page, url, ready, arg);
  const body = await page.evaluate(() => document.getElementById('app').innerHTML);
  const found = extract ? await page.evaluate(extract, given) : null;
  // The bundle's scripts the page had loaded by then, with their sizes.
  const scripts = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((e) => ({ path: new URL(e.name).pathname, bytes: e.decodedBodySize }))
      .filter((e) => e.path.startsWith('/assets/') && e.path.endsWith('.js')),
  );
  await context.close();
  return { body, found, scripts };
}

// A page of the app's markup `body` held in a template and shown once every
// one of `scripts` is fetched and parsed (as module preloads from the head,
// so none of them runs) and, with a `feed`, once the same stream has come
// in: the least a page that ships the bundle's code for this screen waits
// before it can show anything.
function parsedPage(pages, css, name, body, scripts, feed) {
  const links = css.map((c) => `<link rel="stylesheet" href="${c}">`).join('');
  const preloads = scripts.map((s) => `<link rel="modulepreload" href="${s.path}" onload="done()" onerror="done()">`).join('');
  const fedScript = feed ? `<script type="module" src="/parsed-${name}.js"></script>` : '';
  if (feed) pages.set(`/parsed-${name}.js`, `const show = done;\n${feed}`);
  const wait = `let waiting = ${scripts.length + (feed ? 1 : 0)};
    const show = () => document.getElementById('app').replaceChildren(document.getElementById('final').content);
    function done() { if (--waiting === 0) { if (document.getElementById('final')) show(); else addEventListener('DOMContentLoaded', show); } }`;
  pages.set(`/parsed-${name}.html`, `<!doctype html><html><head><meta charset="utf-8"><script>${wait}</script>${preloads}${links}${fedScript}</head><body><template id="final">${body}</template><div id="app"></div></body></html>`);
  return `/parsed-${name}.html`;
}

// A lean peer: a screen's final chrome with its list emptied, plus this one
// small module, which takes the same data through the same transport, works
// out every row's offset and draws the rows in view from a row of ours
// (`template`, its own texts marked). `list` asks for its items once and
// draws on scroll; `grid` does the same with the library's groups of cards;
// `stream` keeps a ring of the newest lines of an event stream and follows
// its end, drawn at most every 100 ms while the lines flood in and at once
// at the first frame after they stop, as ours does.
function leanPeer(cfg) {
  const vp = document.querySelector(cfg.viewport);
  const label = new Function('x', `return (${cfg.label})(x);`);
  const fill = (template, values) => values.reduce((html, v, i) => html.split(String.fromCharCode(1 + i)).join(v), template);
  const bridge = window.__VARU__;
  let scheduled = false;
  const schedule = (draw) => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      draw();
    });
  };

  if (cfg.mode === 'list' || cfg.mode === 'stream') {
    const spacer = vp.querySelector(':scope > .spacer');
    const bottom = document.createElement('div');
    vp.append(bottom);
    const rowH = parseFloat(getComputedStyle(vp).getPropertyValue('--row')) || 18;
    let items = [];
    let drawn = [];
    const draw = () => {
      const view = Math.ceil(vp.clientHeight / rowH) + 1;
      const first = cfg.mode === 'stream' ? Math.max(0, items.length - view) : Math.min(Math.floor(vp.scrollTop / rowH), Math.max(0, items.length - view));
      const end = Math.min(items.length, first + view);
      for (const el of drawn) el.remove();
      const html = [];
      for (let i = first; i < end; i++) html.push(fill(cfg.template, [label(items[i])]));
      spacer.style.height = `${first * rowH}px`;
      bottom.style.height = `${(items.length - end) * rowH}px`;
      spacer.insertAdjacentHTML('afterend', html.join(''));
      drawn = [];
      for (let el = spacer.nextElementSibling; el && el !== bottom; el = el.nextElementSibling) drawn.push(el);
      if (cfg.mode === 'stream') vp.scrollTop = vp.scrollHeight;
    };
    if (cfg.mode === 'list') {
      vp.addEventListener('scroll', () => schedule(draw));
      bridge.invoke(cfg.invoke).then((answer) => {
        items = answer;
        draw();
      });
      return;
    }
    // The ring of the newest lines, and the flood's pace.
    const ring = new Array(cfg.keep);
    let start = 0;
    let count = 0;
    let lastChange = 0;
    let lastDraw = -Infinity;
    const view = { get length() { return count; } };
    items = new Proxy(view, { get: (t, k) => (k === 'length' ? count : ring[(start + Number(k)) % cfg.keep]) });
    const frame = () => {
      const now = performance.now();
      if (now - lastChange < 4 && now - lastDraw < 100) return requestAnimationFrame(frame);
      lastDraw = now;
      draw();
    };
    let pending = false;
    const changed = () => {
      lastChange = performance.now();
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        frame();
      });
    };
    const push = (line) => {
      if (count < cfg.keep) ring[(start + count++) % cfg.keep] = line;
      else {
        ring[start] = line;
        start = (start + 1) % cfg.keep;
      }
    };
    const summary = cfg.summary ? document.createRange().createContextualFragment(cfg.summary) : null;
    bridge.listen(cfg.event, (e) => {
      const p = e.payload;
      if (cfg.event === 'dev_action') {
        if (p.phase === 'output') for (const l of p.lines) push(l);
        if (p.phase === 'end' && summary) vp.closest(cfg.summaryIn).append(summary);
      } else if (cfg.event === 'dev_mcp_call') push(p);
      else for (const l of p.lines) push(l);
      changed();
    });
    if (cfg.start) bridge.invoke(cfg.start, cfg.startArgs ?? {});
    return;
  }

  // The library: a head row per group, then rows of `cols` cards.
  const canvas = vp.firstElementChild;
  bridge.invoke('instance_list').then((instances) => {
    const groups = new Map();
    for (const i of instances) {
      const g = i.group ?? '';
      if (!groups.has(g)) groups.set(g, []);
      groups.get(g).push(i);
    }
    const order = [...groups.keys()].sort((a, b) => (a === '' ? -1 : b === '' ? 1 : a.localeCompare(b)));
    const rows = [];
    for (const g of order) {
      rows.push({ head: g || 'Instances' });
      const list = groups.get(g);
      for (let k = 0; k < list.length; k += cfg.cols) rows.push({ cards: list.slice(k, k + cfg.cols) });
    }
    const html = (row, top) =>
      row.head !== undefined
        ? fill(cfg.head, [row.head, String(top)])
        : fill(cfg.items, [row.cards.map((i) => fill(cfg.cell, [i.id, i.name])).join(''), String(top)]);
    // Each kind's height, from one row of it drawn, then every row's offset.
    canvas.insertAdjacentHTML('beforeend', html(rows[0], 0) + html(rows[1] ?? rows[0], 0));
    const headH = canvas.children[0].offsetHeight;
    const itemsH = canvas.children[1].offsetHeight;
    canvas.replaceChildren();
    const offsets = new Array(rows.length);
    let y = 0;
    for (let r = 0; r < rows.length; r++) {
      offsets[r] = y;
      y += rows[r].head !== undefined ? headH : itemsH;
    }
    canvas.style.height = `${y}px`;
    const draw = () => {
      const top = vp.scrollTop;
      const bottom = top + vp.clientHeight;
      let lo = 0;
      let hi = rows.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (offsets[mid] <= top) lo = mid;
        else hi = mid - 1;
      }
      const out = [];
      for (let r = lo; r < rows.length && offsets[r] < bottom; r++) out.push(html(rows[r], offsets[r]));
      canvas.innerHTML = out.join('');
    };
    vp.addEventListener('scroll', () => schedule(draw));
    draw();
  });
}

// What a list or stream's lean peer takes from ours' final screen: the
// screen with the list's rows removed, and one row (the first or the last)
// with its own text, `token` (or its file's number), marked.
function listExtract({ viewport, token, pick }) {
  const app = document.getElementById('app').cloneNode(true);
  const vp = app.querySelector(viewport);
  const rows = [...vp.querySelectorAll(':scope > .row')];
  const row = pick === 'last' ? rows[rows.length - 1] : rows[0];
  const own = token ?? row.querySelector('[data-file]').dataset.file.slice(4, -4);
  const template = row.outerHTML.split(own).join('\u0001');
  for (const r of rows) r.remove();
  vp.querySelector(':scope > .spacer').style.height = '0px';
  const summary = app.querySelector('[data-testid=dev-run-summary]');
  const summaryHtml = summary ? summary.outerHTML : null;
  summary?.remove();
  return { body: app.innerHTML, template, summary: summaryHtml };
}

// A lean peer's page: the screen's chrome with its list emptied, the
// bundle's styles and the module.
function leanPage(pages, css, name, body, cfg) {
  pages.set(`/lean-${name}.js`, `${leanPeer}\nleanPeer(${JSON.stringify(cfg)});`);
  const links = css.map((c) => `<link rel="stylesheet" href="${c}">`).join('');
  pages.set(`/lean-${name}.html`, `<!doctype html><html><head><meta charset="utf-8">${links}</head><body><div id="app">${body}</div><script type="module" src="/lean-${name}.js"></script></body></html>`);
  return `/lean-${name}.html`;
}

// A page of the app's markup `body` with the bundle's styles and no script;
// or, with a `script`, the markup held in a template that the script shows.
function staticPage(css, body, script) {
  const links = css.map((c) => `<link rel="stylesheet" href="${c}">`).join('');
  const app = script ? `<template id="final">${body}</template><div id="app"></div><script type="module" src="${script}"></script>` : `<div id="app">${body}</div>`;
  return `<!doctype html><html><head><meta charset="utf-8">${links}</head><body>${app}</body></html>`;
}

// Ours at `route` and its fair floor, from the markup of the screen `route`
// ends on once `ready` holds: a static page of it with the bundle's styles,
// loaded with the same transport and data as ours (`init`). A screen fed a
// stream has its markup held until a script that takes the stream's events
// from that transport, and does nothing with them, has seen the last
// (`feed` calls `show()` then): the least a page given the stream can do, so
// the harness's own cost of making and sending it falls on both sides, as
// the Servers floor's pings do. `bare`, the static page alone, is timed for
// reference. The three are run in rounds, one run of each a round, so each
// ratio sets runs made side by side against each other, whatever the
// machine does meanwhile. Each figure is the median of its runs' figures
// (by `run`: the settled time, or the busy time), `maxGap` the longest gap
// of ours.
// A `lean` peer ({ extract, cfg }: what to take from the final screen and
// the module's settings, or { body, cfg } ready made) runs in the same
// rounds.
async function screenFloors(browser, pages, css, base, name, route, ready, arg, init, { feed, run = runOnce, floorReady = ready, lean, parsed = false } = {}) {
  if (!wanted(name)) return SKIPPED;
  const { body, found, scripts } = await finalScreen(browser, base + route, ready, arg, init, lean?.extract ? listExtract : null, lean?.extract);
  const parsedUrl = parsed ? parsedPage(pages, css, name, body, scripts, feed) : null;
  let leanUrl = null;
  if (lean) {
    const made = found ?? lean;
    leanUrl = leanPage(pages, css, name, made.body, { ...lean.cfg, template: made.template ?? lean.cfg.template, summary: made.summary ?? null });
  }
  const bare = `/static-${name}-screen.html`;
  pages.set(bare, staticPage(css, body));
  let fed = bare;
  if (feed) {
    fed = `/fed-${name}-screen.html`;
    pages.set(`/fed-${name}-screen.js`, `const show = () => document.getElementById('app').replaceChildren(document.getElementById('final').content);\n${feed}`);
    pages.set(fed, staticPage(css, body, `/fed-${name}-screen.js`));
  }
  const runs = { ours: [], floor: [], bare: [], lean: [], parsed: [] };
  const load = [];
  for (let r = 0; r < RUNS; r++) {
    load.push(loadAverage());
    // The sides take turns at going first.
    const sides = [
      async () => runs.ours.push(await run(browser, base + route, ready, arg, init)),
      async () => runs.floor.push(await run(browser, base + fed, floorReady, arg, { ...init, floor: true })),
      async () => runs.bare.push(await run(browser, base + bare, floorReady, arg)),
      ...(leanUrl ? [async () => runs.lean.push(await run(browser, base + leanUrl, ready, arg, { ...init, floor: true }))] : []),
      ...(parsedUrl ? [async () => runs.parsed.push(await run(browser, base + parsedUrl, floorReady, arg, { ...init, floor: true }))] : []),
    ];
    for (let k = 0; k < sides.length; k++) await sides[(k + r) % sides.length]();
  }
  const figure = (xs) => (xs.length ? median(xs.map((x) => x.ms)) : null);
  const result = {
    ours: figure(runs.ours),
    maxGap: median(runs.ours.map((x) => x.maxGap)),
    floor: figure(runs.floor),
    bare: figure(runs.bare),
    lean: figure(runs.lean),
    parsed: figure(runs.parsed),
    scripts: parsed ? { count: scripts.length, kb: scripts.reduce((n, x) => n + x.bytes, 0) / 1024 } : null,
    load: median(load),
  };
  console.log(`${name}: ours ${result.ours.toFixed(1)} ms, floor ${result.floor.toFixed(1)} ms, static page alone ${result.bare.toFixed(1)} ms${result.lean == null ? '' : `, lean peer ${result.lean.toFixed(1)} ms`}${result.parsed == null ? '' : `, shown once its scripts are parsed ${result.parsed.toFixed(1)} ms`}, longest gap after the first frame ${result.maxGap.toFixed(1)} ms; medians of ${RUNS} rounds, load ${result.load.toFixed(2)}`);
  return result;
}

function loadAverage() {
  return Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
}

// The library of a thousand instances scrolled to its last card: ours (a
// virtual grid), then its fair floor, a static page of its own final screen
// (the cards a user sees and the chrome around them, with the bundle's styles
// and no script) with the same transport and instances as ours. A static
// page of every card in its group, each a copy of a rendered card with its
// own texts, is timed too, for reference.
// The lean peer is made from the same top of the list: its chrome with the
// grid emptied, a group's head row, a row of cards and one card, each with
// its own texts marked.
async function benchLibrary(browser, url, pages, css, instances, { tag = 'library', everyCard: timeEveryCard = true, parsed = false } = {}) {
  if (!wanted(tag)) return SKIPPED;
  const groupOf = (i) => i.group ?? '';
  const lastGroup = [...new Set(instances.map(groupOf))].sort((a, b) => (a === '' ? -1 : b === '' ? 1 : a.localeCompare(b))).pop();
  const lastId = instances.filter((i) => groupOf(i) === lastGroup).pop().id;
  const ready = `const box = document.querySelector('[data-testid=library-grid]');
    if (!box) return false;
    box.scrollTop = box.scrollHeight;
    const card = box.querySelector('[data-testid=instance-card][data-id="' + arg + '"]');
    if (!card) return false;
    const r = card.getBoundingClientRect();
    const v = box.getBoundingClientRect();
    return r.top < v.bottom && r.bottom > v.top;`;
  const init = { instances, lines: 0, burst: BURST };
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(fake, init);
  // At the top, where a heading and cards are drawn.
  await settle(page, `${url}/#/library`, "return !!document.querySelector('[data-testid=group]') && !!document.querySelector('[data-testid=instance-card]')");
  const { body, lean } = await page.evaluate((list) => {
    const app = document.getElementById('app').cloneNode(true);
    const leanApp = app.cloneNode(true);
    const canvas = app.querySelector('[data-testid=library-grid]').firstElementChild;
    const head = canvas.querySelector('[data-testid=group]').outerHTML.replace(/>[^<]*</, '>\u0000<');
    const card = canvas.querySelector('[data-testid=instance-card]');
    const own = card.dataset.id.replace('instance-', '');
    const template = card.outerHTML;
    const groups = new Map();
    for (const i of list) {
      const g = i.group ?? '';
      if (!groups.has(g)) groups.set(g, []);
      groups.get(g).push(i);
    }
    const order = [...groups.keys()].sort((a, b) => (a === '' ? -1 : b === '' ? 1 : a.localeCompare(b)));
    const out = [];
    for (const g of order) {
      out.push(head.replace('\u0000', g || 'Instances'));
      out.push('<div style="display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:12px">');
      for (const i of groups.get(g)) {
        const n = i.id.replace('instance-', '');
        out.push(template.split(`instance-${own}`).join(`instance-${n}`).split(`Instance number ${own}`).join(`Instance number ${n}`));
      }
      out.push('</div>');
    }
    canvas.removeAttribute('style');
    canvas.innerHTML = out.join('');

    const leanCanvas = leanApp.querySelector('[data-testid=library-grid]').firstElementChild;
    const top = (html) => html.replace(/top: [\d.]+px;/, 'top: \u0002px;');
    const headRow = leanCanvas.querySelector('.row.head').cloneNode(true);
    headRow.querySelector('[data-testid=group]').textContent = '\u0001';
    const itemsRow = leanCanvas.querySelector('.row.items').cloneNode(true);
    const cells = itemsRow.querySelector('.cells');
    const cols = Number(/repeat\((\d+)/.exec(cells.getAttribute('style') ?? '')?.[1] ?? 1);
    const cell = cells.firstElementChild.outerHTML.split(`Instance number ${own}`).join('\u0002').split(`instance-${own}`).join('\u0001');
    cells.innerHTML = '\u0001';
    leanCanvas.innerHTML = '';
    leanCanvas.style.height = '0px';
    return {
      body: app.innerHTML,
      lean: { body: leanApp.innerHTML, cfg: { mode: 'grid', viewport: '[data-testid=library-grid]', label: 'x => x', cols, head: top(headRow.outerHTML), items: top(itemsRow.outerHTML), cell } },
    };
  }, instances);
  await context.close();
  pages.set(`/static-${tag}.html`, staticPage(css, body));
  const everyCard = timeEveryCard ? await time(browser, `${url}/static-${tag}.html`, ready, lastId) : null;
  const result = await screenFloors(browser, pages, css, url, tag, '/#/library', ready, lastId, init, { lean, parsed });
  return { ...result, everyCard };
}

// The Servers page with SERVERS saved servers pinged at once. Each ping is
// answered at its own seeded time within PING_SPREAD ms of its call, all of
// them in flight together; each answer has a two-line MOTD of six coloured
// runs a line, a 64×64 favicon and SAMPLE player names.
const SERVERS = 200;
const PING_SPREAD = 400;
const SAMPLE = 12;

// A small seeded generator, so every run answers at the same times.
function seeded(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let x = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

function serverFixtures() {
  const colours = ['gold', 'aqua', 'green', 'red', 'light_purple', '#33ccff', 'yellow', '#ff8800'];
  const random = seeded(59);
  const list = [];
  const answers = {};
  const delays = {};
  for (let i = 0; i < SERVERS; i++) {
    const address = `play${i}.example.net`;
    list.push({ name: `Server number ${i}`, address, addedAt: '2026-12-01T10:00:00Z', ...(i % 3 ? { lastJoinedAt: '2026-12-20T18:00:00Z' } : {}) });
    const motd = [];
    for (let line = 0; line < 2; line++)
      for (let k = 0; k < 6; k++)
        motd.push({
          text: `${line ? 'Line two' : 'Welcome'} part ${k}${k === 5 && line === 0 ? '\n' : ' '}`,
          color: colours[(i + line * 6 + k) % colours.length],
          ...(k === 1 ? { bold: true } : {}),
          ...(k === 3 ? { italic: true } : {}),
        });
    answers[address] = {
      address,
      online: true,
      players: { online: (i * 7) % 500, max: 500, sample: Array.from({ length: SAMPLE }, (_, n) => `Player_${i}_${n}`) },
      version: { name: `Paper 1.21.${i % 5}`, protocol: 769 },
      ...(i % 4 === 0 ? { versionRange: '1.20–1.21.4' } : {}),
      motd,
      faviconDataUrl: `data:image/png;base64,${iconPng(i).toString('base64')}`,
      latencyMs: 20 + (i * 13) % 700,
    };
    delays[address] = Math.floor(random() * PING_SPREAD);
  }
  return { list, answers, delays };
}

// The launcher's transport for the Servers page, answered from memory, plus
// what the page is measured by: a 16 ms heartbeat's longest gap, the long
// tasks, and how many pings were in flight at most.
function serversFake({ list, answers, delays }) {
  const bench = { answered: 0, inFlight: 0, peak: 0 };
  window.__bench = bench;
  const fixed = {
    settings_get: { language: 'en', theme: 'dark' },
    app_info: { version: '0.3.0', os: 'linux', arch: 'x86_64', dataDir: '/d', devMode: false, devBuild: false, apiEnv: 'p' },
    tasks_list: [],
    instance_list: [],
    accounts_list: { accounts: [], activeId: null },
    server_list: list,
    server_time_list: [],
    security_notices: [],
  };
  window.__VARU__ = {
    invoke(cmd, args) {
      if (cmd === 'server_ping') {
        bench.inFlight++;
        bench.peak = Math.max(bench.peak, bench.inFlight);
        return new Promise((done) =>
          setTimeout(() => {
            bench.inFlight--;
            bench.answered++;
            done(answers[args.address]);
          }, delays[args.address]),
        );
      }
      // Answers come in a later task, as over the real transport.
      const value = cmd === 'discover_find' ? { data: null, fetchedAt: '2026-12-27T10:00:00Z' } : cmd in fixed ? fixed[cmd] : null;
      return new Promise((done) => setTimeout(() => done(value), 0));
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

// A static page of every row, pinging through the same transport and
// filling each row with plain DOM as its answer comes.
function staticServersPage(list) {
  const rows = list
    .map(
      (s) =>
        `<div class="row" data-testid="server-row" data-address="${s.address}"><div class="icon"></div><div class="main"><div><b>${s.name}</b> <span>${s.address}</span></div><div data-testid="ping-loading">Pinging…</div></div><div class="status"></div></div>`,
    )
    .join('');
  const fill = () => {
    const named = { gold: '#ffaa00', aqua: '#55ffff', green: '#55ff55', red: '#ff5555', light_purple: '#ff55ff', yellow: '#ffff55' };
    for (const row of document.querySelectorAll('[data-testid=server-row]'))
      window.__VARU__.invoke('server_ping', { address: row.dataset.address }).then((r) => {
        const img = document.createElement('img');
        img.width = img.height = 48;
        img.src = r.faviconDataUrl;
        row.querySelector('.icon').replaceWith(img);
        const motd = document.createElement('div');
        motd.className = 'motd';
        for (const run of r.motd) {
          const span = document.createElement('span');
          span.textContent = run.text;
          span.style.color = named[run.color] ?? run.color;
          if (run.bold) span.style.fontWeight = 'bold';
          if (run.italic) span.style.fontStyle = 'italic';
          motd.append(span);
        }
        row.querySelector('[data-testid=ping-loading]').replaceWith(motd);
        const status = row.querySelector('.status');
        const players = document.createElement('span');
        players.textContent = `${r.players.online}/${r.players.max}`;
        players.title = r.players.sample.join('\n');
        const version = document.createElement('span');
        version.textContent = r.versionRange ?? r.version.name;
        const latency = document.createElement('span');
        latency.textContent = `${r.latencyMs} ms`;
        status.append(players, version, latency);
      });
  };
  const style =
    'body{margin:0;font:13px sans-serif;background:#18181b;color:#eee}.row{display:flex;gap:12px;align-items:center;height:84px;padding:4px 8px;border-bottom:1px solid #333;box-sizing:border-box}.icon,img{width:48px;height:48px}.main{flex:1;min-width:0}.motd{background:#1b1b1f;color:#aaa;font:12px/16px monospace;white-space:pre-wrap;max-height:38px;overflow:hidden}.status{display:flex;flex-direction:column;width:130px;font-size:12px}';
  return `<!doctype html><html><head><meta charset="utf-8"><style>${style}</style></head><body>${rows}<script>(${fill})()</script></body></html>`;
}

// Ours, then the static page: the median settled time of three runs each
// (navigation until every answer is in and none of the rows drawn still
// waits), with the longest heartbeat gap and long task seen on the way.
async function benchServers(browser, url, pages) {
  const fixtures = serverFixtures();
  pages.set('/static-servers.html', staticServersPage(fixtures.list));
  const ready = `return window.__bench.answered === arg && document.querySelectorAll('[data-testid=server-row]').length > 0 && !document.querySelector('[data-testid=ping-loading]');`;
  const load = [];
  const measure = async (target) => {
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      load.push(loadAverage());
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.addInitScript(heartbeat);
      await page.addInitScript(serversFake, fixtures);
      const settled = await settle(page, target, ready, SERVERS);
      const b = await page.evaluate(() => window.__bench);
      runs.push({ settled, peak: b.peak, ...(await mainThread(page, settled)) });
      await context.close();
    }
    return {
      settled: median(runs.map((x) => x.settled)),
      maxGap: Math.max(...runs.map((x) => x.maxGap)),
      peak: Math.min(...runs.map((x) => x.peak)),
      longTasks: Math.max(...runs.map((x) => x.longTasks)),
      longest: Math.max(...runs.map((x) => x.longest)),
    };
  };
  const ours = await measure(`${url}/#/servers`);
  const floor = await measure(`${url}/static-servers.html`);
  return { ours, floor, load: median(load) };
}

// One JSON line per measurement, the form of bench/report.h that
// scripts/bench gathers; a figure without a peer is held against the goal
// itself. `load` is the median load of the rounds the figure was taken in
// (the load now for a figure that had none, the bundle's size).
function report(name, ours, peer, goal, bound = '<=', load = loadAverage()) {
  if (ours == null || Number.isNaN(ours)) return;
  const ratio = peer == null ? null : ours / peer;
  const figure = peer == null ? ours : ratio;
  const met = Number.isFinite(figure) && (bound === '<' ? figure < goal : figure <= goal);
  console.log(JSON.stringify({ name, ours, peer, ratio, goal, bound, met, load }));
}

function reportServers({ ours, floor, load }) {
  const r = (x) => x.toFixed(2);
  const line = (what, m) =>
    `${what}: settled ${r(m.settled)} ms, longest heartbeat gap ${r(m.maxGap)} ms (goal < 50), ${m.longTasks} long tasks, longest ${r(m.longest)} ms, ${m.peak} pings in flight at once`;
  report(`frontend: servers, ${SERVERS} pinged at once, longest main-thread gap, ms`, ours.maxGap, null, 50, '<', load);
  report(`frontend: servers, ${SERVERS} pinged at once / static page`, ours.settled, floor.settled, 1.5, '<=', load);
  console.log(line(`servers, ${SERVERS} pinged at once`, ours));
  console.log(line('servers, static page', floor));
  console.log(`servers, ${SERVERS} pinged at once: ${r(ours.settled)} ms, static page ${r(floor.settled)} ms, ratio ${r(ours.settled / floor.settled)} (goal <= 1.5)`);
}

const dist = mkdtempSync(join(tmpdir(), 'varu-bench-dist-'));
await build({ logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });
const gzipBytes = files(dist)
  .filter((f) => /\.(js|css|html)$/.test(f))
  .reduce((n, f) => n + gzipSync(readFileSync(f), { level: 9 }).length, 0);

const pages = new Map();
const pictures = new Map(Array.from({ length: PROJECTS }, (_, i) => [`/icons/${i}.png`, iconPng(i)]));
const { server, url } = await serve(dist, pages, pictures);
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const instancesOf = (n) => Array.from({ length: n }, (_, i) => summary(i));
  const instances = instancesOf(INSTANCES);
  const css = files(dist).filter((f) => f.endsWith('.css')).map((f) => f.slice(dist.length));

  const library = await benchLibrary(browser, url, pages, css, instances);
  const { ours, floor: floorLibrary, bare: bareLibrary, everyCard, maxGap: libraryGap } = library;
  // One instance (the app's fixed cost) and the growth size.
  const libraryBoot = GROWTH ? await benchLibrary(browser, url, pages, css, instancesOf(1), { tag: 'library-1', everyCard: false, parsed: true }) : null;
  const libraryGrowth = GROWTH ? await benchLibrary(browser, url, pages, css, instancesOf(GROWTH), { tag: `library-${GROWTH}`, everyCard: false }) : null;

  // The console with the lines streamed in bursts, then its fair floor: a
  // static page of the console's own final screen (the rows it shows and the
  // chrome around them, with the bundle's styles), shown once the same
  // stream has come in. A static page of every line is timed too, for
  // reference.
  // Each console's lean peer is a live ring of the newest lines from the
  // same stream, drawn from a row of ours.
  const streamLean = (viewport, token, cfg) => ({ extract: { viewport, token, pick: 'last' }, cfg: { mode: 'stream', viewport, keep: 100_000, ...cfg } });
  const last = `line ${LINES - 1}`;
  const consoleReady = "const v = document.querySelector('[data-testid=console]'); return !!v && v.textContent.includes(arg)";
  const consoleRoute = '/#/instance/instance-0/logs';
  const consoleAt = (lines, name) =>
    screenFloors(browser, pages, css, url, name, consoleRoute, consoleReady, `line ${lines - 1}`, { instances: instances.slice(0, 1), lines, burst: BURST }, {
      parsed: lines === 1,
      feed: `let n = 0;\nwindow.__VARU__.listen('game_log', (e) => { n += e.payload.lines.length; if (n === ${lines}) show(); });`,
      lean: streamLean('[data-testid=console]', `line ${lines - 1}`, { event: 'game_log', label: "(l) => l.text.slice(l.text.indexOf('line '))" }),
    });
  const consoleMain = await consoleAt(LINES, 'console');
  const { ours: oursConsole, maxGap: consoleGap, floor: floorConsole, bare: bareConsole } = consoleMain;
  const consoleBoot = GROWTH ? await consoleAt(1, 'console-1') : null;
  // A page of every line, for reference; past 100,000 lines it takes longer
  // to load than the bench waits.
  let allLines = null;
  if (LINES <= 100_000 && wanted('console')) {
    const rows = Array.from({ length: LINES }, (_, i) => `<div>20:00:00 info [Render thread/INFO]: line ${i}</div>`).join('');
    pages.set('/static-console.html', `<!doctype html><html><head><meta charset="utf-8"></head><body style="font-family:monospace;font-size:12px;white-space:pre"><div data-testid="console">${rows}</div><script>document.scrollingElement.scrollTop = 1e9</script></body></html>`);
    allLines = await time(browser, `${url}/static-console.html`, consoleReady, last);
  }

  // The dev bench's server console with the relayed lines (styled pieces on
  // every third), against its own final screen fed the same stream.
  const devLast = `line ${LINES - 1}`;
  const devReady = "const v = document.querySelector('[data-testid=dev-console]'); return !!v && v.textContent.includes(arg)";
  const devInit = { instances: [], lines: 0, burst: BURST, devLines: LINES };
  const devRoute = '/#/dev/server/bench/console';
  const devMain = await screenFloors(browser, pages, css, url, 'dev-console', devRoute, devReady, devLast, devInit, {
    feed: `let n = 0;\nwindow.__VARU__.listen('dev_log', (e) => { n += e.payload.lines.length; if (n === ${LINES}) show(); });`,
    lean: streamLean('[data-testid=dev-console]', devLast, { event: 'dev_log', label: "(l) => 'line ' + l.seq" }),
  });
  const { ours: oursDev, floor: floorDev, bare: bareDev } = devMain;

  // A workspace action's output pane fed the lines of one run in the
  // relay's batches, to its end, against its own final screen fed the same
  // run.
  const actionLast = `[spam] line ${LINES - 1}`;
  const actionReady = "const v = document.querySelector('[data-testid=dev-run-output]'); return !!v && v.textContent.includes(arg) && !!document.querySelector('[data-testid=dev-run-summary]')";
  const actionInit = { instances: [], lines: 0, burst: BURST, actionLines: LINES, actionBatch: 1000 };
  const actionRoute = '/#/dev/workspace/bench/actions';
  // The floor starts the run itself, where ours is started by the form.
  const actionMain = await screenFloors(browser, pages, css, url, 'action', actionRoute, actionReady, actionLast, actionInit, {
    feed: "window.__VARU__.listen('dev_action', (e) => e.payload.phase === 'end' && show());\nwindow.__VARU__.invoke('dev_action_run', { runId: 'floor' });",
    lean: streamLean('[data-testid=dev-run-output]', `line ${LINES - 1}`, {
      event: 'dev_action',
      label: "(l) => l.slice(l.indexOf('line '))",
      start: 'dev_action_run',
      startArgs: { runId: 'lean' },
      summaryIn: '[data-testid=dev-run]',
    }),
  });
  const { ours: oursAction, floor: floorAction, bare: bareAction } = actionMain;

  // The MCP page's activity feed after 10,000 relayed calls, following the
  // last, against its own final screen fed the same calls.
  const MCP_CALLS = 10_000;
  const mcpLast = `s${MCP_CALLS - 1} `;
  const mcpReady = "const v = document.querySelector('[data-testid=mcp-feed-list]'); return !!v && v.textContent.includes(arg)";
  const mcpInit = { instances: [], lines: 0, burst: BURST, mcpCalls: MCP_CALLS };
  const mcpRoute = '/#/dev/mcp';
  const mcpMain = await screenFloors(browser, pages, css, url, 'mcp', mcpRoute, mcpReady, mcpLast, mcpInit, {
    feed: `let n = 0;\nwindow.__VARU__.listen('dev_mcp_call', () => ++n === ${MCP_CALLS} && show());\nwindow.__VARU__.invoke('dev_mcp_info');`,
    lean: streamLean('[data-testid=mcp-feed-list]', `s${MCP_CALLS - 1}`, { event: 'dev_mcp_call', label: '(c) => c.serverId', start: 'dev_mcp_info' }),
  });
  const { ours: oursMcp, floor: floorMcp, bare: bareMcp } = mcpMain;

  // A test client's page while the bench's eight clients each report their
  // figures once a second for a minute and its live view draws ten frames a
  // second: the minute's events come as fast as the page takes them (each
  // frame after the ack of the last), and the main thread's busy time until
  // the last is drawn is set against its own final screen fed the same
  // events and frames.
  const CLIENTS = 8;
  const CLIENT_SECONDS = 60;
  const FRAMES = CLIENT_SECONDS * 10;
  const clients = Array.from({ length: CLIENTS }, (_, i) => ({
    dir: `/d/dev/clients/tester${i + 1}`, fps: 1, heapMb: 512, height: 480, id: `tester${i + 1}`, lean: true, loadsPacks: false,
    minecraft: '1.21.4', name: `Tester${i + 1}`, pid: 4000 + i, sandbox: 'nice', serverId: 'bench', startedAt: '2026-12-01T10:00:00Z',
    state: 'in_game', target: 'Bench', width: 854,
  }));
  const frames = Array.from({ length: FRAMES }, (_, i) => {
    const time = Buffer.alloc(8);
    time.writeBigUInt64BE(BigInt(1_800_000_000_000 + i * 100));
    return Buffer.concat([time, iconPng(i % PROJECTS)]).toString('base64');
  });
  const clientReady = `const c = document.querySelector('[data-testid=live-canvas]');
    return !!c && Number(c.dataset.drawn) >= arg && (document.querySelector('[data-testid=client-samples]')?.textContent ?? '').startsWith('${CLIENT_SECONDS} ');`;
  const clientInit = { instances: [], lines: 0, burst: BURST, clients, clientStats: CLIENT_SECONDS, frames };
  const clientRoute = '/#/dev/clients/tester1';
  // The floor watches the live view itself and acknowledges each frame.
  const clientMain = await screenFloors(browser, pages, css, url, 'client', clientRoute, clientReady, FRAMES, clientInit, {
    run: busyOnce,
    floorReady: "return !!document.querySelector('[data-testid=live-canvas]')",
    feed: `let ended = false;
let stats = 0;
const done = () => ended && stats === ${CLIENTS * CLIENT_SECONDS} && show();
window.__VARU__.listen('dev_client_stats', () => {
  stats++;
  done();
});
window.__VARU__.listen('dev_client_frame', (e) => {
  if (e.payload.end) {
    ended = true;
    done();
  } else window.__VARU__.invoke('dev_client_watch_ack', { channel: e.payload.channel });
});
window.__VARU__.invoke('dev_client_watch', { clientId: 'tester1', onFrame: 1 });`,
  });
  const { ours: oursClient, floor: floorClient, bare: bareClient } = clientMain;

  // Search results with their icons, scrolled to the last: ours, then a
  // static page of the same results' markup.
  const hits = Array.from({ length: PROJECTS }, (_, i) => ({
    id: `project${i}`,
    slug: `project-${i}`,
    projectType: 'mod',
    title: `Project number ${i}`,
    description: `What project ${i} does, in a sentence long enough to be cut at the edge of the row.`,
    author: `author${i % 17}`,
    iconUrl: `/icons/${i}.png`,
    downloads: 1000 * i,
    follows: i,
    categories: ['utility'],
    gameVersions: ['1.21.4'],
    loaders: ['fabric'],
    dateModified: '2026-12-01T10:00:00Z',
  }));
  // Scrolls the results to their end, then holds once the icons in view are
  // drawn (the others load lazily, when scrolled to).
  const hitsReady = `const box = document.querySelector('[data-testid=browse-results]');
    const imgs = [...document.querySelectorAll('[data-testid=browse-hit] img')];
    if (!box || imgs.length < arg) return false;
    box.scrollTop = box.scrollHeight;
    const view = box.getBoundingClientRect();
    const shown = imgs.filter((i) => { const r = i.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });
    return box.scrollTop + box.clientHeight >= box.scrollHeight - 1 && shown.length > 0 && shown.every((i) => i.complete && i.naturalWidth === 64);`;
  const searchInit = { instances: [], lines: 0, burst: BURST, hits };
  const searchMain = await screenFloors(browser, pages, css, url, 'search', '/#/browse/mod', hitsReady, PROJECTS, searchInit);
  const { ours: oursSearch, floor: floorSearch, bare: bareSearch } = searchMain;

  // The content list of a thousand mods, scrolled to the last: ours (a
  // virtual list), then a static page holding every row's markup (for
  // reference) and its fair floor, a static page of its own final screen.
  // Every name is as long at one size: the digits of the last mod's number.
  const modsOf = (n) => {
    const digits = Math.max(4, String(n - 1).length);
    const pad = (i) => String(i).padStart(digits, '0');
    return Array.from({ length: n }, (_, i) => ({
      file: `mod-${pad(i)}.jar`,
      kind: 'mod',
      enabled: i % 5 !== 0,
      name: `Mod #${pad(i)}`,
      version: `1.0.${pad(i)}`,
      description: `Mod #${pad(i)} adds a thing or two.`,
      sizeBytes: 100_000 + i,
    }));
  };
  const mods = modsOf(MODS);
  const readyFor = (digits) => `const box = document.querySelector('[data-testid=content-list]');
    if (!box) return false;
    box.scrollTop = box.scrollHeight;
    return !!box.querySelector('[data-file="mod-' + String(arg - 1).padStart(${digits}, '0') + '.jar"]');`;
  const listReady = readyFor(MOD_DIGITS);
  const listInit = { instances: instances.slice(0, 1), lines: 0, burst: BURST, mods };
  const listRoute = '/#/instance/instance-0/content/mod';
  const listUrl = url + listRoute;
  if (wanted('content')) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(fake, listInit);
    await settle(page, listUrl, listReady, 1);
    // Every row, each a copy of the first with its own texts.
    const body = await page.evaluate((count) => {
      const app = document.getElementById('app').cloneNode(true);
      const list = app.querySelector('[data-testid=content-list]');
      const first = list.querySelector('[data-row]');
      const digits = Math.max(4, String(count - 1).length);
      const own = String(first.dataset.row).padStart(digits, '0');
      const template = first.outerHTML;
      for (const el of [...list.children]) if (!el.classList.contains('probe')) el.remove();
      const rows = [];
      for (let i = 0; i < count; i++) rows.push(template.split(own).join(String(i).padStart(digits, '0')).replace(/data-row="\d+"/, `data-row="${i}"`));
      list.insertAdjacentHTML('beforeend', rows.join(''));
      return app.innerHTML;
    }, MODS);
    await context.close();
    pages.set('/static-content.html', staticPage(css, body));
  }
  const everyRow = wanted('content') ? await time(browser, `${url}/static-content.html`, listReady, MODS) : null;
  // Its fair floor: a static page of its own final screen, scrolled to the
  // last row, with the same transport and mods as ours.
  // Its lean peer asks for the same list and draws the rows in view.
  const listLean = { extract: { viewport: '[data-testid=content-list]', token: null, pick: 'first' }, cfg: { mode: 'list', viewport: '[data-testid=content-list]', invoke: 'content_list', label: '(m) => m.file.slice(4, -4)' } };
  const contentAt = (n, name) =>
    screenFloors(browser, pages, css, url, name, listRoute, readyFor(Math.max(4, String(n - 1).length)), n, { instances: instances.slice(0, 1), lines: 0, burst: BURST, mods: modsOf(n) }, { lean: listLean, parsed: n === 1 });
  const contentMain = await contentAt(MODS, 'content');
  const { ours: oursList, maxGap: listGap, floor: floorList, bare: bareList } = contentMain;
  const contentBoot = GROWTH ? await contentAt(1, 'content-1') : null;
  const contentGrowth = GROWTH ? await contentAt(GROWTH, `content-${GROWTH}`) : null;

  const serversBench = wanted('servers') ? await benchServers(browser, url, pages) : null;

  const r = (x) => (x == null ? 'n/a' : x.toFixed(2));
  // The app's fixed cost: each screen with one item against the least any
  // page shipping this code waits, its final screen shown once the scripts
  // ours had loaded for it are fetched and parsed (none of them run). What
  // ours spends over that floor is its own start: at most 15 ms.
  if (GROWTH) {
    for (const [what, m] of [
      ['library of 1 instance', libraryBoot],
      ['content list of 1 mod', contentBoot],
      ['console of 1 line', consoleBoot],
    ]) {
      if (m.parsed == null) continue;
      report(`frontend: boot, ${what}, ms over the static final screen once its scripts are parsed`, m.ours - m.parsed, null, 15, '<=', m.load);
      console.log(`boot, ${what}: ours ${r(m.ours)} ms; the static final screen shown once the ${m.scripts.count} scripts ours loads for it (${m.scripts.kb.toFixed(0)} KB) are fetched and parsed ${r(m.parsed)} ms (+${r(m.ours - m.parsed)} ms, goal <= +15); the static final screen alone ${r(m.floor)} ms, ratio ${r(m.parsed / m.floor)} of it parsed and ${r(m.ours / m.floor)} of ours; load ${m.load.toFixed(2)}`);
    }
    // What the rows cost as the list grows, against what they cost the floor.
    const growth = (what, big, main, n) =>
      big.ours != null && report(`frontend: growth, ${what} of ${GROWTH} less of ${n}, ours / floor`, big.ours - main.ours, big.floor - main.floor, 1.25, '<=', median([big.load, main.load]));
    growth('library', libraryGrowth, library, INSTANCES);
    growth('content list', contentGrowth, contentMain, MODS);
    report(`frontend: library, ${GROWTH} instances, longest main-thread gap after the first frame, ms`, libraryGrowth.maxGap, null, 50, '<', libraryGrowth.load);
  }
  // Against the lean peers, which do the same work with the same data.
  report(`frontend: library, ${INSTANCES} instances / lean peer`, ours, library.lean, 1.5, '<=', library.load);
  report(`frontend: content list, ${MODS} mods / lean peer`, oursList, contentMain.lean, 1.5, '<=', contentMain.load);
  report(`frontend: console, ${LINES} streamed lines / lean live console`, oursConsole, consoleMain.lean, 1.5, '<=', consoleMain.load);
  report(`frontend: dev console, ${LINES} relayed styled lines / lean live console`, oursDev, devMain.lean, 1.5, '<=', devMain.load);
  report(`frontend: action output, ${LINES} lines in relayed batches / lean live console`, oursAction, actionMain.lean, 1.5, '<=', actionMain.load);
  report(`frontend: MCP feed, ${MCP_CALLS} relayed calls / lean live feed`, oursMcp, mcpMain.lean, 1.5, '<=', mcpMain.load);
  report(`frontend: search, ${PROJECTS} projects with icons / static page`, oursSearch, floorSearch, 2.0, '<=', searchMain.load);
  report('frontend: bundle gzip size, KB', gzipBytes / 1024, null, 250, '<');
  // The longest gap after the first frame, median of the rounds, per screen.
  for (const [what, m] of [
    [`library, ${INSTANCES} instances`, library],
    [`content list, ${MODS} mods`, contentMain],
    [`console, ${LINES} streamed lines`, consoleMain],
    [`dev console, ${LINES} relayed styled lines`, devMain],
    [`action output, ${LINES} lines in relayed batches`, actionMain],
    [`MCP feed, ${MCP_CALLS} relayed calls`, mcpMain],
    [`search, ${PROJECTS} projects with icons`, searchMain],
  ])
    report(`frontend: ${what}, longest main-thread gap after the first frame, ms`, m.maxGap, null, 50, '<', m.load);
  report(`frontend: dev console, ${LINES} relayed styled lines / static final screen`, oursDev, floorDev, 2.0, '<=', devMain.load);
  report(`frontend: action output, ${LINES} lines in relayed batches / static final screen`, oursAction, floorAction, 2.0, '<=', actionMain.load);
  report('frontend: MCP feed, 10000 relayed calls / static final screen', oursMcp, floorMcp, 2.0, '<=', mcpMain.load);
  report(`frontend: test client page, ${CLIENTS} clients' stats for ${CLIENT_SECONDS} s + live view at 10 fps, main-thread busy time / static final screen`, oursClient, floorClient, 2.0, '<=', clientMain.load);
  if (ours != null) console.log(`library, ${INSTANCES} instances: ${r(ours)} ms, static page of every card ${r(everyCard)} ms, ratio ${r(ours / everyCard)}, lean peer ${r(library.lean)} ms`);
  // Against the fair floor (the goal), and the static page alone beside it.
  const against = (what, mine, floor, bare, goal) =>
    mine != null &&
    console.log(`${what}: ${r(mine)} ms, static page of its final screen with the same transport ${r(floor)} ms, ratio ${r(mine / floor)}${goal == null ? '' : ` (goal <= ${goal.toFixed(1)})`}; the static page alone ${r(bare)} ms, ratio ${r(mine / bare)}`);
  against(`library, ${INSTANCES} instances`, ours, floorLibrary, bareLibrary, null);
  against(`search, ${PROJECTS} projects with icons`, oursSearch, floorSearch, bareSearch, 2.0);
  if (oursList != null) console.log(`content list, ${MODS} mods: ${r(oursList)} ms, static page of every row ${r(everyRow)} ms, ratio ${r(oursList / everyRow)}`);
  against(`content list, ${MODS} mods`, oursList, floorList, bareList, null);
  console.log(`bundle gzip size: ${(gzipBytes / 1024).toFixed(1)} KB (goal < 250 KB)`);
  if (!ONLY) console.log(`longest main-thread gap after the first frame: library ${r(libraryGap)} ms, content list ${r(listGap)} ms, console ${r(consoleGap)} ms (goal < 50 each; the servers' below)`);
  if (allLines != null) console.log(`console, ${LINES} streamed lines: ${r(oursConsole)} ms, static page of every line ${r(allLines)} ms, ratio ${r(oursConsole / allLines)}`);
  else if (oursConsole != null) console.log(`console, ${LINES} streamed lines: ${r(oursConsole)} ms (no page of every line past 100,000 lines)`);
  against(`console, ${LINES} streamed lines`, oursConsole, floorConsole, bareConsole, null);
  against(`dev console, ${LINES} relayed styled lines`, oursDev, floorDev, bareDev, 2.0);
  against(`action output, ${LINES} lines in relayed batches`, oursAction, floorAction, bareAction, 2.0);
  against(`MCP feed, ${MCP_CALLS} relayed calls`, oursMcp, floorMcp, bareMcp, 2.0);
  against(`test client page, ${CLIENTS} clients' stats each second for ${CLIENT_SECONDS} s + ${FRAMES} live-view frames, main thread busy`, oursClient, floorClient, bareClient, 2.0);
  if (serversBench) reportServers(serversBench);
} finally {
  await browser.close();
  server.close();
  rmSync(dist, { recursive: true, force: true });
}
