"""Absolute risk of an outcome within a number of years, from a patient's
relative risk and a table of age-specific outcome and mortality rates.

The arithmetic is that of the voralex calculator and of voralex-batch, bit
for bit: the same compiled model, reached through its library.

Read a table with :func:`read_rate_table` or :func:`parse_rate_table`, then
compute patients with :func:`absolute_risk` (one probability a patient) or
:func:`risk_curve` (the cumulative probability after each whole year).
Both take numpy array-likes, broadcast against each other, or a pandas
DataFrame (``data=``).  :mod:`voralex.dask` runs the same over a
``dask.dataframe``, one partition at a time.

Examples
--------
>>> import voralex
>>> rates = voralex.read_rate_table("examples/sample-rates.dat")  # doctest: +SKIP
>>> voralex.absolute_risk(rates, age=[40, 50], rr=2, years=10).probability  # doctest: +SKIP
array([0.00446905, 0.01805041], dtype=float32)
"""
from __future__ import annotations

import os
import pickle
import warnings as _warnings

import numpy as np

from . import _voralex

__all__ = [
    "RateTable",
    "RiskResult",
    "TableError",
    "TableWarning",
    "absolute_risk",
    "parse_rate_table",
    "read_rate_table",
    "risk_curve",
]

__version__: str = _voralex.__version__


def _result_columns(columns, codes: np.ndarray, words: list) -> dict:
    """The results' columns by name, in the library's one list's order, as a
    DataFrame holds each kind: a whole number nullable Int32 (missing where
    its field is empty), a probability float32 (NaN where empty), the reason
    objects (None where computed)."""
    import pandas as pd

    out = {}
    for name, kind, values, absent in columns:
        if kind == _voralex.KIND_WHOLE:
            out[name] = pd.arrays.IntegerArray(values, absent)
        elif kind == _voralex.KIND_PROBABILITY:
            out[name] = values
        else:
            out[name] = _errors(codes, words)
    return out


# The results' columns of a patient's row, the limits' among them.
_PATIENT_COLUMNS = frozenset(_voralex.result_columns(False, True))

# More threads than any machine has CPUs is a mistake in the call.
_MOST_THREADS = _voralex.MOST_THREADS


class TableError(ValueError):
    """A rate table that was refused.

    The message is the library's, for example
    ``"line 9: 4 numbers where 5 are needed"``.

    Attributes
    ----------
    line : int or None
        The physical line of the file (the first is 1), or None when the
        fault has no line (the file cannot be read, it has no data rows).
    kind : str
        One of ``"open"`` (the file cannot be opened or read), ``"row"`` (a
        data row is not five numbers), ``"width"`` (an interval not as wide
        as the first), ``"contiguity"`` (a row that does not start one year
        after the previous row's end), ``"empty"`` (no data rows),
        ``"size"`` (more than 200 rows, the extrapolated ones included),
        ``"unusable"`` (an age range the model cannot work from) and
        ``"overflow"`` (a rate, or the extrapolation, beyond single
        precision): the words of the R package.
    """

    def __init__(self, message: str, line: int | None, kind: str) -> None:
        super().__init__(message)
        self.line = line
        self.kind = kind

    def __reduce__(self):
        return (TableError, (str(self), self.line, self.kind))


_voralex._set_table_error(TableError)


class TableWarning(UserWarning):
    """What a table was read with that its file does not show: a value of a
    data row longer than the characters the calculator reads it from is
    read from those alone, as the calculator reads it.  The message is the
    library's, with the line: ``"line 14: 0.000012345678 is read as its
    first 12 characters, 0.0000123456"``.  Issued by
    :func:`read_rate_table` and :func:`parse_rate_table`, once for each
    such value (not again when a table is unpickled)."""


def _warn_of(table: "RateTable") -> "RateTable":
    for said in table.warnings:
        _warnings.warn(said, TableWarning, stacklevel=3)
    return table


