// The reference Automerge implementation as a test oracle. Reads one JSON
// request per line on stdin and answers each with one JSON line on stdout;
// binary data travels as standard base64. With ORACLE_LOG set, every
// request is also appended to that file, to replay a failing run.
'use strict'

const A = require('@automerge/automerge')
const readline = require('readline')
const { compress } = require('./chunks.cjs')

const docs = new Map()
const b64 = (bytes) => Buffer.from(bytes).toString('base64')
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'))

function doc(name) {
  const found = docs.get(name)
  if (found === undefined) throw new Error(`no document ${name}`)
  return found
}

// UTF-16 length of `count` code points of `text` from code point `from`.
function utf16Span(text, from, count) {
  const points = Array.from(text)
  if (from + count > points.length) throw new Error('splice outside the text')
  const before = points.slice(0, from).join('').length
  const length = points.slice(from, from + count).join('').length
  return [before, length]
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b))
}

// Read through the document's backend: the proxy of the JS document can
// answer from a stale cache after some sequences of applied changes.
function state(d) {
  const backend = A.getBackend(d)
  const keys = backend.keys('_root').slice().sort(byteOrder)
  const values = {}
  for (const key of keys) {
    const [type, value] = backend.getWithType('_root', key)
    if (type === 'str') values[key] = { kind: 'string', value }
    else if (type === 'text') values[key] = { kind: 'text', value: backend.text(value) }
    else values[key] = { kind: 'other' }
  }
  return { keys, values, heads: A.getHeads(d).slice().sort() }
}

function applyEdit(x, op) {
  switch (op.op) {
    case 'put':
      x[op.key] = new A.ImmutableString(op.value)
      break
    case 'del':
      delete x[op.key]
      break
    case 'text':
      x[op.key] = op.value
      break
    case 'update':
      A.updateText(x, [op.key], op.value)
      break
    case 'splice': {
      const [at, length] = utf16Span(x[op.key], op.pos, op.del)
      A.splice(x, [op.key], at, length, op.text)
      break
    }
    // Values outside the sync client's model, which it must carry along.
    case 'number':
      x[op.key] = op.value
      break
    case 'map':
      x[op.key] = { inner: 'value', list: [1, 'two', { deep: true }] }
      break
    case 'counter':
      x[op.key] = new A.Counter(op.value)
      break
    case 'increment':
      x[op.key].increment(op.value)
      break
    case 'mark':
      A.mark(x, [op.key], { start: op.start, end: op.end, expand: op.expand || 'both' }, op.name, true)
      break
    case 'unmark':
      A.unmark(x, [op.key], { start: op.start, end: op.end, expand: 'none' }, op.name)
      break
    case 'list':
      x[op.key] = op.value
      break
    case 'list_insert':
      A.insertAt(x[op.key], op.pos, ...op.values)
      break
    case 'list_delete':
      A.deleteAt(x[op.key], op.pos)
      break
    default:
      throw new Error(`unknown edit ${op.op}`)
  }
}

const handlers = {
  new({ doc: name, actor }) {
    docs.set(name, actor ? A.init({ actor }) : A.init())
    return {}
  },
  drop({ doc: name }) {
    docs.delete(name)
    return {}
  },
  load({ doc: name, data }) {
    docs.set(name, A.load(unb64(data)))
    return state(docs.get(name))
  },
  load_incremental({ doc: name, data }) {
    docs.set(name, A.loadIncremental(A.init(), unb64(data)))
    return state(docs.get(name))
  },
  save({ doc: name }) {
    return { data: b64(A.save(doc(name))) }
  },
  save_incremental({ doc: name }) {
    return { data: b64(A.saveIncremental(doc(name))) }
  },
  // A change from its JSON form by the reference's own encoder.
  encode({ change }) {
    return { data: b64(A.encodeChange(change)) }
  },
  // A note typed one keystroke per change, with now and then a backspace.
  keystrokes({ doc: name, count }) {
    const words = 'the quick brown fox jumps over a lazy dog while notes pile up in the notebook'.split(' ')
    let d = A.change(doc(name), { time: 1700000000 }, (x) => {
      x.text = ''
    })
    let length = 0
    let word = 0
    let letter = 0
    for (let i = 0; i < count; i++) {
      d = A.change(d, { time: 1700000000 + Math.floor(i / 5) }, (x) => {
        if (i % 10 === 9 && length > 0) {
          A.splice(x, ['text'], length - 1, 1)
          length--
          return
        }
        const typed = words[word % words.length] + ' '
        A.splice(x, ['text'], length, 0, typed[letter])
        length++
        if (++letter === typed.length) {
          letter = 0
          word++
        }
      })
    }
    docs.set(name, d)
    return {}
  },
  hashes({ doc: name }) {
    return { hashes: A.getAllChanges(doc(name)).map((c) => A.decodeChange(c).hash) }
  },
  apply({ doc: name, changes }) {
    const [next] = A.applyChanges(doc(name), changes.map(unb64))
    docs.set(name, next)
    return {}
  },
  edit({ doc: name, ops, time, message }) {
    const before = A.getHeads(doc(name))
    const options = time === undefined ? {} : { time }
    if (message !== undefined) options.message = message
    const next = A.change(doc(name), options, (x) => ops.forEach((op) => applyEdit(x, op)))
    docs.set(name, next)
    const changes = A.getChangesSince(next, before)
    return { changes: changes.map(b64) }
  },
  state({ doc: name }) {
    return state(doc(name))
  },
  changes({ doc: name, since }) {
    return { changes: A.getChangesSince(doc(name), since || []).map(b64) }
  },
  missing({ doc: name }) {
    return { missing: A.getMissingDeps(doc(name), []).slice().sort() }
  },
  // Applies changes to a fresh document, saves it and loads the save: the
  // changes as the reference re-encodes them from its own store.
  reencode({ changes }) {
    const [applied] = A.applyChanges(A.init(), changes.map(unb64))
    const loaded = A.load(A.save(applied))
    return {
      changes: A.getAllChanges(loaded).map(b64),
      heads: A.getHeads(loaded).slice().sort(),
      state: state(loaded),
    }
  },
  compress({ change }) {
    return { data: b64(compress(unb64(change))) }
  },
  decode({ change }) {
    return { change: A.decodeChange(unb64(change)) }
  },
}

const lines = readline.createInterface({ input: process.stdin, terminal: false })
lines.on('line', (line) => {
  if (process.env.ORACLE_LOG) require('fs').appendFileSync(process.env.ORACLE_LOG, line + '\n')
  let answer
  try {
    const request = JSON.parse(line)
    const handler = handlers[request.cmd]
    if (!handler) throw new Error(`unknown command ${request.cmd}`)
    answer = { ok: true, ...handler(request) }
  } catch (error) {
    answer = { ok: false, error: String(error && error.message ? error.message : error) }
  }
  process.stdout.write(JSON.stringify(answer) + '\n')
})
