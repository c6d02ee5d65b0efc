// The fixed status that the benchmark's server answers with, and the part of a status answer
// that both clients must read alike.
export const status = {
  version: { name: 'Ferrowyn 1.21.1', protocol: 767 },
  players: {
    online: 42,
    max: 500,
    sample: [
      { name: 'Steve', id: '8667ba71-b85a-4004-af54-457a9734eed7' },
      { name: 'Алиса', id: 'f84c6a79-0a4e-45e0-879b-cd49ebd4c4e2' },
      { name: 'Notch', id: '069a79f4-44e9-4726-a5be-fca90e38aaf5' },
      { name: 'jeb_', id: '853c80ef-3c37-49fd-aa49-938b674adae6' },
    ],
  },
  description: { text: 'Ferrowyn benchmark server' },
}

export function essentials (answer) {
  return {
    version: answer.version.name,
    players: answer.players.online,
    max: answer.players.max,
    names: (answer.players.sample ?? []).map((p) => p.name),
  }
}