class RateTable:
    """A checked and extrapolated rate table, immutable.

    Made by :func:`read_rate_table` or :func:`parse_rate_table`, never
    directly.  Any number of threads may compute patients on one table at
    once.  A table pickles by the bytes it was read from, so that it can be
    sent to other processes; the unpickled table is parsed from the same
    bytes and gives the same results, bit for bit.  A table read from a
    pipe or a device keeps no bytes and does not pickle.

    The first call of 64 patients or more on a table gives it a cache of the
    patients' yearly curves (about 12 MiB at most, touched as curves come),
    which its later calls share: a patient met again, in the same call or a
    later one, takes its curve from there.  The results are the same, bit
    for bit, whatever the cache holds.

    Attributes
    ----------
    first_age : int
        The start age of the first interval: the youngest age a patient may have.
    width : int
        The width of every interval, in years.
    data_rows : int
        Rows read from the file.
    added_rows : int
        Rows added by the extrapolation to age 105.
    source : str or None
        The file's name, or None for a table parsed from text.
    warnings : tuple of str
        What the table was read with that its file does not show (see
        :class:`TableWarning`), in the file's order; empty for most tables.
    """

    __slots__ = ("_table",)

    def __init__(self, *args, **kwargs) -> None:
        raise TypeError("a RateTable comes from voralex.read_rate_table() or voralex.parse_rate_table()")

    @classmethod
    def _of(cls, table) -> RateTable:
        self = object.__new__(cls)
        object.__setattr__(self, "_table", table)
        return self

    def __setattr__(self, name, value):
        raise AttributeError("a RateTable cannot be changed")

    def __delattr__(self, name):
        raise AttributeError("a RateTable cannot be changed")

    @property
    def first_age(self) -> int:
        return self._table.first_age

    @property
    def width(self) -> int:
        return self._table.width

    @property
    def data_rows(self) -> int:
        return self._table.data_rows

    @property
    def added_rows(self) -> int:
        return self._table.added_rows

    @property
    def source(self) -> str | None:
        return self._table.source or None

    @property
    def warnings(self) -> tuple[str, ...]:
        return tuple(self._table.warnings)

    def __repr__(self) -> str:
        where = repr(self.source) if self.source is not None else "parsed from text"
        return (f"<voralex.RateTable {where}: first age {self.first_age}, intervals of {self.width} years, "
                f"{self.data_rows} data rows, {self.added_rows} added by the extrapolation>")

    def __reduce__(self):
        data = self._table.bytes
        if data is None:
            raise pickle.PicklingError(
                f"the table {self.source!r} was read from a pipe or a device and kept no bytes: "
                "read the bytes and use voralex.parse_rate_table() to have a table that pickles")
        return (_unpickle_table, (data, self._table.source))


def _unpickle_table(data: bytes, source: str) -> RateTable:
    return RateTable._of(_voralex.parse_table(data, source))


def read_rate_table(path: str | os.PathLike) -> RateTable:
    """Read a rate table from a file.

    The file is in the calculator's format: comment lines beginning with
    ``!``, then rows of five numbers (the first and last age of an interval,
    two rates whose difference is the competing rate, and the outcome rate,
    per 100,000 per year), every interval as wide as the first and each
    starting one year after the previous one ends.  The table is checked and
    extended by straight lines to age 105, exactly as the calculator does.

    Parameters
    ----------
    path : str or os.PathLike
        The file's name, opened exactly as named.

    Returns
    -------
    RateTable

    Raises
    ------
    TableError
        The file cannot be read, or its table is refused; the message is the
        library's, with the attributes ``line`` and ``kind``.

    Examples
    --------
    >>> rates = voralex.read_rate_table("examples/sample-rates.dat")  # doctest: +SKIP
    >>> rates.first_age, rates.width  # doctest: +SKIP
    (20, 5)
    """
    name = os.fsdecode(os.fspath(path))
    return _warn_of(RateTable._of(_voralex.load_table(name)))


def parse_rate_table(text: str | bytes) -> RateTable:
    """Parse a rate table from the text of a data file.

    Parameters
    ----------
    text : str or bytes
        The file's text (a str is encoded as UTF-8) or bytes.

    Returns
    -------
    RateTable

    Raises
    ------
    TableError
        The table is refused; see :func:`read_rate_table`.

    Examples
    --------
    >>> voralex.parse_rate_table("20 24 100 1 2\\n25 29 100 1\\n")
    Traceback (most recent call last):
    ...
    voralex.TableError: line 2: 4 numbers where 5 are needed
    """
    if isinstance(text, str):
        data = text.encode("utf-8")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError(f"text must be str or bytes, not {type(text).__name__}")
    return _warn_of(RateTable._of(_voralex.parse_table(data, "")))


