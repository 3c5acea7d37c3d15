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
//   node servers.js game PORT VERSION
//       the game port of the tests' fake dev server, run in the server's
//       folder: offline logins into play, each printed on standard output
//       as a server logs it ("NAME joined the game", "Disconnecting NAME
//       (/ADDRESS): REASON", "NAME lost connection: Disconnected"); the
//       whitelist of server.properties (its last white-list line) and
//       whitelist.json is read at each login; a handshake host holding
//       "\0fake-kick\0REASON" is kicked with that reason while it joins.
//       Prints "listening PORT" first; runs until standard input closes.
//   node servers.js proxy PORT VERSION
//       the same, as a stand-in Velocity proxy: the backends come from the
//       [servers] table of velocity.toml in the folder, in its try order;
//       each player is joined under its name to the first backend (no game
//       traffic is relayed), and its chat command "server ID" moves it to
//       that backend.
'use strict'
const fs = require('fs')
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

function lastProperty (file, key) {
  let value
  try {
    for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
      const at = line.indexOf('=')
      if (at > 0 && line.slice(0, at).trim() === key) value = line.slice(at + 1).trim()
    }
  } catch {}
  return value
}

function whitelisted (username) {
  if ((lastProperty('server.properties', 'white-list') || 'false').toLowerCase() !== 'true') return true
  try {
    const list = JSON.parse(fs.readFileSync('whitelist.json', 'utf8'))
    return list.some((e) => String(e.name).toLowerCase() === username.toLowerCase())
  } catch {
    return false
  }
}

// The backends of velocity.toml's [servers] table, in try order.
function velocityBackends () {
  const text = fs.readFileSync('velocity.toml', 'utf8')
  const servers = {}
  let order = []
  let table = ''
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    const header = line.match(/^\[([^\]]+)\]$/)
    if (header) { table = header[1].trim(); continue }
    if (table !== 'servers') continue
    const kv = line.match(/^"?([A-Za-z0-9_.-]+)"?\s*=\s*(.+)$/)
    if (!kv) continue
    if (kv[1] === 'try') order = [...kv[2].matchAll(/"([^"]*)"/g)].map((m) => m[1])
    else servers[kv[1]] = kv[2].replace(/^"|"$/g, '')
  }
  if (order.length === 0) order = Object.keys(servers)
  return { servers, order }
}

function address (client) {
  return `/${client.socket.remoteAddress}:${client.socket.remotePort}`
}

function sendLogin (client, version) {
  const mcData = require('minecraft-data')(version)
  client.write('login', { ...mcData.loginPacket, entityId: client.id })
}

function say (client, text) {
  try { client.write('system_chat', { content: JSON.stringify({ text }), isActionBar: false }) } catch {}
}

function game (port, version, proxy) {
  const backends = proxy ? velocityBackends() : null
  const server = mc.createServer({ host: '127.0.0.1', port: Number(port), 'online-mode': false, version, hideErrors: true })
  server.on('error', (e) => { console.error(String(e)) })
  server.on('listening', () => console.log('listening ' + server.socketServer.address().port))
  server.on('playerJoin', (client) => {
    const name = client.username
    const host = String(client.serverHost || '')
    const kick = host.split('\0fake-kick\0')[1]
    let reason = kick
    if (reason === undefined && !proxy && !whitelisted(name)) reason = 'You are not white-listed on this server!'
    if (reason !== undefined) {
      console.log(`Disconnecting ${name} (${address(client)}): ${reason}`)
      client.end(reason)
      return
    }
    sendLogin(client, version)
    let backend = null
    let backendId = null
    const connect = (id) => {
      const target = backends.servers[id]
      if (!target) { say(client, `There is no server ${id}.`); return }
      if (backend) backend.end('moved')
      const [bhost, bport] = target.split(':')
      const next = mc.createClient({ host: bhost, port: Number(bport), username: name, version, auth: 'offline', hideErrors: true })
      backend = next
      backendId = id
      next.on('login', () => console.log(`[server connection] ${name} -> ${id} has connected`))
      next.on('end', () => { if (backend === next) backend = null })
      next.on('error', () => {})
    }
    if (proxy) {
      console.log(`[connected player] ${name} (${address(client)}) has connected`)
      if (backends.order.length > 0) connect(backends.order[0])
    } else {
      console.log(`${name}[${address(client)}] logged in with entity id ${client.id} at ([world]0.5, 64.0, 0.5)`)
      console.log(`${name} joined the game`)
    }
    client.on('chat_command', (packet) => {
      const command = String(packet.command)
      const move = command.match(/^server\s+(\S+)$/)
      if (proxy && move) {
        if (move[1] !== backendId) connect(move[1])
        say(client, `Connecting you to ${move[1]}`)
        return
      }
      console.log(`${name} issued server command: /${command}`)
      say(client, 'Unknown or incomplete command, see below for error')
    })
    client.on('end', () => {
      if (proxy) {
        if (backend) backend.end('left')
        console.log(`[connected player] ${name} (${address(client)}) has disconnected`)
      } else {
        console.log(`${name} lost connection: Disconnected`)
        console.log(`${name} left the game`)
      }
    })
  })
  process.stdin.resume()
  process.stdin.on('end', () => process.exit(0))
}

const [command, ...args] = process.argv.slice(2)
if (command === 'serve') serve(JSON.parse(args[0]))
else if (command === 'ping') ping(...args).catch((e) => { console.error(String(e)); process.exit(1) })
else if (command === 'join') join(...args)
else if (command === 'game') game(args[0], args[1], false)
else if (command === 'proxy') game(args[0], args[1], true)
else { console.error('usage: servers.js serve CONFIG | ping HOST PORT [VERSION] | join HOST PORT VERSION USERNAME'); process.exit(2) }
