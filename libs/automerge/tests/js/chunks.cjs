// Chunk rewriting shared by the oracle and the sync peer.
'use strict'

const zlib = require('zlib')

// A change chunk recompressed as a type 2 chunk: same checksum, DEFLATE body.
function compress(bytes) {
  let at = 9
  while (bytes[at] & 0x80) at++
  at++
  const deflated = zlib.deflateRawSync(Buffer.from(bytes.slice(at)))
  const length = []
  let n = deflated.length
  do {
    let byte = n & 0x7f
    n = Math.floor(n / 128)
    if (n) byte |= 0x80
    length.push(byte)
  } while (n)
  return Buffer.concat([Buffer.from(bytes.slice(0, 8)), Buffer.from([2]), Buffer.from(length), deflated])
}

module.exports = { compress }