class RiskResult:
    """The patients' results of :func:`absolute_risk`, in the broadcast shape.

    Attributes
    ----------
    age_reached : numpy.ma.MaskedArray of int32
        The whole age of the calculator's result line: age plus years, cut
        toward zero.  Masked where the patient was refused.
    probability : numpy.ndarray of float32
        The probability of the outcome by that age, the library's
        single-precision result bit for bit; NaN where the patient was refused.
    error : numpy.ndarray of object
        The reason a patient was refused, in the library's words (for
        example ``"age plus years is above 100"``, or at an end of its
        interval ``"at rr_upper, rr is above 999"``), or None where it was
        computed.
    probability_lower, probability_upper : numpy.ndarray of float32 or None
        With ``rr_lower`` and ``rr_upper``: the probability at each end of
        the relative risk's interval, bit for bit the same patient computed
        at that relative risk; NaN where refused or without an interval.
        None when the call had no interval.
    limits_unordered : numpy.ndarray of bool or None
        With ``rr_lower`` and ``rr_upper``: True where ``probability_lower
        <= probability <= probability_upper`` does not hold (the ends are
        as computed, never sorted).
    """

    __slots__ = ("_columns", "limits_unordered")

    def __init__(self, columns: dict, limits_unordered=None) -> None:
        # The results' columns by name, in the library's order, each in the
        # broadcast shape: a whole number masked where its field is empty, a
        # probability NaN there, the reason objects.
        self._columns = columns
        self.limits_unordered = limits_unordered

    def __getattr__(self, name: str):
        columns = object.__getattribute__(self, "_columns")
        if name in columns:
            return columns[name]
        if name in _PATIENT_COLUMNS:  # a column of the limits, in a call without them
            return None
        raise AttributeError(f"'RiskResult' object has no attribute '{name}'")

    @property
    def shape(self) -> tuple[int, ...]:
        """The broadcast shape of the patients."""
        return self.probability.shape

    def to_frame(self):
        """The results as a pandas DataFrame, one row a patient (in C order),
        with the columns ``age_reached`` (nullable Int32), ``probability``
        and ``error``."""
        import pandas as pd

        out = {}
        for name, values in self._columns.items():
            flat = values.reshape(-1)
            if isinstance(flat, np.ma.MaskedArray):
                flat = pd.arrays.IntegerArray(np.ma.getdata(flat).copy(), np.ma.getmaskarray(flat).copy())
            out[name] = flat
        return pd.DataFrame(out)

    def __repr__(self) -> str:
        return (f"RiskResult(age_reached={self.age_reached!r},\n           probability={self.probability!r},\n"
                f"           error={self.error!r})")


def _threads(threads) -> int:
    if threads is None:
        return _voralex.available_cpus()
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)) or \
            not 1 <= threads <= _MOST_THREADS:
        raise ValueError(f"threads must be a whole number from 1 to {_MOST_THREADS}, or None, not {threads!r}")
    return int(threads)


def _numbers(x, name: str) -> np.ndarray:
    """An argument as an array of float64 or float32 values, masked or
    missing values as NaN; refuses what is not a number."""
    if isinstance(x, np.ma.MaskedArray):
        x = x.astype(np.float64).filled(np.nan) if x.dtype.kind in "iuf" else x
    elif hasattr(x, "dtype") and hasattr(x, "to_numpy") and not isinstance(x.dtype, np.dtype):
        # a pandas extension array or Series (nullable integers and floats)
        kind = getattr(x.dtype, "kind", "O")
        if kind in "iuf":
            x = x.to_numpy(dtype=np.float64, na_value=np.nan)
    a = np.asarray(x)
    kind = a.dtype.kind
    if kind == "f":
        if a.dtype.isnative and a.dtype in (np.float32, np.float64):
            return a
        return a.astype(np.float32 if a.dtype.itemsize == 4 else np.float64)
    if kind in "iu":
        return a.astype(np.float64)
    what = {"b": "bool", "O": "object", "U": "str", "S": "bytes", "c": "complex", "M": "datetime64",
            "m": "timedelta64"}.get(kind, str(a.dtype))
    hint = " (convert it first, e.g. with pandas.to_numeric)" if kind in "OUS" else ""
    raise TypeError(f"{name} must hold numbers, not {what}{hint}")


def _patients(age, rr, years, prevalence, rr_lower=None, rr_upper=None):
    """The arguments broadcast together, flattened to one dimension (views
    where no copy is needed), with the broadcast shape."""
    named = {"age": age, "rr": rr, "years": years}
    for name, value in (("prevalence", prevalence), ("rr_lower", rr_lower), ("rr_upper", rr_upper)):
        if value is not None:
            named[name] = value
    arrays = {name: _numbers(value, name) for name, value in named.items()}
    try:
        shape = np.broadcast_shapes(*(a.shape for a in arrays.values()))
    except ValueError:
        shapes = ", ".join(f"{name} {a.shape}" for name, a in arrays.items())
        raise ValueError(f"the arguments cannot be broadcast together: {shapes}") from None
    flat = {name: np.broadcast_to(a, shape).reshape(-1) for name, a in arrays.items()}
    return flat, shape


def _errors(codes: np.ndarray, words: list) -> np.ndarray:
    table = np.empty(len(words), dtype=object)
    table[:] = words
    return table[codes]


