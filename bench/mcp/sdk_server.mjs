// The peer of bench/mcp: the MCP SDK's own server (`McpServer` over the
// streamable HTTP transport, JSON answers, one session per initialize)
// offering the tools of TOOLS_FILE (the bench MCP's own list) with their
// schemas as given, behind the same Bearer token check. Prints
// "listening PORT" once it listens on 127.0.0.1.
// Usage: node sdk_server.mjs SDK_DIR TOKEN TOOLS_FILE
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const [sdkDir, token, toolsFile] = process.argv.slice(2);
const load = (rel) => import(pathToFileURL(path.join(sdkDir, 'dist', 'esm', rel)).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { ListToolsRequestSchema, isInitializeRequest } = await load('types.js');
const tools = JSON.parse(fs.readFileSync(toolsFile, 'utf8'));

function makeServer() {
  const mcp = new McpServer({ name: 'sdk-bench', version: '1.0.0' }, { capabilities: { tools: { listChanged: true } } });
  // The tools as our catalogue has them: JSON schemas, not zod ones.
  mcp.server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  return mcp;
}

const transports = new Map();

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const server = http.createServer(async (req, res) => {
  if (req.headers.authorization !== `Bearer ${token}`) {
    res.writeHead(401).end();
    return;
  }
  const id = req.headers['mcp-session-id'];
  if (req.method === 'POST') {
    const body = JSON.parse(await readBody(req));
    let transport = id ? transports.get(id) : undefined;
    if (!transport && isInitializeRequest(body)) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (sid) => transports.set(sid, transport),
      });
      await makeServer().connect(transport);
    }
    if (!transport) {
      res.writeHead(404).end();
      return;
    }
    await transport.handleRequest(req, res, body);
    return;
  }
  const transport = id ? transports.get(id) : undefined;
  if (!transport) {
    res.writeHead(404).end();
    return;
  }
  await transport.handleRequest(req, res);
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
