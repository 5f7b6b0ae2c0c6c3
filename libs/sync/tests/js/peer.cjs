// Another sync client, written over the reference Automerge implementation:
// it signs in on the loopback test server, keeps entity documents of its
// own, pushes their changes as chunked operations and pulls, reassembles
// and applies the pages. Reads one JSON request per line on stdin and
// answers each with one JSON line on stdout, like the automerge oracle. It
// talks to 127.0.0.1 only.
'use strict'

const crypto = require('crypto')
const path = require('path')
const readline = require('readline')

// The pinned package of the automerge oracle's folder (or NODE_PATH's).
const oracle_folder = path.join(__dirname, '..', '..', '..', 'automerge', 'tests', 'js')
const A = require(require.resolve('@automerge/automerge', { paths: [oracle_folder] }))
const { compress } = require(path.join(oracle_folder, 'chunks.cjs'))

const CHUNK_BYTES = 24576
const ENGINE = 'tavrik-automerge-file'

const peer = { server: null, token: null, device: null, cursor: '0', sequence: 0 }
const docs = new Map() // entity -> document
const pushed = new Map() // entity -> heads already pushed
const parts = new Map() // change hash -> { entity, count, data: [] }

function local(server) {
  const url = new URL(server)
  if (url.hostname !== '127.0.0.1') throw new Error(`not the loopback server: ${server}`)
  return url.origin
}

async function call(method, path, body) {
  const headers = { 'Content-Type': 'application/json' }
  if (peer.token) headers.Authorization = `Bearer ${peer.token}`
  const reply = await fetch(`${peer.server}/${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await reply.text()
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${text}`)
  return JSON.parse(text)
}

function doc(entity) {
  const found = docs.get(entity)
  if (found === undefined) throw new Error(`no document ${entity}`)
  return found
}

function payloads(entity, bytes) {
  const data = Buffer.from(bytes)
  const change = crypto.createHash('sha256').update(data).digest('hex')
  const count = Math.max(1, Math.ceil(data.length / CHUNK_BYTES))
  const out = []
  for (let index = 0; index < count; index++) {
    out.push({
      v: 1,
      engine: ENGINE,
      entity,
      change,
      index,
      count,
      data: data.subarray(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES).toString('base64'),
    })
  }
  return out
}

// Takes one pulled operation; a change is applied once all its parts are in.
function receive(operation) {
  const p = operation.payload
  if (p.v !== 1 || p.engine !== ENGINE) throw new Error(`unknown payload ${JSON.stringify(p)}`)
  let entry = parts.get(p.change)
  if (!entry) {
    entry = { entity: p.entity, count: p.count, data: Array.from({ length: p.count }) }
    parts.set(p.change, entry)
  }
  entry.data[p.index] = Buffer.from(p.data, 'base64')
  if (entry.data.some((piece) => piece === undefined)) return
  parts.delete(p.change)
  const bytes = Buffer.concat(entry.data)
  if (crypto.createHash('sha256').update(bytes).digest('hex') !== p.change) throw new Error('checksum mismatch')
  const current = docs.get(entry.entity) || A.init()
  const [next] = A.applyChanges(current, [new Uint8Array(bytes)])
  docs.set(entry.entity, next)
  pushed.set(entry.entity, A.getHeads(next))
}

function describe(d) {
  const backend = A.getBackend(d)
  const values = {}
  for (const key of backend.keys('_root')) {
    const [type, value] = backend.getWithType('_root', key)
    if (type === 'str') values[key] = { kind: 'string', value }
    else if (type === 'text') values[key] = { kind: 'text', value: backend.text(value) }
    else values[key] = { kind: 'other' }
  }
  return values
}

const handlers = {
  async request_code({ server, email }) {
    peer.server = local(server)
    return await call('POST', 'auth/request-code', { email })
  },
  async sign_in({ challenge_id, code, device_name }) {
    const session = await call('POST', 'auth/verify-code', { challenge_id, code })
    peer.token = session.access_token
    const device = await call('POST', 'devices', { name: device_name })
    peer.device = device.id
    return { user_id: session.user.id, device_id: device.id }
  },
  // A document: string fields as scalars, "text" as a Text object.
  make({ entity, fields, text }) {
    const d = A.change(A.init(), (x) => {
      for (const [key, value] of Object.entries(fields)) x[key] = new A.ImmutableString(value)
      if (text !== undefined) x.text = text
    })
    docs.set(entity, d)
    return {}
  },
  edit({ entity, update, splice }) {
    const d = A.change(doc(entity), (x) => {
      if (update !== undefined) A.updateText(x, ['text'], update)
      if (splice !== undefined) A.splice(x, ['text'], splice.pos, splice.del, splice.text)
    })
    docs.set(entity, d)
    return {}
  },
  // Pushes every change not pushed yet, one batch, then pulls pages of at
  // most `limit` operations until the server has no more.
  async sync({ notebook_id, limit, compressed }) {
    const operations = []
    for (const [entity, d] of docs) {
      for (const change of A.getChangesSince(d, pushed.get(entity) || [])) {
        const bytes = compressed ? compress(change) : change
        for (const payload of payloads(entity, bytes)) {
          operations.push({ operation_id: crypto.randomUUID(), local_sequence: String(++peer.sequence), payload })
        }
      }
      pushed.set(entity, A.getHeads(d))
    }
    let pages = 0
    let batch = operations
    for (;;) {
      const reply = await call('POST', 'sync', {
        notebook_id,
        device_id: peer.device,
        cursor: peer.cursor,
        operations: batch,
        limit: limit || 200,
      })
      batch = []
      pages++
      for (const operation of reply.operations) receive(operation)
      peer.cursor = reply.cursor
      if (!reply.has_more) break
    }
    return { pushed: operations.length, pages }
  },
  // The documents by their "path" scalar.
  documents() {
    const out = {}
    for (const [entity, d] of docs) {
      const values = describe(d)
      const path = values.path && values.path.kind === 'string' ? values.path.value : entity
      out[path] = { entity, values }
    }
    return { documents: out }
  },
}

const lines = readline.createInterface({ input: process.stdin, terminal: false })
let queue = Promise.resolve()
lines.on('line', (line) => {
  queue = queue.then(async () => {
    let answer
    try {
      const request = JSON.parse(line)
      const handler = handlers[request.cmd]
      if (!handler) throw new Error(`unknown command ${request.cmd}`)
      answer = { ok: true, ...(await handler(request)) }
    } catch (error) {
      answer = { ok: false, error: String(error && error.message ? error.message : error) }
    }
    process.stdout.write(JSON.stringify(answer) + '\n')
  })
})
