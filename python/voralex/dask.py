"""voralex over a ``dask.dataframe``, one partition at a time.

The same calls as :func:`voralex.absolute_risk` and :func:`voralex.risk_curve`
with ``data=``, mapped over the partitions of a Dask DataFrame with
``map_partitions``: the output's metadata is given, so nothing is computed
to guess it, and the table goes into the graph once, as one task that every
worker fetches once, never read again from a path that a worker may not
have.  Each task computes on one thread by default: the workers' threads and
processes are the parallelism.

On a cluster of several hosts, start ``dask scheduler`` on one and
``dask worker tcp://SCHEDULER:8786`` on the others, connect with
``distributed.Client("tcp://SCHEDULER:8786")``, and call these as on one
machine; the workers need the voralex package, not the table's file.

Examples
--------
>>> import dask.dataframe as dd, voralex, voralex.dask  # doctest: +SKIP
>>> rates = voralex.read_rate_table("rates.dat")  # doctest: +SKIP
>>> patients = dd.read_csv("patients-*.csv")  # doctest: +SKIP
>>> voralex.dask.absolute_risk(patients, rates).to_csv("risk-*.csv", index=False)  # doctest: +SKIP
"""
from __future__ import annotations

import dask
import dask.dataframe as dd

import voralex

__all__ = ["absolute_risk", "risk_curve", "partition_absolute_risk", "partition_risk_curve"]


def partition_absolute_risk(frame, table, threads=1):
    """One partition's rows through :func:`voralex.absolute_risk` (the
    function that runs in each task, and under Spark's ``mapInPandas``)."""
    return voralex.absolute_risk(table, data=frame, threads=threads)


def partition_risk_curve(frame, table, threads=1):
    """One partition's rows through :func:`voralex.risk_curve`."""
    return voralex.risk_curve(table, data=frame, threads=threads)


def _mapped(ddf, table, threads, function):
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"ddf must be a dask.dataframe.DataFrame, not {type(ddf).__name__}")
    if not isinstance(table, voralex.RateTable):
        raise TypeError(f"table must be a voralex.RateTable, not {type(table).__name__}")
    # The empty frame of the output's columns and dtypes; matching the
    # columns here refuses a faulty header before anything is computed.
    meta = function(ddf._meta, table, 1)
    shared = dask.delayed(table, pure=True)  # one task: sent to each worker once
    return ddf.map_partitions(function, shared, threads, meta=meta, align_dataframes=False)


def absolute_risk(ddf, table, *, threads=1):
    """Absolute risk of the patients of a Dask DataFrame.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        The patients, with the columns ``age``, ``rr``, ``years`` and the
        optional ``prevalence``, found as voralex-batch finds them in its
        header.
    table : voralex.RateTable
        The rate table.
    threads : int, default 1
        Threads of each task: one, since the workers' threads are the
        parallelism; more for workers with one thread each.

    Returns
    -------
    dask.dataframe.DataFrame
        Lazily: the rows of ``ddf`` with ``age_reached`` (nullable Int32),
        ``probability`` (float32) and ``error`` added, in the same order.
    """
    return _mapped(ddf, table, threads, partition_absolute_risk)


def risk_curve(ddf, table, *, threads=1):
    """The long curve form of the patients of a Dask DataFrame: each row
    repeated once a whole year, with ``year``, ``year_end_age``,
    ``cumulative_probability`` and ``error`` added (see
    :func:`voralex.risk_curve`)."""
    return _mapped(ddf, table, threads, partition_risk_curve)