def _reached(values: np.ndarray, refused: np.ndarray) -> np.ma.MaskedArray:
    return np.ma.MaskedArray(values, mask=refused)


def _patients_of(table, age, rr, years, prevalence, rr_lower, rr_upper, data, curve: bool):
    """A call's arguments checked once: the patients from data (shape None)
    or from age, rr and years broadcast (their shape), never from both."""
    _check_table(table)
    if (rr_lower is None) != (rr_upper is None):
        raise TypeError("rr_lower and rr_upper come together: both or neither")
    if data is not None:
        if age is not None or rr is not None or years is not None or prevalence is not None:
            raise TypeError("patients come from data or from age, rr and years, not from both")
        if rr_lower is not None:
            raise TypeError("rr_lower and rr_upper come with age, rr and years, not with data (name them as "
                            "its columns)")
        return _from_data(data, curve=curve), None
    if age is None or rr is None or years is None:
        raise TypeError("age, rr and years are needed, or data")
    return _patients(age, rr, years, prevalence, rr_lower, rr_upper)


def _from_data(data, curve: bool):
    """The patients' columns of a DataFrame, matched by name as voralex-batch
    matches its header."""
    import pandas as pd

    if not isinstance(data, pd.DataFrame):
        raise TypeError(f"data must be a pandas DataFrame, not {type(data).__name__}")
    names = [str(n) for n in data.columns]
    found = _voralex.find_columns(names, curve)
    if isinstance(found, str):
        raise ValueError(f"data: {found}")
    age, rr, years, prevalence, _, rr_lower, rr_upper = found
    at = {"age": age, "rr": rr, "years": years, "prevalence": prevalence, "rr_lower": rr_lower,
          "rr_upper": rr_upper}
    return {name: _numbers(data.iloc[:, i], f"column {names[i]}") for name, i in at.items() if i is not None}


def _check_table(table) -> None:
    if not isinstance(table, RateTable):
        raise TypeError(f"table must be a voralex.RateTable, not {type(table).__name__}")


def _compute(table, flat, threads, curve):
    return _voralex.compute(table._table, flat["age"], flat["rr"], flat["years"], flat.get("prevalence"),
                            _threads(threads), curve, flat.get("rr_lower"), flat.get("rr_upper"))


