// The launcher's files and its status ping against third-party implementations of the game's
// formats: prismarine-nbt reads the server list that a launch writes, and a minecraft-protocol
// server answers mcping. The launcher's side runs in the ferrowyn-interop helper (INTEROP_HELPER).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import nbt from 'prismarine-nbt'
import mc from 'minecraft-protocol'

const helper = process.env.INTEROP_HELPER
assert.ok(helper, 'INTEROP_HELPER names the helper executable')
const run = promisify(execFile)

// servers.dat as a launch leaves it in an empty game folder, parsed strictly as uncompressed
// big-endian NBT: the parser must consume every byte and find exactly one entry.
async function launcherServerList (name, host, port) {
  const dir = await mkdtemp(join(tmpdir(), 'ferrowyn-interop-'))
  try {
    await run(helper, ['servers-dat', dir, name, host, String(port)])
    const bytes = await readFile(join(dir, 'servers.dat'))
    const { data, metadata } = nbt.protos.big.parsePacketBuffer('nbt', bytes)
    assert.equal(metadata.size, bytes.length, 'the NBT document ends where the file ends')
    return { root: data, list: nbt.simplify(data) }
  } finally {
    await rm(dir, { recursive: true, force: true })
  }
}

test('prismarine-nbt reads the server list as one entry with the project name and address', async (t) => {
  const cases = [
    { name: 'Ferrowyn', host: 'play.ferrowyn.example', port: 25565 },
    // Multi-byte UTF-8 in the name and an IPv4 host with a non-standard port.
    { name: 'Ферровин — сервер ✦', host: '10.0.0.7', port: 25570 },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { root, list } = await launcherServerList(c.name, c.host, c.port)
      assert.equal(root.type, 'compound')
      assert.equal(root.name, '')
      assert.equal(root.value.servers.type, 'list')
      assert.equal(root.value.servers.value.type, 'compound')
      assert.deepEqual(list, { servers: [{ name: c.name, ip: `${c.host}:${c.port}` }] })
      const entry = root.value.servers.value.value[0]
      assert.deepEqual(Object.keys(entry), ['name', 'ip'])
      assert.equal(entry.name.type, 'string')
      assert.equal(entry.ip.type, 'string')
    })
  }
})

// A minecraft-protocol server on 127.0.0.1 at a port the system picks, answering every status
// request with `status` (version, players and their sample).
async function statusServer (status) {
  const server = mc.createServer({
    host: '127.0.0.1',
    port: 0,
    'online-mode': false,
    version: '1.21.1',
    beforePing: (response) => ({ ...response, ...status }),
  })
  await new Promise((resolve, reject) => {
    server.once('listening', resolve)
    server.once('error', reject)
  })
  return { server, port: server.socketServer.address().port }
}

async function launcherPing (port) {
  const { stdout } = await run(helper, ['ping', '127.0.0.1', String(port)])
  return JSON.parse(stdout)
}

test('mcping reads what a minecraft-protocol server answers', async (t) => {
  const cases = [
    {
      title: 'players with a sample',
      status: {
        version: { name: 'Ferrowyn 1.21.1', protocol: 767 },
        players: {
          online: 3,
          max: 120,
          sample: [
            { name: 'Steve', id: '8667ba71-b85a-4004-af54-457a9734eed7' },
            { name: 'Алиса', id: 'f84c6a79-0a4e-45e0-879b-cd49ebd4c4e2' },
            { name: 'a<b>&c', id: '00000000-0000-4000-8000-000000000003' },
          ],
        },
        description: { text: 'Ferrowyn' },
      },
      want: { online: true, players: 3, max: 120, version: 'Ferrowyn 1.21.1', names: ['Steve', 'Алиса', 'a<b>&c'] },
    },
    {
      title: 'an empty server without a sample',
      status: {
        version: { name: '1.21.1', protocol: 767 },
        players: { online: 0, max: 20 },
        description: 'plain text description',
      },
      want: { online: true, players: 0, max: 20, version: '1.21.1', names: [] },
    },
  ]
  for (const c of cases) {
    await t.test(c.title, async () => {
      const { server, port } = await statusServer(c.status)
      try {
        assert.deepEqual(await launcherPing(port), c.want)
        // The library's own client reads the same answer, so the server really sent it.
        const theirs = await mc.ping({ host: '127.0.0.1', port, version: '1.21.1' })
        assert.equal(theirs.version.name, c.want.version)
        assert.equal(theirs.players.online, c.want.players)
        assert.equal(theirs.players.max, c.want.max)
      } finally {
        server.close()
      }
    })
  }
})

test('mcping reports a closed minecraft-protocol server as offline', async () => {
  const { server, port } = await statusServer({})
  await new Promise((resolve) => server.socketServer.close(resolve))
  server.close()
  assert.deepEqual(await launcherPing(port), { online: false, players: 0, max: 0, version: '', names: null })
})
