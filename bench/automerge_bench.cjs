// The reference implementation on the script of automerge_bench.cpp. Prints
// one JSON line of timings (milliseconds, best of the runs) and sizes.
// Usage: node automerge_bench.cjs <node_modules folder> <splices> <runs>
'use strict'

const path = require('path')
const A = require(path.join(process.argv[2], '@automerge/automerge'))
const splices = Number(process.argv[3] || 100000)
const runs = Number(process.argv[4] || 3)

// The same generator as the C++ side (Park and Miller's; exact in doubles).
function script(seed) {
  let state = seed
  return () => {
    state = (state * 48271) % 2147483647
    return state
  }
}

function edit() {
  const next = script(42)
  let length = 0
  let doc = A.change(A.init(), (x) => {
    x.text = ''
  })
  doc = A.change(doc, (x) => {
    for (let i = 0; i < splices; i++) {
      const r = next()
      if (length > 0 && r % 4 === 0) {
        A.splice(x, ['text'], r % length, 1)
        length--
      } else {
        A.splice(x, ['text'], length === 0 ? 0 : r % (length + 1), 0, String.fromCharCode(97 + (r % 26)))
        length++
      }
    }
  })
  return doc
}

function time(fn) {
  const start = process.hrtime.bigint()
  const result = fn()
  return [Number(process.hrtime.bigint() - start) / 1e6, result]
}

const best = { edit_ms: Infinity, save_ms: Infinity, load_ms: Infinity, apply_ms: Infinity }
let saved
let text
for (let run = 0; run < runs; run++) {
  const [editMs, doc] = time(edit)
  const [saveMs, bytes] = time(() => A.save(doc))
  const [loadMs, loaded] = time(() => A.load(bytes))
  const changes = A.getAllChanges(doc)
  const [applyMs, applied] = time(() => A.applyChanges(A.init(), changes)[0])
  best.edit_ms = Math.min(best.edit_ms, editMs)
  best.save_ms = Math.min(best.save_ms, saveMs)
  best.load_ms = Math.min(best.load_ms, loadMs)
  best.apply_ms = Math.min(best.apply_ms, applyMs)
  saved = bytes.length
  text = loaded.text.length + 0 * applied.text.length
  A.free(doc)
  A.free(loaded)
  A.free(applied)
}
process.stdout.write(JSON.stringify({ ...best, saved_bytes: saved, text_length: text }) + '\n')
