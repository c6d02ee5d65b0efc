// A game server's status answer from minecraft-protocol's createServer on 127.0.0.1, at a port
// the system picks, which it prints as its first line. Runs until standard input closes.
import mc from 'minecraft-protocol'
import { status } from './status.mjs'

const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  version: '1.21.1',
  hideErrors: true,
  beforePing: (response) => ({ ...response, ...status }),
})
server.once('listening', () => process.stdout.write(`${server.socketServer.address().port}\n`))
process.stdin.on('end', () => {
  server.close()
  process.exit(0)
})
process.stdin.resume()