def absolute_risk(table, age=None, rr=None, years=None, prevalence=None, *, rr_lower=None, rr_upper=None,
                  data=None, threads=None):
    """Absolute risk of the outcome by the age reached.

    Computes each patient's probability of the outcome by the age reached
    (age plus years, cut to a whole number), with the calculator's
    arithmetic and checks, on several threads.

    Parameters
    ----------
    table : RateTable
        From :func:`read_rate_table` or :func:`parse_rate_table`.
    age, rr, years : array_like
        The patients' ages, relative risks and years of follow-up: scalars,
        lists, numpy arrays of any shape and of any integer or floating
        dtype, pandas Series (nullable ones too), broadcast against each
        other as numpy broadcasts.
    prevalence : array_like, optional
        The percent prevalence of the risk factor for each patient, by which
        the relative risk is corrected (as the calculator does after the
        answer "y"); None for no correction.  NaN means no correction for
        that patient, as an empty field does in voralex-batch.
    rr_lower, rr_upper : array_like, optional
        Both or neither: the ends of the relative risk's confidence
        interval (at whatever level it was given), which ask for the
        probability at each end as well, broadcast with the others.  NaN
        in one means no end there: a patient with NaN in both has no
        interval, one with NaN in one of them is refused.  A patient whose
        ends do not bracket ``rr`` is refused; one refused at an end says
        which.  With ``data``, its columns ``rr_lower`` and ``rr_upper``
        (both or neither) give them, as in voralex-batch, and the frame
        gets ``probability_lower`` and ``probability_upper`` added.
    data : pandas.DataFrame, optional
        Patients as the rows of a frame, instead of the arrays: its columns
        ``age``, ``rr``, ``years`` and the optional ``prevalence`` are found
        as voralex-batch finds them in its header (any case, each once, none
        named as an output column).
    threads : int, optional
        The number of threads, the calling one included; default the CPUs
        the process may use (its affinity mask, as ``os.sched_getaffinity``).  The results do not
        depend on it.

    Returns
    -------
    RiskResult or pandas.DataFrame
        With the arrays, a :class:`RiskResult` of the broadcast shape:
        ``age_reached`` (masked int32), ``probability`` (float32) and
        ``error`` (object: the library's reason, or None), and with
        ``rr_lower`` and ``rr_upper`` ``probability_lower``,
        ``probability_upper`` and ``limits_unordered``.  With ``data``, a
        new frame: ``data``'s columns and index, and ``age_reached``
        (nullable Int32), ``probability`` (float32) and ``error`` added.

    Raises
    ------
    TypeError
        An argument holds no numbers (bool, str, object, complex, dates).
    ValueError
        The arguments cannot be broadcast together, ``threads`` is not from
        1 to 1024, or ``data``'s columns are refused.
    KeyboardInterrupt
        Ctrl-C during the call: the threads stop within milliseconds, and
        the exception is raised once they have.

    Notes
    -----
    A refused patient (for example ``"age plus years is above 100"``, or a
    NaN: ``"a value is not a finite number"``) gets NaN, a masked age
    reached and its reason; it never stops the call.

    Each value is rounded once, to the nearest single-precision number, as
    the calculator stores what is typed (a finite value beyond single
    precision stands as the largest one of its sign, and is refused as
    above 999 or negative).  voralex-batch rounds the decimal text of its
    CSV file to single precision directly, while a float64 has already been
    rounded from its decimal text once: for a decimal that lies extremely
    close to halfway between two single-precision values (it needs more
    than 8 significant digits) the two roundings can give neighbouring
    values.  Decimals of up to 7 significant digits come out the same.
    Integers are converted to float64 first (exactly, up to 2**53).  Masked
    values of a masked array and missing values of a pandas nullable array
    count as NaN.

    Examples
    --------
    >>> rates = voralex.read_rate_table("examples/sample-rates.dat")  # doctest: +SKIP
    >>> r = voralex.absolute_risk(rates, age=[40, 50, 95], rr=2, years=10)  # doctest: +SKIP
    >>> r.probability  # doctest: +SKIP
    array([0.00446905, 0.01805041,        nan], dtype=float32)
    >>> r.error  # doctest: +SKIP
    array([None, None, 'age plus years is above 100'], dtype=object)
    """
    flat, shape = _patients_of(table, age, rr, years, prevalence, rr_lower, rr_upper, data, curve=False)
    columns, codes, words, unordered = _compute(table, flat, threads, False)
    if data is not None:
        out = data.copy(deep=False)
        for name, column in _result_columns(columns, codes, words).items():
            out[name] = column
        return out
    shaped = {}
    for name, kind, values, absent in columns:
        if kind == _voralex.KIND_WHOLE:
            shaped[name] = _reached(values.reshape(shape), absent.reshape(shape))
        elif kind == _voralex.KIND_PROBABILITY:
            shaped[name] = values.reshape(shape)
        else:
            shaped[name] = _errors(codes, words).reshape(shape)
    return RiskResult(shaped, None if unordered is None else unordered.reshape(shape))


def risk_curve(table, age=None, rr=None, years=None, prevalence=None, *, rr_lower=None, rr_upper=None,
               data=None, threads=None):
    """Cumulative probability of the outcome after each whole year.

    The long form of voralex-batch's ``--curve``: one row per patient and
    whole year of follow-up.  The arguments are those of
    :func:`absolute_risk`.

    Returns
    -------
    pandas.DataFrame
        With the arrays: the columns ``patient`` (the patient's position in
        the broadcast arrays, flattened in C order), ``year`` (1, 2, ...),
        ``year_end_age`` (the whole age at the year's end; both nullable
        Int32), ``cumulative_probability`` (float32) and ``error``.  With
        ``data``: each row of ``data`` (its columns and index label)
        repeated once a year, and ``year``, ``year_end_age``,
        ``cumulative_probability`` and ``error`` added.  A patient with no
        whole year of follow-up has one row with year 0 and probability 0; a
        refused patient one row with missing year and age, NaN and its
        reason.  With confidence limits (``rr_lower`` and ``rr_upper``, or
        those columns of ``data``), ``cumulative_probability_lower`` and
        ``cumulative_probability_upper`` too, the curves at the ends.

    Examples
    --------
    >>> voralex.risk_curve(rates, age=40, rr=2, years=3)  # doctest: +SKIP
       patient  year  year_end_age  cumulative_probability error
    0        0     1            41                0.000167  None
    1        0     2            42                0.000362  None
    2        0     3            43                0.000605  None
    """
    import pandas as pd

    flat, _ = _patients_of(table, age, rr, years, prevalence, rr_lower, rr_upper, data, curve=True)
    patient, columns, codes, words = _compute(table, flat, threads, True)
    added = _result_columns(columns, codes, words)
    if data is None:
        return pd.DataFrame({"patient": patient, **added})
    out = data.iloc[patient].copy()
    for name, values in added.items():
        out[name] = values
    return out
