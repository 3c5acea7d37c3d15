// Minecraft servers of an independent protocol implementation on loopback,
// for the launcher's ping tests, and that implementation's own status ping.
//
//   node servers.js serve CONFIG_JSON   one server per entry of the array
//       [{name, version, motd, legacyMotd, favicon, online, max, sample}];
//       prints
//       {name: port} once all listen, runs until standard input closes.
//   node servers.js ping HOST PORT [VERSION]
//       prints the status the library reads, as JSON.
//   node servers.js join HOST PORT VERSION USERNAME
//       logs in (offline mode) and prints {"joined": USERNAME} once the
//       server has let the player into the game.
'use strict'
const mc = require('minecraft-protocol')

function serve (config) {
  const ports = {}
  let waiting = config.length
  for (const s of config) {
    const server = mc.createServer({
      host: '127.0.0.1',
      port: 0,
      'online-mode': false,
      version: s.version,
      // The legacy answer's text; the modern one comes from beforePing.
      motd: s.legacyMotd || 'legacy',
      maxPlayers: s.max,
      beforePing: (response) => {
        response.description = s.motd
        response.players = { online: s.online, max: s.max, sample: s.sample || [] }
        if (s.favicon) response.favicon = s.favicon
        return response
      }
    })
    server.on('error', (e) => { console.error(s.name + ': ' + e) })
    server.on('listening', () => {
      ports[s.name] = server.socketServer.address().port
      if (--waiting === 0) console.log(JSON.stringify(ports))
    })
  }
  process.stdin.resume()
  process.stdin.on('end', () => process.exit(0))
}

async function ping (host, port, version) {
  const options = { host, port: Number(port) }
  if (version) options.version = version
  const status = await mc.ping(options)
  console.log(JSON.stringify(status))
  process.exit(0)
}

function join (host, port, version, username) {
  const client = mc.createClient({ host, port: Number(port), version, username, auth: 'offline' })
  client.on('state', (state) => {
    if (state === 'play') {
      console.log(JSON.stringify({ joined: client.username }))
      process.exit(0)
    }
  })
  client.on('error', (e) => { console.error(String(e)); process.exit(1) })
  client.on('end', (reason) => { console.error('ended: ' + reason); process.exit(1) })
}

const [command, ...args] = process.argv.slice(2)
if (command === 'serve') serve(JSON.parse(args[0]))
else if (command === 'ping') ping(...args).catch((e) => { console.error(String(e)); process.exit(1) })
else if (command === 'join') join(...args)
else { console.error('usage: servers.js serve CONFIG | ping HOST PORT [VERSION] | join HOST PORT VERSION USERNAME'); process.exit(2) }
