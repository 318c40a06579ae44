"""voralex.dask on a real distributed cluster on this machine: a scheduler
and 4 worker processes on 127.0.0.1, a CSV of 1,000,000 rows read in several
partitions, computed and written; the rows are voralex-batch's."""
import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import voralex  # noqa: E402
import voralex.dask  # noqa: E402
from conftest import SAMPLE, run_batch  # noqa: E402

ROWS = 1_000_000


def write_patients(path, n, seed):
    """Numeric rows with few-digit decimals, as bench/batch_bench.sh writes
    them, with refused patients among them: ages below the table's first age
    or followed past 100, and an empty or out-of-range prevalence."""
    rng = np.random.default_rng(seed)
    age = rng.integers(15, 91, n)
    years = 1 + (rng.random(n) * (105 - age)).astype(np.int64)
    rr = np.char.mod("%.2f", 0.5 + rng.random(n) * 4.5)
    prevalence = np.where(rng.random(n) < 0.7, "", np.char.mod("%.1f", rng.uniform(-2, 102, n)))
    ids = np.arange(1, n + 1).astype(str)
    rows = np.char.add(np.char.add(np.char.add(ids, ","), age.astype(str)), ",")
    rows = np.char.add(np.char.add(np.char.add(rows, rr), ","), years.astype(str))
    rows = np.char.add(np.char.add(rows, ","), prevalence)
    with open(path, "w") as f:
        f.write("id,age,rr,years,prevalence\n")
        f.write("\n".join(rows.tolist()))
        f.write("\n")


# The scheduler's and the workers' HTTP servers listen on 127.0.0.1 alone: on
# every address (distributed's default for ":0") the port that the IPv4 socket
# got may already be taken on IPv6 by another process, and the start fails.
@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0", scheduler_port=0) as cluster, distributed.Client(cluster) as c:
        yield c


def read_texts(paths):
    return pd.concat([pd.read_csv(p, dtype=str, keep_default_na=False) for p in paths], ignore_index=True)


def single_bits(texts):
    values = np.array([float(t) if t else np.nan for t in texts], dtype=np.float64)
    return values.astype(np.float32).view(np.uint32)


def test_a_million_rows_through_four_workers_are_the_batch_rows(client, batch_program, tmp_path):
    patients = tmp_path / "patients.csv"
    write_patients(patients, ROWS, 2026)
    batch = pd.read_csv(tmp_path / "patients.csv", nrows=0)  # the header alone
    assert list(batch.columns) == ["id", "age", "rr", "years", "prevalence"]
    run_batch(batch_program, SAMPLE, patients, tmp_path / "batch.csv")

    # A table whose file is gone before the computation: the workers never read it.
    copy = tmp_path / "rates.dat"
    copy.write_bytes(SAMPLE.read_bytes())
    rates = voralex.read_rate_table(copy)
    copy.unlink()

    ddf = dd.read_csv(patients, blocksize=4_000_000)
    assert ddf.npartitions >= 4
    result = voralex.dask.absolute_risk(ddf, rates)
    assert list(result.columns) == ["id", "age", "rr", "years", "prevalence", "age_reached", "probability", "error"]
    assert [str(t) for t in result.dtypes[-3:]] == ["Int32", "float32", "object"]
    graph = dict(result.__dask_graph__())
    assert sum(isinstance(v, voralex.RateTable) for v in graph.values()) == 1  # one task holds the table
    written = result.to_csv(str(tmp_path / "out-*.csv"), index=False)
    assert len(written) == ddf.npartitions

    ours = read_texts(sorted(written, key=lambda p: int(p.rsplit("-", 1)[1].split(".")[0])))
    theirs = read_texts([tmp_path / "batch.csv"])
    assert len(ours) == len(theirs) == ROWS
    assert ours["id"].equals(theirs["id"])  # the order is kept
    assert ours["error"].equals(theirs["error"])
    assert ours["age_reached"].equals(theirs["age_reached"])
    assert np.array_equal(single_bits(ours["probability"]), single_bits(theirs["probability"]))
    refused = (theirs["error"] != "").sum()
    assert 10_000 < refused < ROWS // 2


def test_risk_curve_over_partitions_is_batch_curve(client, batch_program, tmp_path):
    patients = tmp_path / "patients.csv"
    write_patients(patients, 3000, 7)
    out = pd.DataFrame(run_batch(batch_program, SAMPLE, patients, tmp_path / "batch.csv", curve=True))
    ddf = dd.from_pandas(pd.read_csv(patients), npartitions=5)
    curve = voralex.dask.risk_curve(ddf, voralex.read_rate_table(SAMPLE)).compute()
    assert curve["id"].astype(str).tolist() == out["id"].tolist()
    assert curve["year"].astype("string").fillna("").tolist() == out["year"].tolist()
    assert curve["error"].fillna("").tolist() == out["error"].tolist()
    assert np.array_equal(curve["cumulative_probability"].to_numpy().view(np.uint32),
                          single_bits(out["cumulative_probability"]))


def test_the_header_is_refused_before_anything_runs():
    ddf = dd.from_pandas(pd.DataFrame({"age": [40], "rr": [2]}), npartitions=1)
    with pytest.raises(ValueError, match="data: the header lacks the column years"):
        voralex.dask.absolute_risk(ddf, voralex.read_rate_table(SAMPLE))
    with pytest.raises(TypeError, match="ddf must be a dask.dataframe.DataFrame"):
        voralex.dask.absolute_risk(pd.DataFrame(), voralex.read_rate_table(SAMPLE))
