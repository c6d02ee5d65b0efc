// minecraft-protocol's own client: `ping()` against 127.0.0.1:PORT, RUNS times after a few warm-up
// calls. Prints one JSON line: each round trip in milliseconds and what the last answer held.
//   node client.mjs PORT RUNS
import mc from 'minecraft-protocol'
import { performance } from 'node:perf_hooks'
import { essentials } from './status.mjs'

const port = Number(process.argv[2])
const runs = Number(process.argv[3] ?? 200)
const options = () => ({ host: '127.0.0.1', port, version: '1.21.1' })

for (let i = 0; i < 5; i++) await mc.ping(options())
const times = []
let last
for (let i = 0; i < runs; i++) {
  const t0 = performance.now()
  last = await mc.ping(options())
  times.push(performance.now() - t0)
}
process.stdout.write(JSON.stringify({ times, answer: essentials(last) }) + '\n', () => process.exit(0))
