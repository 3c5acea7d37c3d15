// A stand-in for the Steward client mod inside the tests' stand-in game
// (FakeClient): started by the game as a child in its process group, in the
// game folder, with one JSON argument {pid, name, server, version, props}
// (the game's pid, the player name, the quick-play target "host:port", the
// Minecraft version and the game's steward.* properties).
//
// It serves MCP over streamable HTTP (the official SDK) on 127.0.0.1 with a
// random bearer token, writes config/steward/client-mcp.json {url, token,
// pid, state} as its state changes (starting, joining, in_game, menu,
// stopped), and writes logs/latest.log as the game does. It logs in offline
// to the quick-play target through minecraft-protocol: "joining" once it
// tries, "in_game" once the server's login packet arrives, "menu" when the
// server ends the connection. A connection refused is logged as the game
// logs it ("Couldn't connect to server", "Connection refused") and ends in
// the menu; a target that never answers leaves it "starting".
//
// Tools: client_run_command {command, wait_ms} sends the command as a chat
// command to the server it is on and answers with the chat it got back
// within wait_ms; client_screenshot answers a small PNG; client_state
// answers the state. For bot tests: client_wander and client_path answer a
// movement JSON at once; client_test answers "4/4 runs passed" (or the
// control's `test` text); packets_record {action: start|stop} counts the
// packets received from the server while on; packets_stats answers the
// recorder's layout with those counts; packets_export writes them to
// packets/capture.txt in the game folder and answers "Written to <path>". GET /stream?fps=N serves the live view: a multipart body
// of PNG frames, each with Content-Length and x-frame-time.
//
// Behaviour per player name from "fake-client-control.json" in the dev home
// (two folders up from the game folder), {"Tester1": {...}}:
//   exit: N            exits with code N right after starting
//   ignoreTerm: true   SIGTERM is ignored (the game ignores it too)
//   stayLoading: true  never leaves "starting"
//   neverJoin: true    goes to the menu and stays there, never joining
//   backToMenu: true   reports joining, then falls back to the menu without
//                      connecting
//   kick: "reason"     asks the server to kick it while it joins (the reason
//                      rides in the handshake's host, after a NUL), so the
//                      server logs "Disconnecting NAME (...): reason"
//   prelude: [["joining", ms], ["menu", ms], ...]   states written, each
//                      held ms, before the normal join
//   startMs: N         stays "starting" N ms before anything else
//   leaveAfterMs: N    leaves the server N ms after getting in game (as a
//                      kick would), back to the menu
//   test: "text"       what client_test answers
// It exits when the game's process is gone.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { randomBytes, randomUUID } from 'node:crypto';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema, isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

const require = createRequire(import.meta.url);
const mc = require('minecraft-protocol');

const launch = JSON.parse(process.argv[2] ?? '{}');
const gamePid = Number(launch.pid ?? process.ppid);
const name = String(launch.name ?? 'Player');
// The game's version name is its profile's: a loader's profile
// ("fabric-loader-0.16.10-1.20.4") ends with the Minecraft version it runs,
// whose protocol the game speaks.
const version = String(launch.version ?? '1.20.4').match(/(?:^|-)(\d+\.\d+(?:\.\d+)?)$/)?.[1] ?? String(launch.version);
const gameDir = process.cwd();
const token = randomBytes(16).toString('hex');
const stateFile = path.join(gameDir, 'config', 'steward', 'client-mcp.json');
const logFile = path.join(gameDir, 'logs', 'latest.log');

function readControl() {
  try {
    const all = JSON.parse(fs.readFileSync(path.join(gameDir, '..', '..', 'fake-client-control.json'), 'utf8'));
    return all[name] ?? {};
  } catch {
    return {};
  }
}
const control = readControl();

