"""Ctrl-C during a large call, in a child interpreter: the call raises
KeyboardInterrupt before it would have ended, with every worker joined, and
the next call works.

The child holds its call through the module's seam: after a few chunks the
calling thread says that the call has started, and the chunks left are
waited through instead of computed, so the call lasts until a signal stops
it (or, were the signals never asked about, for minutes, and then ends
without one); the test then sends SIGINT.  Nothing here is timed."""
import signal
import subprocess
import sys

from conftest import SAMPLE

CHILD = r"""
import functools, os, sys
import numpy as np
import pandas  # its import starts threads of its own (numexpr): counted before
import voralex
from voralex import _voralex

rates = voralex.read_rate_table(sys.argv[1])
n = 10_000_000
# Patients that never repeat, so that no curve is shared and every chunk computes.
age = np.resize(np.array([20.0, 30.0, 40.0]), n)
rr = 1 + np.arange(n) / n
threads = lambda: len(os.listdir("/proc/self/task"))
before = threads()

# Said by a builtin, so that no Python code of the child runs inside the call
# and no signal handler can run there but through the call's own checks.
started = functools.partial(os.write, 1, b"started\n")

for call in (voralex.absolute_risk, voralex.risk_curve):
    _voralex._hold_next_call(after=8, on_hold=started)
    try:
        call(rates, age, rr, 50, threads=4)
        print("ended")
    except KeyboardInterrupt:
        # The call stopped before its end, rather than Python raising once it had returned.
        inside = _voralex._last_call_stopped()
        print("interrupted", inside, threads() == before, flush=True)
r = voralex.absolute_risk(rates, [40, 95], 2, 10, threads=4)
print("next", r.probability[0].view(np.uint32).item() == 0x3b927121, r.error[1])
"""


def test_keyboard_interrupt_stops_a_call_on_ten_million_patients():
    with subprocess.Popen([sys.executable, "-P", "-c", CHILD, str(SAMPLE)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as child:
        lines = []
        for _ in range(2):
            assert child.stdout.readline() == "started\n"
            child.send_signal(signal.SIGINT)
            lines.append(child.stdout.readline())
        # Read through the same buffered pipe (communicate() would read past it).
        out, err = child.stdout.read(), child.stderr.read()
    assert child.returncode == 0, err
    assert lines == ["interrupted True True\n"] * 2
    assert out == "next True age plus years is above 100\n", (out, err)
