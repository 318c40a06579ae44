'use strict';
// What the page and its workers share, loaded as a plain script by both (a
// worker cannot import the model's loader as a module): the kinds of message
// between them, the model's start on a module compiled once, and the one
// helper that moves bytes in and out of the model's memory.
//
// Page to worker (each with `module`, the compiled model):
//   warm  {}                                              start the model, for a job to come
//   cut   {file, parts}                                   where the file may be cut
//   run   {table, file, mode, part, parts | pieces}     compute a part: part k
//                                                         of `parts` found by the worker, or the pieces given
//   plot  {table, file, wanted}                           the curves asked for
// Worker to page:
//   cutting {done}  cuts {headerEnd, headerLines, cuts}
//   opened {ok, header, begin, end | message}  chunk {blob, rows, rejected, lines, unordered, read}
//   done {lines, whole}
//   plotting {done, size}  plotted {ok, curves, rejected | message}
//   failed {reason: 'memory' | 'unreadable' | 'other', message}
self.voralexProtocol = (() => {
  const kinds = (names) => Object.freeze(Object.fromEntries(names.map((n) => [n, n])));
  const Job = kinds(['warm', 'cut', 'run', 'plot']);
  const Reply = kinds(['cutting', 'cuts', 'opened', 'chunk', 'done', 'plotting', 'plotted', 'failed']);
  const utf8 = new TextDecoder('utf-8');
  const encoder = new TextEncoder();

  // The model on the module compiled by the page.
  function instantiate(compiled) {
    return new Promise((resolve, reject) => {
      createVoralex({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), reject);
          return {};
        },
      }).then(resolve, reject);
    });
  }

  // The model's memory: bytes (or texts, as UTF-8) copied in for a call and
  // freed after it, and the call's answer read out.
  const memory = {
    // Copies `bytes` in; the pointer, for vx_free.  Memory refused is a RangeError.
    put(m, bytes) {
      const p = m._vx_alloc(bytes.length);
      if (p === 0) throw new RangeError(`no memory for ${bytes.length} bytes`);
      m.HEAPU8.set(bytes, p);
      return p;
    },
    // Calls fn with a (pointer, length) pair for each of `items` (byte arrays
    // or texts), and frees them.
    with(m, items, fn) {
      const arrays = items.map((a) => (typeof a === 'string' ? encoder.encode(a) : a));
      const held = [];
      try {
        for (const a of arrays) held.push([memory.put(m, a), a.length]);
        return fn(...held.flat());
      } finally {
        held.forEach(([p]) => m._vx_free(p));
      }
    },
    // A copy of the last call's answer.
    bytes(m) {
      return m.HEAPU8.slice(m._vx_out(), m._vx_out() + m._vx_out_size());
    },
    text(m) {
      return utf8.decode(m.HEAPU8.subarray(m._vx_out(), m._vx_out() + m._vx_out_size()));
    },
    json(m) {
      return JSON.parse(memory.text(m));
    },
  };

  return Object.freeze({ Job, Reply, instantiate, memory });
})();
