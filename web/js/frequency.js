// Risks said as natural frequencies: "about 18 in 100 people like this
// patient", counted from the model's single-precision probability.

/// The people counted in: 100, or 1,000 when a risk is below 1 in 100.
export const HUNDRED = 100;
export const THOUSAND = 1000;

const single = (p) => {
  const f = Math.fround(p);
  if (!Number.isFinite(f) || f < 0) throw new RangeError(`not a probability: ${p}`);
  return f;
};

/// The one denominator for risks shown together: 1,000 if any of them is
/// below 1 in 100, else 100.  (A single-precision value times 100 is exact
/// in double precision, so the comparison is exact.)
export function denominatorFor(probabilities) {
  return probabilities.some((p) => single(p) * HUNDRED < 1) ? THOUSAND : HUNDRED;
}

/// The people of `denominator` who have the outcome: the single-precision
/// probability times the denominator, to the nearest whole number, halves up,
/// at most the denominator.  The product is exact (24 bits times at most 10),
/// and Math.round takes halves up, so the rounding is decided on the exact
/// value.
export function peopleOf(probability, denominator) {
  return Math.min(Math.round(single(probability) * denominator), denominator);
}

/// "1,000": whole numbers with a comma between thousands, whatever the
/// browser's language.
export function withCommas(n) {
  return String(n).replace(/\B(?=(\d{3})+$)/g, ',');
}

// A count said without "0 in N" or "N in N".
function amount(count, denominator) {
  if (count <= 0) return 'fewer than 1';
  if (count >= denominator) return `more than ${withCommas(denominator - 1)}`;
  return `about ${count}`;
}

/// "about 18 in 100", "fewer than 1 in 1,000", "more than 999 in 1,000".
export function countWords(count, denominator) {
  return `${amount(count, denominator)} in ${withCommas(denominator)}`;
}

/// "In the next 20 years", "in the next year", or nothing for no whole year.
function timeFrame(years) {
  if (years < 1) return '';
  return years === 1 ? ', in the next year' : `, in the next ${withCommas(years)} years`;
}

/// The sentence beside the result line: "About 18 in 100 people like this
/// patient will have the outcome by age 65, in the next 20 years."
/// `years` is the whole number of years the risk covers.
export function frequencySentence({ probability, denominator, ageReached, years }) {
  const words = countWords(peopleOf(probability, denominator), denominator);
  return `${words[0].toUpperCase()}${words.slice(1)} people like this patient will have the outcome ` +
    `by age ${ageReached}${timeFrame(years)}.`;
}

/// The relative risk's interval in words: "between 13 and 23 in 100".
export function rangeWords(lower, upper, denominator) {
  const [lo, hi] = [peopleOf(lower, denominator), peopleOf(upper, denominator)].sort((a, b) => a - b);
  const n = withCommas(denominator);
  if (lo === hi) return countWords(lo, denominator);
  if (lo === 0 && hi === denominator) return `anywhere from fewer than 1 to more than ${withCommas(denominator - 1)} in ${n}`;
  if (lo === 0) return `up to ${hi} in ${n}`;
  if (hi === denominator) return `at least ${lo} in ${n}`;
  return `between ${lo} and ${hi} in ${n}`;
}

/// The difference of two scenarios as the difference of the counts shown:
/// "4 fewer in 100" when `to` has fewer people than `from`.
export function differenceWords(fromCount, toCount, denominator) {
  const d = toCount - fromCount;
  const n = withCommas(denominator);
  if (d === 0) return `the same number in ${n}`;
  return `${withCommas(Math.abs(d))} ${d < 0 ? 'fewer' : 'more'} in ${n}`;
}
