// The page's own SHA-256 against sha256sum, across the padding's edges.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { sha256, sha256Hex } from '../../js/sha256.js';

const sample = fileURLToPath(new URL('../../../examples/sample-rates.dat', import.meta.url));
const sha256sum = (bytes) => execFileSync('sha256sum', { input: bytes }).toString().split(' ')[0];
const hex = (d) => Buffer.from(d).toString('hex');

function inputs() {
  let seed = 7;
  const noise = (n) => Uint8Array.from({ length: n }, () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed >>> 24;
  });
  const cases = [['the sample table', new Uint8Array(readFileSync(sample))], ['nothing', new Uint8Array()],
    ['abc', new TextEncoder().encode('abc')], ['a megabyte and one', noise(1 << 20 | 1)]];
  // Lengths at which the padding's one bit and length fall in one block or two.
  for (const n of [1, 55, 56, 57, 63, 64, 65, 119, 120, 128]) cases.push([`${n} bytes`, noise(n)]);
  return cases;
}

test('the SHA-256 of the page is the one of sha256sum', () => {
  for (const [name, bytes] of inputs()) assert.equal(hex(sha256(bytes)), sha256sum(bytes), name);
});

test('the browser\'s digest where it is offered, the page\'s own where it is not', async () => {
  const bytes = new Uint8Array(readFileSync(sample));
  const expected = sha256sum(bytes);
  assert.equal(await sha256Hex(bytes), expected);
  assert.equal(await sha256Hex(bytes, null), expected, "without crypto.subtle");
  let called = 0;
  const failing = { digest: () => { called += 1; throw new Error('no digest here'); } };
  assert.equal(await sha256Hex(bytes, failing), expected, 'the page\'s own when the browser\'s fails');
  const rejecting = { digest: () => { called += 1; return Promise.reject(new Error('no digest here')); } };
  assert.equal(await sha256Hex(bytes, rejecting), expected);
  assert.equal(called, 2, 'the browser\'s digest is asked first');
});
