// One RCON exchange with an independent Source RCON client (rcon-srcds):
// node client.mjs HOST PORT PASSWORD COMMAND... prints one JSON line,
// {"reply": text} or {"error": message}, and exits.
import rcon from 'rcon-srcds';

const RCON = rcon.default ?? rcon;
const [host, port, password, ...commands] = process.argv.slice(2);
const client = new RCON({ host, port: Number(port), timeout: 5000, encoding: 'utf8' });
try {
  await client.authenticate(password);
  const replies = [];
  for (const command of commands) replies.push(await client.execute(command));
  console.log(JSON.stringify({ replies }));
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
}
try { client.disconnect(); } catch (e) {}
process.exit(0);
