// An MCP client on the official SDK, for the tests of the bench MCP endpoint:
// streamable HTTP with a Bearer token. Usage: node client.mjs URL TOKEN COMMAND...
// It connects (initialize), prints {"session", "protocolVersion", "server"} as one JSON line, then runs each command
// in order and prints one JSON line for each:
//   list               {"tools": [names in order]}
//   call:NAME[:ARGS]   the tool result ({"content", "isError"}); ARGS is a JSON object
//   listen             {"listChanged": true} once the server said its tools changed since the last listen (or the
//                      connection), so a notice that came during an earlier command isn't lost; the test bounds the wait
//   close              {"closed": true} once the session was ended (DELETE)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const [url, token, ...commands] = process.argv.slice(2);
if (!url || !token) {
  console.error('usage: node client.mjs URL TOKEN COMMAND...');
  process.exit(2);
}

const say = (value) => process.stdout.write(JSON.stringify(value) + '\n');

let notices = 0;
let changed = null;
const client = new Client({ name: 'sdk-test-client', version: '1.0.0' });
client.setNotificationHandler(ToolListChangedNotificationSchema, async () => {
  notices += 1;
  if (changed) changed();
});
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});

try {
  await client.connect(transport);
  say({
    session: transport.sessionId ?? null,
    protocolVersion: transport.protocolVersion ?? null,
    server: client.getServerVersion() ?? null,
  });
  for (const command of commands) {
    if (command === 'list') {
      const { tools } = await client.listTools();
      say({ tools: tools.map((t) => t.name) });
    } else if (command.startsWith('call:')) {
      const rest = command.slice(5);
      const colon = rest.indexOf(':');
      const name = colon < 0 ? rest : rest.slice(0, colon);
      const args = colon < 0 ? {} : JSON.parse(rest.slice(colon + 1));
      say(await client.callTool({ name, arguments: args }));
    } else if (command === 'listen') {
      if (notices === 0) {
        await new Promise((resolve) => {
          changed = resolve;
        });
        changed = null;
      }
      notices = 0;
      say({ listChanged: true });
    } else if (command === 'close') {
      await transport.terminateSession();
      say({ closed: true });
    } else {
      say({ error: `unknown command ${command}` });
    }
  }
  await client.close();
  process.exit(0);
} catch (e) {
  say({ error: String(e && e.message ? e.message : e) });
  process.exit(1);
}
