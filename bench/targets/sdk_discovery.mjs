// The peer of bench/targets: the MCP SDK's own client initializes and lists
// the tools of every endpoint given, all at once (Promise.all), ROUNDS times
// with new clients each time; prints the best round's milliseconds.
// Usage: node sdk_discovery.mjs SDK_DIR TOKEN ROUNDS URL...
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdkDir, token, rounds, ...urls] = process.argv.slice(2);
const load = (rel) => import(pathToFileURL(path.join(sdkDir, 'dist', 'esm', rel)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

async function discover() {
  const clients = [];
  const counts = await Promise.all(
    urls.map(async (url) => {
      const client = new Client({ name: 'bench', version: '1.0.0' });
      clients.push(client);
      const transport = new StreamableHTTPClientTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      });
      await client.connect(transport);
      return (await client.listTools()).tools.length;
    }),
  );
  return { counts, clients };
}

let best = Infinity;
for (let i = 0; i < Number(rounds); i++) {
  const start = performance.now();
  const { counts, clients } = await discover();
  const ms = performance.now() - start;
  if (counts.some((n) => n === 0)) throw new Error('an endpoint listed no tools');
  best = Math.min(best, ms);
  await Promise.all(clients.map((c) => c.close()));
}
process.stdout.write(`${best}\n`);
