// An MCP server on the official SDK, for the Steward client's tests: streamable
// HTTP on 127.0.0.1, one session per client, a Bearer token checked in front.
// Usage: node server.mjs json|sse TOKEN [OPTION...]. Prints "listening PORT" once ready; ends when its standard input closes. Options: hide=TOOL (the
// tool isn't listed), offline-banner (server_log's text starts with a proxy's offline-mode warning and a blank line),
// plugin-folder=FOLDER (it stands in for the Steward plugin of the dev server in FOLDER: it writes
// plugins/Steward/mcp.json there, its URL, token and pid, before it says it listens).
// client-folder=FOLDER (it stands in for the Steward client mod of the game in FOLDER: it writes
// config/steward/client-mcp.json there, its URL, token, pid and state "in_game"), version=V and started-at=S (written
// into the plugin's mcp.json), list-delay=MS (tools/list answers after MS), get=STATUS (a GET is answered with STATUS),
// refuse (every request is answered 401), static (no tool-list changes announced).
// GET /log answers the events seen so far (sessions opened and closed, marks set, "list" for each tools/list, "get"
// for each GET of an event stream, "stream" once one is open, "stream closed" when it ends).
// POST /add-tool?name=NAME[&count=N] adds a tool and sends N (1) "notifications/tools/list_changed" on every open GET
// stream; it answers how many streams it reached.
// GET /names answers each session's client name ({id: name}).
// The tools: echo, mixed, fail, slow (answers after `ms`), and a server log with its marks (server_log,
// server_log_mark) and a plugin reload (server_reload_plugin: "Reloaded {plugin}", an error result for Broken, a
// failed call for Unreachable; logged as "reload {plugin}") as the Steward plugin offers them; a client's screenshot (client_screenshot, its answer set
// by set_screenshot: `mimeType`, `data` sent as given, `none` for no image) and the plugin's test_players
// (logged as "players {action} {names}").
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema, isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

const [mode, token, ...options] = process.argv.slice(2);
const hidden = new Set(options.filter((o) => o.startsWith('hide=')).map((o) => o.slice(5)));
const offlineBanner = options.includes('offline-banner');
const optionValue = (key) => options.filter((o) => o.startsWith(`${key}=`)).map((o) => o.slice(key.length + 1))[0];
const pluginFolder = optionValue('plugin-folder');
const clientFolder = optionValue('client-folder');
const version = optionValue('version');
const startedAt = optionValue('started-at');
const listDelay = Number(optionValue('list-delay') ?? 0);
const getStatus = optionValue('get') ? Number(optionValue('get')) : undefined;
const refuse = options.includes('refuse');
const announces = !options.includes('static');
const added = [];
const streams = new Set();
if (!['json', 'sse'].includes(mode) || !token) {
  console.error('usage: node server.mjs json|sse TOKEN');
  process.exit(2);
}

const events = [];
const transports = new Map();
const names = {};
let screenshot = { mimeType: 'image/png', data: Buffer.from('png bytes').toString('base64'), none: false };

