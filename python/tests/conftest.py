"""Fixtures of the package's tests: the repository's tables and identity
fixtures, and the voralex-batch program that VORALEX_BATCH names (the test
command passes the one it built)."""
import csv
import os
import pathlib
import subprocess

import numpy as np
import pytest

import voralex

ROOT = pathlib.Path(__file__).resolve().parents[2]
IDENTITY = ROOT / "tests" / "identity"
FIXTURES = ROOT / "tests" / "fixtures"
SAMPLE = ROOT / "examples" / "sample-rates.dat"
IDENTITY_TABLES = ["sample-rates", "dialogue-flat", "five-year", "ten-year", "width-one"]


def table_path(name: str) -> pathlib.Path:
    return SAMPLE if name == "sample-rates" else FIXTURES / f"{name}.dat"


def identity_fixture(name: str) -> list[dict]:
    with open(IDENTITY / f"{name}.csv", newline="") as f:
        return list(csv.DictReader(f))


def bits(values) -> list[str]:
    """Single-precision values as 8 hex digits."""
    return [f"{b:08x}" for b in np.asarray(values, dtype=np.float32).view(np.uint32).tolist()]


def single(texts) -> np.ndarray:
    """Decimal texts read as voralex-batch reads them, rounded to single
    precision (exactly, for the shortest texts of single-precision values)."""
    return np.array([float(t) for t in texts], dtype=np.float64).astype(np.float32)


@pytest.fixture(scope="session")
def rates() -> voralex.RateTable:
    return voralex.read_rate_table(SAMPLE)


@pytest.fixture(scope="session")
def batch_program() -> pathlib.Path:
    program = os.environ.get("VORALEX_BATCH", "")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("VORALEX_BATCH names no voralex-batch program")
    return pathlib.Path(program)


def run_batch(program, table, patients_csv, output, curve=False) -> list[dict]:
    """voralex-batch on a CSV file; its output rows as dicts of texts."""
    args = [str(program), "--quiet", "-o", str(output)] + (["--curve"] if curve else []) + [str(table),
                                                                                           str(patients_csv)]
    status = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    assert status in (0, 3)  # 3: some rows rejected
    with open(output, newline="") as f:
        return list(csv.DictReader(f))
