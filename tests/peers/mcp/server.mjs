// An MCP server on the official SDK, for the Steward client's tests: streamable
// HTTP on 127.0.0.1, one session per client, a Bearer token checked in front.
// Usage: node server.mjs json|sse TOKEN [OPTION...]. Prints "listening PORT" once ready. Options: hide=TOOL (the
// tool isn't listed), offline-banner (server_log's text starts with a proxy's offline-mode warning and a blank line),
// plugin-folder=FOLDER (it stands in for the Steward plugin of the dev server in FOLDER: it writes
// plugins/Steward/mcp.json there, its URL, token and pid, before it says it listens).
// GET /log answers the events seen so far (sessions opened and closed, marks set).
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
const pluginFolder = options.filter((o) => o.startsWith('plugin-folder=')).map((o) => o.slice(14))[0];
if (!['json', 'sse'].includes(mode) || !token) {
  console.error('usage: node server.mjs json|sse TOKEN');
  process.exit(2);
}

const events = [];
const transports = new Map();
const names = {};
let screenshot = { mimeType: 'image/png', data: Buffer.from('png bytes').toString('base64'), none: false };

function makeServer() {
  const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: { listChanged: true } } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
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
    ].filter((t) => !hidden.has(t.name)),
  }));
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
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { 'Content-Type': 'text/plain' }).end('unauthorized');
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
      await makeServer().connect(transport);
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
    fs.writeFileSync(path.join(folder, 'mcp.json'), JSON.stringify(record));
  }
  process.stdout.write(`listening ${port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