function makeServer() {
  const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: { listChanged: announces } } });
  server.setRequestHandler(ListToolsRequestSchema, async () => {
    events.push('list');
    if (listDelay > 0) await new Promise((resolve) => setTimeout(resolve, listDelay));
    return { tools: [
      { name: 'echo', description: 'Says the text back', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } },
      { name: 'mixed', description: 'Text, an image and text', inputSchema: { type: 'object' } },
      { name: 'fail', description: 'Reports a failure', inputSchema: { type: 'object' } },
      { name: 'server_log', description: 'A server log: fixed lines, then the arguments', inputSchema: { type: 'object' } },
      { name: 'server_log_mark', description: 'Sets a mark in the log', inputSchema: { type: 'object' } },
      { name: 'slow', description: 'Answers after `ms` milliseconds', inputSchema: { type: 'object' } },
      { name: 'client_screenshot', description: 'What the client shows', inputSchema: { type: 'object' } },
      { name: 'set_screenshot', description: 'Sets the next screenshot answer', inputSchema: { type: 'object' } },
      { name: 'test_players', description: 'Adds or removes test players', inputSchema: { type: 'object' } },
      { name: 'server_reload_plugin', description: 'Reloads a plugin', inputSchema: { type: 'object' } },
      ...added.map((name) => ({ name, description: `Added tool ${name}`, inputSchema: { type: 'object' } })),
    ].filter((t) => !hidden.has(t.name)) };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const { name, arguments: args } = request.params;
    if (name === 'echo') return { content: [{ type: 'text', text: String(args?.text ?? '') }] };
    if (name === 'mixed') {
      return {
        content: [
          { type: 'text', text: 'first' },
          { type: 'image', data: Buffer.from('png').toString('base64'), mimeType: 'image/png' },
          { type: 'text', text: 'second' },
        ],
      };
    }
    if (name === 'server_reload_plugin') {
      const plugin = String(args?.plugin ?? '');
      events.push(`reload ${plugin} ${String(args?.wait_ms ?? '')}`);
      if (plugin === 'Unreachable') throw new Error('the reload broke down');
      if (plugin === 'Broken') return { content: [{ type: 'text', text: `Broken failed to enable` }], isError: true };
      return { content: [{ type: 'text', text: `Reloaded ${plugin}` }] };
    }
    if (name === 'server_log') {
      events.push(`log ${JSON.stringify(args ?? {})}`);
      const banner = offlineBanner
        ? [
            '[10:00:00 WARN]: SERVER IS RUNNING IN OFFLINE/INSECURE MODE!',
            '[10:00:00 WARN]: The server will make no attempt to authenticate usernames. Beware.',
            '[10:00:00 WARN]: This opens up the ability for hackers to connect with any username they choose.',
            '[10:00:00 WARN]: To change this, set "online-mode" to "true" in the config.',
            '[10:00:00 WARN]: See https://docs.papermc.io/velocity/security for more.',
            '   ',
          ]
        : [];
      const lines = [...banner, '[10:00:00 INFO]: Done (1.2s)!', '[10:00:01 WARN]: noisy plugin', '[10:00:02 ERROR]: noisy failure', `args ${JSON.stringify(args ?? {})}`];
      return { content: [{ type: 'text', text: lines.join('\n') }] };
    }
    if (name === 'server_log_mark') {
      events.push(`mark ${String(args?.name ?? '')}`);
      return { content: [{ type: 'text', text: 'ok' }] };
    }
    if (name === 'slow') {
      await new Promise((resolve) => setTimeout(resolve, Number(args?.ms ?? 0)));
      return { content: [{ type: 'text', text: 'late' }] };
    }
    if (name === 'client_screenshot') {
      if (screenshot.none) return { content: [{ type: 'text', text: 'no window yet' }] };
      return { content: [{ type: 'image', data: screenshot.data, mimeType: screenshot.mimeType }] };
    }
    if (name === 'set_screenshot') {
      screenshot = { mimeType: String(args?.mimeType ?? 'image/png'), data: String(args?.data ?? ''), none: Boolean(args?.none) };
      return { content: [{ type: 'text', text: 'ok' }] };
    }
    if (name === 'test_players') {
      events.push(`players ${String(args?.action ?? '')} ${(args?.names ?? []).join(',')}`);
      return { content: [{ type: 'text', text: 'ok' }] };
    }
    if (name === 'fail') return { content: [{ type: 'text', text: 'it broke' }], isError: true };
    throw new Error(`unknown tool ${name}`);
  });
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const httpServer = http.createServer(async (req, res) => {
  try {
    if (req.method === 'GET' && req.url === '/log') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(events));
      return;
    }
    if (req.method === 'GET' && req.url === '/names') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(names));
      return;
    }
    if (req.method === 'POST' && req.url.startsWith('/add-tool?')) {
      const query = new URL(req.url, 'http://127.0.0.1').searchParams;
      added.push(String(query.get('name')));
      const count = Number(query.get('count') ?? 1);
      let reached = 0;
      for (const server of streams) {
        for (let i = 0; i < count; i++) await server.sendToolListChanged();
        reached++;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reached));
      return;
    }
    if (refuse || req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { 'Content-Type': 'text/plain' }).end('unauthorized');
      return;
    }
    const sid = req.headers['mcp-session-id'];
    let body;
    if (req.method === 'POST') {
      const text = await readBody(req);
      body = text ? JSON.parse(text) : undefined;
    }
    if (req.method === 'GET') {
      events.push('get');
      if (getStatus) {
        res.writeHead(getStatus, { 'Content-Type': 'text/plain' }).end('no stream here');
        return;
      }
    }
    let transport = sid ? transports.get(sid) : undefined;
    if (!transport) {
      if (sid || req.method !== 'POST' || !isInitializeRequest(body)) {
        res.writeHead(sid ? 404 : 400, { 'Content-Type': 'text/plain' }).end('no such session');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: mode === 'json',
        onsessioninitialized: (id) => {
          transports.set(id, transport);
          names[id] = String(body?.params?.clientInfo?.name ?? '');
          events.push(`opened ${id}`);
        },
      });
      transport.onclose = () => {
        if (transport.sessionId && transports.delete(transport.sessionId)) events.push(`closed ${transport.sessionId}`);
      };
      const server = makeServer();
      transport.server = server;
      await server.connect(transport);
    }
    if (req.method === 'GET') {
      // The transport answers a GET with a stream it keeps open: once its head is out, the stream counts as open;
      // it is gone when the peer closes it.
      const server = transport.server;
      const writeHead = res.writeHead.bind(res);
      res.writeHead = (...args) => {
        const out = writeHead(...args);
        if (res.statusCode === 200 && !res.writableEnded) {
          streams.add(server);
          events.push('stream');
          res.on('close', () => {
            streams.delete(server);
            events.push('stream closed');
          });
        }
        return out;
      };
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end(String(e));
  }
});

httpServer.listen(0, '127.0.0.1', () => {
  const port = httpServer.address().port;
  if (pluginFolder) {
    const folder = path.join(pluginFolder, 'plugins', 'Steward');
    fs.mkdirSync(folder, { recursive: true });
    const record = { url: `http://127.0.0.1:${port}/mcp`, token, pid: process.pid };
    if (version) record.version = version;
    if (startedAt) record.started_at = startedAt;
    fs.writeFileSync(path.join(folder, 'mcp.json'), JSON.stringify(record));
  }
  if (clientFolder) {
    const folder = path.join(clientFolder, 'config', 'steward');
    fs.mkdirSync(folder, { recursive: true });
    const record = { pid: process.pid, url: `http://127.0.0.1:${port}/mcp`, token, state: 'in_game' };
    fs.writeFileSync(path.join(folder, 'client-mcp.json'), JSON.stringify(record));
  }
  process.stdout.write(`listening ${port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
// The test that started it holds the other end of its standard input: when
// that ends (the test is done, or died without stopping it), so does this.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
