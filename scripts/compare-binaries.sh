#!/usr/bin/env bash
# Runs the same sessions through two builds of the calculator and compares
# what they leave behind, byte for byte: standard output, standard error,
# every file in the working folder (the log) and the exit status.
#
#   scripts/compare-binaries.sh OLD NEW [SESSIONS] [SEED]
#
# The sessions: the golden sessions (tests/golden/*.in on the sample table),
# then SESSIONS generated ones (default 3000): random answers, valid and
# invalid, with either prevalence answer, on the sample table and on every
# table in tests/fixtures, ended by EXIT, by the end of input or mid-patient.
# Every run is redirected; with VORALEX_COMPARE_CONSOLE=1 each session also
# runs on a pseudo-terminal.
#
# A difference is reported and makes the script fail, except the one listed
# as allowed: the exit status 2 of a run that the old build ended with
# "[Aborted]" and status 0.  Banner line 2 counts as the same when both name
# a README.md, wherever it lies (a build tree names its sources' README, an
# installed program its own).  Needs python3.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD NEW [SESSIONS] [SEED]" >&2
  exit 64
fi
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" "$@" <<'PY'
import concurrent.futures, os, pty, random, re, select, shutil, subprocess, sys, tempfile, termios, time

root, old, new = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
count = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
console = os.environ.get("VORALEX_COMPARE_CONSOLE") == "1"

def read(path):
    with open(path, "rb") as f:
        return f.read()

sample = read(os.path.join(root, "examples", "sample-rates.dat"))
fixtures = {n: read(os.path.join(root, "tests", "fixtures", n))
            for n in sorted(os.listdir(os.path.join(root, "tests", "fixtures")))}
faulty = sorted((n, t) for n, t in fixtures.items() if n.startswith("fault-"))
sound = sorted((n, t) for n, t in fixtures.items() if not n.startswith("fault-"))

def number(rng):
    kind = rng.random()
    if kind < 0.55:
        return str(rng.randint(0, 100))
    if kind < 0.75:
        return "%.*f" % (rng.randint(1, 4), rng.uniform(-5, 105))
    return rng.choice(["999", "999.5", "1000", "-1", "-100", "-999", "0", "0.0", "45,60", "45 years",
                       "", " ", "abc", "1e2", "1.5E1", "12345678901234567890123", ".5", "-0.5",
                       "EXIT", "exit", "Ex", " exit", "EXIT NOW", "e", "100", "99.9", "0.1",
                       "2.675", "1E38", "9" * 10, "1" * 30])

def session(rng):
    pick = rng.random()
    name, table = ("sample", sample) if pick < 0.5 else rng.choice(sound if pick < 0.85 else faulty)
    lines = [rng.choice(["", "", "", "infile", "INFILE", " infile "])]
    for _ in range(rng.choice([0, 0, 1, 2])):
        lines.append(rng.choice(["h", "x", "", " y", "EXIT", "help"]))
    lines.append(rng.choice(["y", "n", "Y", "N", "yes", "No"]))
    for _ in range(rng.randint(0, 12)):
        age = str(rng.randint(20, 95)) if rng.random() < 0.6 else number(rng)
        rr = "%.2f" % rng.uniform(0, 20) if rng.random() < 0.6 else number(rng)
        years = str(rng.randint(0, 30)) if rng.random() < 0.6 else number(rng)
        prev = str(rng.randint(0, 100)) if rng.random() < 0.7 else number(rng)
        lines += [age, rr, years, prev]
    end = rng.random()
    if end < 0.6:
        lines.append(rng.choice(["exit", "EX", "Exit"]))
    elif end < 0.8:
        lines = lines[:rng.randint(0, len(lines))]
    text = "".join(l + "\n" for l in lines)
    return name, table, text.encode()

def files_of(d):
    out = {}
    for dirpath, _, names in os.walk(d):
        for n in names:
            p = os.path.join(dirpath, n)
            if os.path.isfile(p):
                out[os.path.relpath(p, d)] = read(p)
    return out

