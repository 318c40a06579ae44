"""The Python package's timings (bench/python_bench.sh runs it; see bench/README.md).

    python_bench.py numpy TABLE PATIENTS.csv RUNS CPUS SINGLE
    python_bench.py dask TABLE PATIENTS.csv WORKERS OUTDIR

numpy: absolute_risk on the patients read beforehand, from numpy at CPUS
threads and through data= at CPUS threads, then one thread on the first
SINGLE patients; best wall time of RUNS, each on a table read afresh (the
reading's microseconds included).  Prints one line each, and the
probabilities' checksum.
dask: a LocalCluster of WORKERS processes of one thread on 127.0.0.1, the
CSV read in 4 partitions a worker, computed and written to OUTDIR; the time of
each step apart, and the peak resident memory of each worker.
"""
import os
import resource
import sys
import time

import numpy as np
import pandas as pd

import voralex


def best(runs, f):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def numpy_bench(table_path, csv_path, runs, cpus, single):
    # A table read afresh for every run: its cache of shared curves starts
    # empty, as R's cache of a call does (a table's later calls would find
    # the curves of its earlier ones).
    def table():
        return voralex.read_rate_table(table_path)

    frame = pd.read_csv(csv_path)
    n = len(frame)
    age, rr, years = (frame[c].to_numpy(np.float64) for c in ("age", "rr", "years"))
    result = {}
    all_s = best(runs, lambda: result.update(r=voralex.absolute_risk(table(), age, rr, years, threads=cpus)))
    data_s = best(runs, lambda: voralex.absolute_risk(table(), data=frame, threads=cpus))
    one = slice(0, single)
    one_s = best(runs, lambda: voralex.absolute_risk(table(), age[one], rr[one], years[one], threads=1))
    r = result["r"]
    assert all(e is None for e in r.error)
    print(f"python numpy, {cpus:2d} threads  wall {all_s:7.3f} s  {all_s * 1e6 / n:6.3f} us/patient")
    print(f"python data=, {cpus:2d} threads  wall {data_s:7.3f} s  {data_s / all_s:.2f} x the numpy form")
    print(f"python numpy, 1 thread    {single} patients: {one_s * 1e9 / single:.1f} ns a patient")
    print(f"checksum {float(np.sum(r.probability, dtype=np.float64)):.9g}")


def dask_bench(table_path, csv_path, workers, outdir):
    import dask.dataframe as dd
    import distributed

    import voralex.dask

    table = voralex.read_rate_table(table_path)
    t0 = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=workers, processes=True, threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0", scheduler_port=0)
    client = distributed.Client(cluster)
    t1 = time.perf_counter()
    # Four partitions a worker, so that every worker has work to the end.
    ddf = dd.read_csv(csv_path, blocksize=os.path.getsize(csv_path) // (4 * workers) + 1).persist()
    distributed.wait(ddf)
    t2 = time.perf_counter()
    result = voralex.dask.absolute_risk(ddf, table).persist()
    distributed.wait(result)
    t3 = time.perf_counter()
    result.to_csv(f"{outdir}/out-*.csv", index=False)
    t4 = time.perf_counter()
    rows = int(result.shape[0].compute())
    peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    client.close()
    cluster.close()
    print(f"dask, {workers} workers: {rows} rows, {ddf.npartitions} partitions")
    print(f"  start-up  {t1 - t0:7.3f} s")
    print(f"  reading   {t2 - t1:7.3f} s")
    print(f"  computing {t3 - t2:7.3f} s  {(t3 - t2) * 1e6 / rows:6.3f} us/row")
    print(f"  writing   {t4 - t3:7.3f} s")
    print("  peak memory of the workers: " + ", ".join(f"{kb / 1024:.0f} MiB" for kb in peaks.values()))
    print(f"computing {t3 - t2:.6f}")


if __name__ == "__main__":
    if sys.argv[1] == "numpy":
        numpy_bench(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        dask_bench(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
