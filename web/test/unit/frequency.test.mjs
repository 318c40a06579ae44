// The natural frequencies: counts rounded on the exact single-precision
// value, and the words said about them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  denominatorFor, peopleOf, countWords, frequencySentence, rangeWords, differenceWords, withCommas,
} from '../../js/frequency.js';

const identity = fileURLToPath(new URL('../../../tests/identity/', import.meta.url));

const floatOfBits = (bits) => {
  const v = new DataView(new ArrayBuffer(4));
  v.setUint32(0, bits);
  return v.getFloat32(0);
};
const bitsOf = (f) => {
  const v = new DataView(new ArrayBuffer(4));
  v.setFloat32(0, f);
  return v.getUint32(0);
};

// The count by integers alone: a non-negative float is m / 2^k exactly, and
// m N / 2^k rounded halves up is floor((2 m N + 2^k) / 2^(k+1)).
function exactCount(bits, denominator) {
  const exponent = (bits >>> 23) & 0xff;
  const fraction = BigInt(bits & 0x7fffff);
  const m = exponent === 0 ? fraction : fraction | (1n << 23n);
  const k = BigInt(150 - Math.max(exponent, 1));
  const n = BigInt(denominator);
  const scaled = k >= 0n ? (2n * m * n + (1n << k)) / (1n << (k + 1n)) : m * n << -k;
  return Number(scaled < n ? scaled : n);
}

// Every patient of the identity fixture: the probabilities the calculator gave.
function fixturePatients() {
  return readdirSync(identity).filter((f) => f.endsWith('.csv')).flatMap((f) =>
    readFileSync(identity + f, 'utf8').trim().split('\n').slice(1).map((line) => {
      const cells = line.split(',');
      return { where: `${f} ${cells[0]}`, text: cells[5], bits: parseInt(cells[6], 16) };
    }));
}

test('the count is the probability times 100 or 1,000, rounded halves up on its exact value', () => {
  const patients = fixturePatients();
  assert.ok(patients.length > 500, 'the identity fixture is read');
  for (const { where, text, bits } of patients) {
    // The page has the probability as the model's shortest text.
    const p = Number(text);
    assert.equal(bitsOf(p), bits, where);
    for (const n of [100, 1000]) assert.equal(peopleOf(p, n), exactCount(bits, n), `${where} of ${n}`);
  }
  // Exact halves, and the floats either side of them and of every count's
  // boundary; a pseudo-random sweep of [0, 1].
  const values = [0.125, 0.375, 0.625, 0.875, 0.0625, 0.0005, 0.005, 0.995, 0.9995, 1, 0, 2 ** -149];
  for (let c = 0; c <= 1000; c++) values.push(Math.fround((c + 0.5) / 1000), Math.fround((c + 0.5) / 100));
  let seed = 12345;
  for (let i = 0; i < 20000; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    values.push(floatOfBits(seed % 0x3f800001));
  }
  for (const v of values) {
    const bits = bitsOf(v);
    for (const d of [-1, 0, 1]) {
      const b = bits + d;
      if (b < 0 || b > 0x3f800000) continue;
      for (const n of [100, 1000]) assert.equal(peopleOf(floatOfBits(b), n), exactCount(b, n), `bits ${b.toString(16)}`);
    }
  }
  assert.equal(peopleOf(0.125, 100), 13);
  assert.equal(peopleOf(0.0625, 1000), 63);
  // Decided on the single-precision value, not on the decimal text.
  assert.equal(peopleOf(0.175, 100), 17, 'single 0.175 lies below the half');
  assert.equal(peopleOf(0.185, 100), 19, 'single 0.185 lies above the half');
  assert.equal(peopleOf(0.995, 100), 100, 'single 0.995 lies above the half');
  assert.equal(peopleOf(1.000041, 100), 100, 'never more than all of them');
});

test('one denominator: 1,000 when any risk is below 1 in 100', () => {
  assert.equal(denominatorFor([0.178]), 100);
  assert.equal(denominatorFor([0.0100001]), 100);
  assert.equal(denominatorFor([0.01]), 1000, 'single 0.01 lies below 1 in 100');
  assert.equal(denominatorFor([0.178, 0.0099]), 1000);
  assert.equal(denominatorFor([0]), 1000);
  for (const bad of [NaN, -0.1, Infinity]) assert.throws(() => denominatorFor([bad]), RangeError);
  assert.throws(() => peopleOf(NaN, 100), RangeError);
});

test('the words never say 0 in N or N in N', () => {
  const cases = [
    [18, 100, 'about 18 in 100'], [1, 100, 'about 1 in 100'], [99, 100, 'about 99 in 100'],
    [100, 100, 'more than 99 in 100'], [0, 1000, 'fewer than 1 in 1,000'], [1000, 1000, 'more than 999 in 1,000'],
    [7, 1000, 'about 7 in 1,000'],
  ];
  for (const [count, n, words] of cases) assert.equal(countWords(count, n), words);
  assert.equal(withCommas(1234567), '1,234,567');
  assert.equal(withCommas(100), '100');
});

test('the sentence states the reference class and the time frame', () => {
  const cases = [
    [{ probability: 0.17783396, denominator: 100, ageReached: 65, years: 20 },
      'About 18 in 100 people like this patient will have the outcome by age 65, in the next 20 years.'],
    [{ probability: 0.0021957199, denominator: 1000, ageReached: 50, years: 10 },
      'About 2 in 1,000 people like this patient will have the outcome by age 50, in the next 10 years.'],
    [{ probability: 0.0003, denominator: 1000, ageReached: 41, years: 1 },
      'Fewer than 1 in 1,000 people like this patient will have the outcome by age 41, in the next year.'],
    [{ probability: 0, denominator: 1000, ageReached: 40, years: 0 },
      'Fewer than 1 in 1,000 people like this patient will have the outcome by age 40.'],
    [{ probability: 1.000041, denominator: 100, ageReached: 100, years: 80 },
      'More than 99 in 100 people like this patient will have the outcome by age 100, in the next 80 years.'],
  ];
  for (const [input, sentence] of cases) assert.equal(frequencySentence(input), sentence);
});

test('the interval and the difference of two scenarios in words', () => {
  const ranges = [
    [0.13, 0.23, 100, 'between 13 and 23 in 100'],
    [0.23, 0.13, 100, 'between 13 and 23 in 100'],
    [0.131, 0.134, 100, 'about 13 in 100'],
    [0.0001, 0.004, 1000, 'up to 4 in 1,000'],
    [0.9, 0.9999, 1000, 'at least 900 in 1,000'],
    [0, 1, 1000, 'anywhere from fewer than 1 to more than 999 in 1,000'],
  ];
  for (const [lo, hi, n, words] of ranges) assert.equal(rangeWords(lo, hi, n), words, `${lo} to ${hi}`);
  assert.equal(differenceWords(18, 14, 100), '4 fewer in 100');
  assert.equal(differenceWords(3, 12, 1000), '9 more in 1,000');
  assert.equal(differenceWords(5, 5, 100), 'the same number in 100');
});
