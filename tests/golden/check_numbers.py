# Independent check of the probabilities in the golden logs, in double
# precision and without the program's integrator.  The absolute risk is
#   P = int_{a0}^{a0+n} RR*lam(x) * exp(-H(x)) dx,  H(x) = int_{a0}^{x} h,
# h linear between whole ages, h(a) = RR*lam(a) + mu(a), lam and mu the table
# rates joined linearly between interval midpoints (x 1e-5), the table
# extended beyond its last row by straight lines, rows after that 0.
# Composite Simpson (400 steps) on every piece between whole ages and nodes,
# where the integrand is smooth; the rule's error there is far below 1e-9.
import math, sys

def load(path):
    rows = []
    for line in open(path):
        if line.startswith("!"): continue
        v = [float(t) for t in line.replace(",", " ").split()[:5]]
        rows.append(v)
    s0, e0 = int(rows[0][0]), int(rows[0][1])
    w = e0 - s0 + 1
    mid = s0 + (w - 1) // 2
    r3 = [r[2] for r in rows]; r4 = [r[3] for r in rows]; r5 = [r[4] for r in rows]
    n = len(rows)
    A = mid + (n - 1) * w - w // 2
    extra = (105 - A) // w
    if extra > 0:
        for _ in range(extra + 1):
            r3.append(2 * r3[-1] - r3[-2]); r4.append(2 * r4[-1] - r4[-2]); r5.append(2 * r5[-1] - r5[-2])
    out = r5 + [0.0] * (200 - len(r5))
    cmp_ = [a - b for a, b in zip(r3, r4)] + [0.0] * (200 - len(r3))
    return s0, w, mid, out, cmp_

def rate(tab, x, w, mid):
    q = (x - mid) / w
    i = int(q) + 1                       # cut toward zero
    d = x - mid - (i - 1) * w
    lo, hi = tab[i - 1], tab[i]
    return (lo + d * (hi - lo) / w) * 1e-5

def prob(path, age, rr, years, prev=None):
    s0, w, mid, out, cmp_ = load(path)
    if prev is not None:
        f = prev / 100.0
        rr = rr / ((rr - 1) * f + 1)
    a0 = int(age); ny = int(years)
    h = {a: rr * rate(out, a, w, mid) + rate(cmp_, a, w, mid) for a in range(a0, 106)}
    cum = {a0: 0.0}
    for a in range(a0 + 1, 106): cum[a] = cum[a - 1] + 0.5 * (h[a - 1] + h[a])
    def H(x):
        j = int(x); t = x - j
        return cum[j] + h[j] * t + 0.5 * (h[j + 1] - h[j]) * t * t
    cuts = sorted(set([float(a) for a in range(a0, a0 + ny + 1)] +
                      [mid + k * w for k in range(200) if a0 < mid + k * w < a0 + ny]))
    total = 0.0
    for lo, hi in zip(cuts, cuts[1:]):
        m = 400; st = (hi - lo) / m
        f = [rr * rate(out, lo + k * st, w, mid) * math.exp(-H(lo + k * st)) for k in range(m + 1)]
        total += st / 3 * (f[0] + f[m] + 4 * sum(f[1:m:2]) + 2 * sum(f[2:m:2]))
    return total, int(age + years)

# The answers of a golden session as the dialogue takes them: the accepted
# patients (age, relative risk, years and, with the correction, prevalence).
def patients(lines, first_age):
    lines = iter(lines[1:])  # the data-file name
    correct = None
    for line in lines:
        c = line[:1].upper()
        if c in ("Y", "N"):
            correct = c == "Y"
            break
    def answer():
        line = next(lines)  # StopIteration: input ends, the dialogue closes
        if line.upper().rstrip(" ") in ("EXIT", "EX"):
            raise StopIteration
        entry = line.lstrip(" ").replace(",", " ").split(" ")[0]
        try:
            return float(entry)
        except ValueError:
            return None
    found = []
    try:
        while True:
            v = []
            for _ in range(3):
                a = answer()
                if a is None or a > 999.0: break
                v.append(a)
            if len(v) < 3: continue
            age, rr, years = v
            if age < first_age or age > 100.0 or age + years > 100.0: continue
            if correct:
                while True:
                    prev = answer()
                    if prev is None or 0.0 <= prev <= 100.0: break
                if prev is None: continue
                v.append(prev)
            found.append(v)
    except StopIteration:
        pass
    return found

# usage: check_numbers.py TABLE AGE,RR,YEARS[,PREVALENCE] ...
#   e.g. check_numbers.py examples/sample-rates.dat 45,10,20 50,10,20,25
# or:    check_numbers.py --golden TABLE SESSION.in SESSION.log
#   replays the session's answers and checks every result in its log: each
#   must lie within half a unit of the third decimal of the value computed
#   here (and a little more, for a value on a rounding boundary).
if sys.argv[1] == "--golden":
    table, answers, log = sys.argv[2:5]
    logged = [float(l.rsplit("=", 1)[1]) for l in open(log, newline="").read().split("\r\n")
              if l.startswith(" Probability that patient will suffer outcome by age")]
    expected = patients(open(answers).read().split("\n")[:-1], load(table)[0])
    bad = len(logged) != len(expected)
    if bad:
        print(f"{log}: {len(logged)} results, the answers give {len(expected)} patients")
    for v, got in zip(expected, logged):
        p, reached = prob(table, *v)
        ok = abs(p - got) <= 0.0005 + 1e-4
        bad = bad or not ok
        print(f"{','.join(f'{x:g}' for x in v):>20}: by age {reached:3d} = {p:.6f}, log {got:.3f}"
              f"{'' if ok else '  <- differs'}")
    sys.exit(1 if bad else 0)
table = sys.argv[1]
for patient in sys.argv[2:]:
    v = [float(t) for t in patient.split(",")]
    p, reached = prob(table, *v)
    print(f"{patient:>16}: by age {reached:3d} = {p:.6f}  -> {p:.3f}")
