// The reference implementation on the scripts of automerge_bench.cpp. Prints
// one JSON line of timings (milliseconds; saves and loads best of the runs)
// and sizes, for the history of one change ("one_") and of one change per
// splice ("many_"), and for a one-character edit of a 1 MB text ("large_").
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

function edit(perSplice) {
  const next = script(42)
  let length = 0
  let doc = A.change(A.init(), (x) => {
    x.text = ''
  })
  const step = (x) => {
    const r = next()
    if (length > 0 && r % 4 === 0) {
      A.splice(x, ['text'], r % length, 1)
      length--
    } else {
      A.splice(x, ['text'], length === 0 ? 0 : r % (length + 1), 0, String.fromCharCode(97 + (r % 26)))
      length++
    }
  }
  if (perSplice) {
    for (let i = 0; i < splices; i++) doc = A.change(doc, { time: 1700000000 }, step)
  } else {
    doc = A.change(doc, { time: 1700000000 }, (x) => {
      for (let i = 0; i < splices; i++) step(x)
    })
  }
  return doc
}

function time(fn) {
  const start = process.hrtime.bigint()
  const result = fn()
  return [Number(process.hrtime.bigint() - start) / 1e6, result]
}

const out = {}
for (const [prefix, perSplice] of [
  ['one', false],
  ['many', true],
]) {
  const [editMs, doc] = time(() => edit(perSplice))
  out[`${prefix}_edit_ms`] = editMs
  let save = Infinity
  let load = Infinity
  let bytes
  for (let run = 0; run < runs; run++) {
    const [saveMs, saved] = time(() => A.save(doc))
    const [loadMs, loaded] = time(() => A.load(saved))
    save = Math.min(save, saveMs)
    load = Math.min(load, loadMs)
    bytes = saved
    A.free(loaded)
  }
  out[`${prefix}_save_ms`] = save
  out[`${prefix}_load_ms`] = load
  out[`${prefix}_saved_bytes`] = bytes.length
  if (!perSplice) {
    const changes = A.getAllChanges(doc)
    const [applyMs, applied] = time(() => A.applyChanges(A.init(), changes)[0])
    out[`${prefix}_apply_ms`] = applyMs
    A.free(applied)
  }
  A.free(doc)
}
{
  const line = 'Some words of the note, a list item or two, and a [link](other.md). 1\n'
  let text = ''
  while (text.length < 1000000) text += line
  text = text.slice(0, 1000000)
  let doc = A.change(A.init(), (x) => {
    x.text = ''
  })
  doc = A.change(doc, (x) => A.updateText(x, ['text'], text))
  const saved = A.save(doc)
  A.free(doc)
  let load = Infinity
  let update = Infinity
  let save = Infinity
  for (let run = 0; run < runs; run++) {
    const [loadMs, loaded] = time(() => A.load(saved))
    const edited = text.slice(0, 500000) + String.fromCharCode(97 + ((run + 1) % 26)) + text.slice(500001)
    const [updateMs, updated] = time(() => A.change(loaded, (x) => A.updateText(x, ['text'], edited)))
    const [saveMs] = time(() => A.save(updated))
    load = Math.min(load, loadMs)
    update = Math.min(update, updateMs)
    save = Math.min(save, saveMs)
    A.free(updated)
  }
  out.large_load_ms = load
  out.large_update_ms = update
  out.large_save_ms = save
}
process.stdout.write(JSON.stringify(out) + '\n')