def run_redirected(binary, table, text):
    d = tempfile.mkdtemp(prefix="voralex-compare-")
    try:
        with open(os.path.join(d, "INFILE"), "wb") as f:
            f.write(table)
        try:
            p = subprocess.run([binary], input=text, cwd=d, capture_output=True, timeout=30)
            status = p.returncode
            out, err = p.stdout, p.stderr
        except subprocess.TimeoutExpired:
            status, out, err = "timeout", b"", b""
        return {"status": status, "out": out, "err": err, "files": files_of(d)}
    finally:
        shutil.rmtree(d, ignore_errors=True)

def run_console(binary, table, text):
    d = tempfile.mkdtemp(prefix="voralex-compare-")
    try:
        with open(os.path.join(d, "INFILE"), "wb") as f:
            f.write(table)
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~(termios.ECHO | termios.ECHONL | termios.ECHOE | termios.ECHOK)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        p = subprocess.Popen([binary], cwd=d, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                             start_new_session=True)
        os.close(slave)
        pending = [l + b"\n" for l in text.split(b"\n")[:-1]] + [b"\x04"]
        out = b""
        deadline = time.time() + 30
        while time.time() < deadline:
            w = [master] if pending else []
            r, w, _ = select.select([master], w, [], 0.05)
            if r:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            if w and pending:
                os.write(master, pending.pop(0))
            if p.poll() is not None and not r:
                # The program has ended: what it wrote after the last read
                # is still in the terminal, read to its end.
                while select.select([master], [], [], 0.05)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    out += chunk
                break
        os.close(master)
        try:
            err = p.stderr.read()
            status = p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            status, err = "timeout", b""
        return {"status": status, "out": out, "err": err, "files": files_of(d)}
    finally:
        shutil.rmtree(d, ignore_errors=True)

def aborted(out):
    return out.endswith(b"[Aborted]\r\n") or out.endswith(b"[Aborted]\r\n\r\n")

# Banner line 2 with the path of the README it names left out.
banner_readme = re.compile(rb"(age-specific morbidity and mortality data\.  See )[^\r\n]*/README\.md(\r\n)")
def without_readme_path(out):
    return banner_readme.sub(rb"\1README.md\2", out, count=1)

def compare(label, table, text, runner):
    a = runner(old, table, text)
    b = runner(new, table, text)
    a["out"], b["out"] = without_readme_path(a["out"]), without_readme_path(b["out"])
    diffs = [k for k in ("out", "err", "files") if a[k] != b[k]]
    allowed = False
    if a["status"] != b["status"]:
        if a["status"] == 0 and b["status"] == 2 and aborted(a["out"]):
            allowed = True
        else:
            diffs.append("status %s -> %s" % (a["status"], b["status"]))
    results = a["out"].count(b"Probability that patient will suffer outcome")
    return label, diffs, allowed, a["status"] == "timeout" or b["status"] == "timeout", a["status"], results

jobs = []
golden = os.path.join(root, "tests", "golden")
for n in sorted(os.listdir(golden)):
    if n.endswith(".in"):
        jobs.append(("golden " + n, sample, read(os.path.join(golden, n))))
rng = random.Random(seed)
for i in range(count):
    name, table, text = session(rng)
    jobs.append(("session %d on %s" % (i, name), table, text))

failed = 0
allowed = 0
ran = 0
statuses = {}
patients = 0
def report(result):
    global ran, allowed, failed, patients
    label, diffs, ok_diff, timed_out, status, results = result
    ran += 1
    statuses[status] = statuses.get(status, 0) + 1
    patients += results
    allowed += ok_diff
    if diffs or timed_out:
        failed += 1
        print("DIFFERENT %s: %s%s" % (label, ", ".join(diffs), " (timed out)" if timed_out else ""))

# Redirected runs four at a time; then the terminal runs one at a time and
# alone, since a terminal session's output is read against the clock.
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    futures = [pool.submit(compare, label + " (redirected)", table, text, run_redirected)
               for label, table, text in jobs]
    for f in concurrent.futures.as_completed(futures):
        report(f.result())
if console:
    for label, table, text in jobs:
        report(compare(label + " (console)", table, text, run_console))
print("%d runs compared: %d different, %d with only the allowed exit status 2 of \"[Aborted]\""
      % (ran, failed, allowed))
print("old exit statuses: %s; results computed: %d"
      % (", ".join("%s: %d" % (k, v) for k, v in sorted(statuses.items(), key=str)), patients))
sys.exit(1 if failed else 0)
PY