fs.mkdirSync(path.dirname(logFile), { recursive: true });
fs.writeFileSync(logFile, '');
function stamp() {
  const t = new Date();
  return [t.getHours(), t.getMinutes(), t.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
function log(thread, level, text) {
  fs.appendFileSync(logFile, `[${stamp()}] [${thread}/${level}]: ${text}\n`);
}

let url = '';
let state = 'starting';
function writeState(next) {
  state = next;
  fs.mkdirSync(path.dirname(stateFile), { recursive: true });
  const tmp = `${stateFile}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ url, token, pid: gamePid, state }, null, 2));
  fs.renameSync(tmp, stateFile);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The server connection while on one.
let connection = null;
const chat = [];
// The packet recording: whether on, and what came in meanwhile.
const recording = { on: false, since: 0, packets: 0, bytes: 0 };

function chatText(packet) {
  const raw = packet.content ?? packet.formattedMessage ?? packet.plainMessage ?? packet.message ?? '';
  if (typeof raw === 'string') {
    try {
      const parsed = JSON.parse(raw);
      return typeof parsed === 'string' ? parsed : parsed.text ?? raw;
    } catch {
      return raw;
    }
  }
  return JSON.stringify(raw);
}

function join() {
  const [host, portText] = String(launch.server ?? '').split(':');
  if (!host) {
    writeState('menu');
    return;
  }
  const port = Number(portText || 25565);
  log('Render thread', 'INFO', `Connecting to ${host}, ${port}`);
  const options = { host, port, username: name, version, auth: 'offline', hideErrors: true };
  if (control.kick) options.fakeHost = `${host}\0fake-kick\0${control.kick}`;
  const client = mc.createClient(options);
  connection = client;
  let refused = false;
  client.on('connect', () => writeState('joining'));
  client.on('login', () => {
    log('Render thread', 'INFO', `Joined ${host}:${port} as ${name}`);
    writeState('in_game');
    if (control.leaveAfterMs !== undefined) setTimeout(() => client.end('leaving'), Number(control.leaveAfterMs));
  });
  client.on('packet', (_data, _meta, buffer) => {
    if (!recording.on) return;
    recording.packets += 1;
    recording.bytes += buffer?.length ?? 0;
  });
  client.on('system_chat', (p) => chat.push(chatText(p)));
  client.on('player_chat', (p) => chat.push(chatText(p)));
  client.on('error', (e) => {
    if (String(e?.code) === 'ECONNREFUSED' || /ECONNREFUSED/.test(String(e))) refused = true;
  });
  client.on('end', async () => {
    if (connection === client) connection = null;
    if (state === 'stopped') return;
    if (refused) {
      // The game shows its connect screen, then the failure.
      writeState('joining');
      await sleep(600);
      log('Server Connector #1', 'ERROR', "Couldn't connect to server");
      log('Server Connector #1', 'ERROR', `io.netty.channel.AbstractChannel$AnnotatedConnectException: Connection refused: /${host}:${port}`);
    } else if (state === 'in_game') {
      log('Render thread', 'INFO', 'Left the server');
    }
    writeState('menu');
  });
}

function makeServer() {
  const server = new Server({ name: 'steward-client', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      { name: 'client_run_command', description: 'Runs a chat command on the server the client is on', inputSchema: { type: 'object', properties: { command: { type: 'string' }, wait_ms: { type: 'integer' } }, required: ['command'] } },
      { name: 'client_screenshot', description: 'What the client shows', inputSchema: { type: 'object' } },
      { name: 'client_state', description: 'The client state', inputSchema: { type: 'object' } },
      { name: 'client_wander', description: 'Wanders around', inputSchema: { type: 'object' } },
      { name: 'client_path', description: 'Walks a path', inputSchema: { type: 'object' } },
      { name: 'client_test', description: 'Runs a saved test', inputSchema: { type: 'object' } },
      { name: 'packets_record', description: 'Starts or stops the packet recording', inputSchema: { type: 'object' } },
      { name: 'packets_stats', description: 'The recording statistics', inputSchema: { type: 'object' } },
      { name: 'packets_export', description: 'Writes the recording to a file', inputSchema: { type: 'object' } },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const { name: tool, arguments: args } = request.params;
    if (tool === 'client_run_command') {
      const command = String(args?.command ?? '').replace(/^\//, '');
      if (!connection || state !== 'in_game') return { content: [{ type: 'text', text: 'Not on a server.' }], isError: true };
      const from = chat.length;
      connection.chat(`/${command}`);
      await sleep(Math.min(Number(args?.wait_ms ?? 0), 10000));
      return { content: [{ type: 'text', text: [`Ran /${command}`, ...chat.slice(from)].join('\n') }] };
    }
    if (tool === 'client_screenshot') return { content: [{ type: 'image', data: PNG.toString('base64'), mimeType: 'image/png' }] };
    if (tool === 'client_state') return { content: [{ type: 'text', text: JSON.stringify({ state, name }) }] };
    const text = (t) => ({ content: [{ type: 'text', text: t }] });
    if (tool === 'client_wander' || tool === 'client_path') {
      if (state !== 'in_game') return { ...text('Not on a server.'), isError: true };
      return text(JSON.stringify({ distance: Number(args?.radius ?? 8) * 2, waypoints: 4, stuck: 0 }));
    }
    if (tool === 'client_test') return text(String(control.test ?? '4/4 runs passed'));
    if (tool === 'packets_record') {
      if (args?.action === 'stop') {
        recording.on = false;
        return text('Recording stopped.');
      }
      Object.assign(recording, { on: true, since: Date.now(), packets: 0, bytes: 0 });
      return text('Recording packets.');
    }
    if (tool === 'packets_stats') {
      const layout = {
        ms: Date.now() - recording.since,
        gaps: { count: 0, longest: [] },
        keep_alive: { received: 0, server_ping_ms: null },
        in: { packets: recording.packets, bytes: recording.bytes },
        out: { packets: 0, bytes: 0 },
      };
      return { content: [{ type: 'text', text: JSON.stringify(layout) }], structuredContent: layout };
    }
    if (tool === 'packets_export') {
      const file = path.join(gameDir, 'packets', 'capture.txt');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, `packets ${recording.packets}\nbytes ${recording.bytes}\n`);
      return text(`Exported the recording.\nWritten to ${file}`);
    }
    throw new Error(`unknown tool ${tool}`);
  });
  return server;
}

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

function stream(req, res) {
  const query = new URL(req.url, 'http://127.0.0.1').searchParams;
  const fps = Math.max(1, Math.min(30, Number(query.get('fps') ?? 10)));
  const boundary = 'stewardframe';
  res.writeHead(200, { 'Content-Type': `multipart/x-mixed-replace; boundary=${boundary}` });
  const send = () => {
    res.write(`--${boundary}\r\nContent-Type: image/png\r\nContent-Length: ${PNG.length}\r\nx-frame-time: ${Date.now()}\r\n\r\n`);
    res.write(PNG);
    res.write('\r\n');
  };
  send();
  const timer = setInterval(send, Math.round(1000 / fps));
  req.on('close', () => clearInterval(timer));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const transports = new Map();
const httpServer = http.createServer(async (req, res) => {
  try {
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { 'Content-Type': 'text/plain' }).end('unauthorized');
      return;
    }
    if (req.method === 'GET' && req.url.startsWith('/stream')) {
      stream(req, res);
      return;
    }
    const sid = req.headers['mcp-session-id'];
    let body;
    if (req.method === 'POST') {
      const text = await readBody(req);
      body = text ? JSON.parse(text) : undefined;
    }
    let transport = sid ? transports.get(sid) : undefined;
    if (!transport) {
      if (sid || req.method !== 'POST' || !isInitializeRequest(body)) {
        res.writeHead(sid ? 404 : 400, { 'Content-Type': 'text/plain' }).end('no such session');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      transport.onclose = () => {
        if (transport.sessionId) transports.delete(transport.sessionId);
      };
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(e));
  }
});

function stop(code) {
  if (state !== 'stopped') writeState('stopped');
  log('Render thread', 'INFO', 'Stopping!');
  process.exit(code);
}

process.on('SIGTERM', () => {
  if (!control.ignoreTerm) stop(0);
});

// The game's end is the mod's end.
setInterval(() => {
  try {
    process.kill(gamePid, 0);
  } catch {
    process.exit(0);
  }
}, 500).unref();

httpServer.listen(Number(launch.props?.['steward.mcp.port'] ?? 0), '127.0.0.1', async () => {
  url = `http://127.0.0.1:${httpServer.address().port}/mcp`;
  log('main', 'INFO', `Setting user: ${name}`);
  log('main', 'INFO', `Steward MCP listening on ${url}`);
  writeState('starting');
  if (control.exit !== undefined) {
    log('main', 'ERROR', `Exiting with code ${control.exit}`);
    process.exit(Number(control.exit));
  }
  if (control.startMs) await sleep(Number(control.startMs));
  if (control.stayLoading) return;
  if (control.neverJoin) {
    writeState('menu');
    return;
  }
  for (const [step, ms] of control.prelude ?? []) {
    writeState(String(step));
    await sleep(Number(ms ?? 0));
  }
  if (control.backToMenu) {
    writeState('joining');
    await sleep(600);
    writeState('menu');
    return;
  }
  join();
});
