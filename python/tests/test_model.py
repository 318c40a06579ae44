"""The model through the package: the recorded probabilities, voralex-batch's
rows, every kind of refused patient and faulty table."""
import os
import pickle

import numpy as np
import pandas as pd
import pytest

import voralex
from conftest import (FIXTURES, IDENTITY_TABLES, SAMPLE, bits, identity_fixture, run_batch, single,
                      table_path)


def numbers(texts):
    return np.array([float(t) if t != "" else np.nan for t in texts])


@pytest.mark.parametrize("name", IDENTITY_TABLES)
def test_identity_fixtures_bit_for_bit(name):
    rows = identity_fixture(name)
    table = voralex.read_rate_table(table_path(name))
    age, rr, years, prevalence = (numbers([r[k] for r in rows]) for k in ("age", "rr", "years", "prevalence"))
    r = voralex.absolute_risk(table, age, rr, years, prevalence, threads=1)
    assert r.probability.dtype == np.float32
    assert list(r.error) == [None] * len(rows)
    assert bits(r.probability) == [row["bits"] for row in rows]
    as_single = lambda x: x.astype(np.float32).astype(np.float64)  # noqa: E731
    expected_age = np.trunc(as_single(age) + as_single(years)).astype(np.int32)
    assert r.age_reached.tolist() == expected_age.tolist()
    # The curve's last value for each patient is the probability.
    curve = voralex.risk_curve(table, age, rr, years, prevalence, threads=2)
    last = curve.drop_duplicates("patient", keep="last")
    assert bits(last["cumulative_probability"]) == [row["bits"] for row in rows]


def mixed_patients(n, seed):
    """Patients of every kind, as decimal texts of at most 7 significant
    digits (a double and voralex-batch's direct rounding agree on those)."""
    rng = np.random.default_rng(seed)

    def some(share, rare, usual):
        return np.where(rng.random(n) < share, rare, usual)

    return pd.DataFrame({
        "id": np.arange(1, n + 1),
        "age": [f"{v:.1f}" for v in some(0.1, rng.uniform(-5, 1010, n), rng.uniform(15, 101, n))],
        "rr": [f"{v:.2f}" for v in some(0.03, rng.uniform(990, 1005, n), rng.uniform(-2, 30, n))],
        "years": [f"{v:.1f}" for v in some(0.02, rng.uniform(995, 1003, n), rng.uniform(-3, 95, n))],
        "prevalence": some(0.4, "", np.array([f"{v:.1f}" for v in rng.uniform(-3, 103, n)])),
    })


@pytest.mark.parametrize("name", IDENTITY_TABLES)
def test_batch_output_is_the_package_result_bit_for_bit(name, batch_program, tmp_path):
    recorded = pd.DataFrame(identity_fixture(name))[["id", "age", "rr", "years", "prevalence"]]
    patients = pd.concat([recorded, mixed_patients(3000, IDENTITY_TABLES.index(name))], ignore_index=True)
    patients.to_csv(tmp_path / "in.csv", index=False)
    out = run_batch(batch_program, table_path(name), tmp_path / "in.csv", tmp_path / "out.csv")
    table = voralex.read_rate_table(table_path(name))
    r = voralex.absolute_risk(table, numbers(patients.age), numbers(patients.rr), numbers(patients.years),
                              numbers(patients.prevalence), threads=2)
    batch_error = [row["error"] or None for row in out]
    assert list(r.error) == batch_error
    computed = np.array([e is None for e in batch_error])
    assert computed.sum() > 500 and (~computed).sum() > 100
    texts = [row["probability"] for row, c in zip(out, computed) if c]
    assert bits(r.probability[computed]) == bits(single(texts))
    assert r.age_reached[computed].tolist() == [int(row["age_reached"]) for row, c in zip(out, computed) if c]
    assert np.isnan(r.probability[~computed]).all() and r.age_reached.mask[~computed].all()

    # The same through a data frame read from the same file.
    frame = pd.read_csv(tmp_path / "in.csv", float_precision="round_trip")
    d = voralex.absolute_risk(table, data=frame, threads=3)
    assert bits(d.probability) == bits(r.probability)
    assert d.error.tolist() == batch_error


def test_risk_curve_has_the_rows_of_batch_curve(batch_program, tmp_path):
    patients = pd.DataFrame({"id": ["a", "b", "c", "d"], "age": ["40.5", "60", "30", "70"],
                             "rr": ["2", "1.5", "-1", "1"], "years": ["10.7", "0.5", "5", "0"],
                             "prevalence": ["", "", "", "50"]})
    patients.to_csv(tmp_path / "in.csv", index=False)
    out = run_batch(batch_program, SAMPLE, tmp_path / "in.csv", tmp_path / "out.csv", curve=True)
    frame = pd.read_csv(tmp_path / "in.csv")
    curve = voralex.risk_curve(voralex.read_rate_table(SAMPLE), data=frame)
    assert list(curve.columns) == list(out[0].keys())
    assert curve["id"].tolist() == [row["id"] for row in out]
    for column in ("year", "year_end_age"):
        assert [None if v is pd.NA else int(v) for v in curve[column]] == \
            [int(row[column]) if row[column] else None for row in out]
    expected = single([row["cumulative_probability"] or "nan" for row in out])
    assert bits(curve["cumulative_probability"]) == bits(expected)
    assert curve["error"].tolist() == [row["error"] or None for row in out]
    assert curve.index.tolist() == [0] * 10 + [1, 2, 3]


REFUSED = [  # age, rr, years, prevalence, the library's words
    (1000, 1, 1, np.nan, "age is above 999"),
    (50, 1000, 1, np.nan, "rr is above 999"),
    (50, 1, 999.5, np.nan, "years is above 999"),
    (19.5, 1, 1, np.nan, "age is below the first age of the table"),
    (101, 1, -1, np.nan, "age is above 100"),
    (99.9, 1, 0.1, np.nan, "age plus years is above 100"),
    (50, 1, 1, 100.5, "prevalence is outside 0 to 100"),
    (50, -1, 1, np.nan, "rr is negative"),
    (50, 1, -1, np.nan, "years is negative"),
    (np.inf, 1, 1, np.nan, "a value is not a finite number"),
    (50, 0, 10, 100, "floating-point invalid operation in the calculation (such as 0/0)"),
    (1e300, 1, 1, np.nan, "age is above 999"),
    (-1e300, 1, 1, np.nan, "age is below the first age of the table"),
    (50, 2, 10, np.nan, None),
]


def test_every_kind_of_refused_patient_gets_the_library_words_and_the_call_goes_on(rates):
    age, rr, years, prevalence, why = (list(c) for c in zip(*REFUSED))
    r = voralex.absolute_risk(rates, age, rr, years, prevalence)
    assert list(r.error) == why
    refused = np.array([w is not None for w in why])
    assert np.isnan(r.probability[refused]).all() and not np.isnan(r.probability[~refused]).any()
    assert r.age_reached.mask.tolist() == refused.tolist()

    overflow = voralex.parse_rate_table("40 44 100 0 -1000000\n45 49 100 0 -1000000\n")
    assert list(voralex.absolute_risk(overflow, 40, [2, 1], [10, 0]).error) == \
        ["floating-point overflow in the calculation", None]
    falling = voralex.parse_rate_table("75 79 5705.5 383.4 529.9\n80 84 930 84 55.5\n")
    assert list(voralex.absolute_risk(falling, 75, 1, [25, 5]).error) == \
        ["the table's rates give a result outside 0 to 1", None]
    assert voralex.risk_curve(falling, 75, 1, 25)["error"].tolist() == \
        ["the table's rates give a result outside 0 to 1"]


def test_nan_in_each_argument(rates):
    r = voralex.absolute_risk(rates, age=[np.nan, 50, 50, 50, 50], rr=[2, np.nan, 2, 2, 2],
                              years=[10, 10, np.nan, 10, 10], prevalence=[20, 20, 20, np.nan, 20])
    assert list(r.error[:3]) == ["a value is not a finite number"] * 3
    assert r.age_reached.mask.tolist() == [True, True, True, False, False]
    # NaN in prevalence: no correction, as an empty field in voralex-batch.
    assert bits(r.probability[3:4]) == bits(voralex.absolute_risk(rates, 50, 2, 10).probability.reshape(1))
    assert bits(r.probability[3:4]) != bits(r.probability[4:5])
    # Masked values and pandas' missing values count as NaN.
    masked = np.ma.MaskedArray([50.0, 60.0], mask=[False, True])
    assert list(voralex.absolute_risk(rates, masked, 2, 10).error) == [None, "a value is not a finite number"]
    nullable = pd.Series([50, None], dtype="Int64")
    p = voralex.absolute_risk(rates, 50, 2, 10, prevalence=nullable).probability
    assert bits(p[1:2]) == bits(voralex.absolute_risk(rates, 50, 2, 10).probability.reshape(1))
    assert bits(p[:1]) == bits(voralex.absolute_risk(rates, 50, 2, 10, prevalence=50).probability.reshape(1))


TABLE_FAULTS = [  # text, message, line, kind
    ("20 24 100 1 2\n25 29 100 1\n", "line 2: 4 numbers where 5 are needed", 2, "row"),
    ("20 24 100 1 2\n25 30 100 1 2\n", "line 2: the interval 25-30 is 6 years wide where the first is 5", 2, "width"),
    ("20 24 100 1 2\n30 34 100 1 2\n", "line 2: the interval 30-34 does not follow 20-24", 2, "contiguity"),
    ("! nothing\n", "no data rows", None, "empty"),
    ("20 24 100 1 2\n", "one data row, where the extrapolation to age 105 needs two", None, "unusable"),
    ("40 44 3.0E38 -3.0E38 1\n45 49 1 1 1\n", "line 1: column 3 minus column 4 overflows single precision", 1,
     "overflow"),
    ("".join(f"{a} {a} 1 1 1\n" for a in range(201)), "line 201: more than 200 rows", 201, "size"),
]


@pytest.mark.parametrize("text,message,line,kind", TABLE_FAULTS)
def test_faulty_tables_raise_table_error_with_line_and_kind(text, message, line, kind):
    for given in (text, text.encode()):
        with pytest.raises(voralex.TableError) as caught:
            voralex.parse_rate_table(given)
        e = caught.value
        assert isinstance(e, ValueError)
        assert (str(e), e.line, e.kind) == (message, line, kind)
        again = pickle.loads(pickle.dumps(e))
        assert (type(again), str(again), again.line, again.kind) == (voralex.TableError, message, line, kind)


def test_faulty_files_and_unreadable_paths(tmp_path):
    with pytest.raises(voralex.TableError) as caught:
        voralex.read_rate_table(tmp_path / "no-such-table.dat")
    assert (caught.value.kind, caught.value.line) == ("open", None)
    assert str(caught.value).startswith("cannot be opened: No such file")
    with pytest.raises(voralex.TableError) as caught:
        voralex.read_rate_table(tmp_path)
    assert caught.value.kind == "open"
    for name in ("fault-four-numbers", "fault-tabs", "fault-gap", "fault-empty", "overflow"):
        with pytest.raises(voralex.TableError):
            voralex.read_rate_table(FIXTURES / f"{name}.dat")
    with pytest.raises(TypeError, match="text must be str or bytes"):
        voralex.parse_rate_table(None)


def test_a_table_is_immutable_shows_itself_and_pickles_to_the_same_bits(rates, tmp_path):
    assert (rates.first_age, rates.width, rates.data_rows, rates.added_rows, rates.source) == \
        (20, 5, 13, 6, str(SAMPLE))
    assert repr(rates) == (f"<voralex.RateTable {str(SAMPLE)!r}: first age 20, intervals of 5 years, 13 data rows, "
                           "6 added by the extrapolation>")
    parsed = voralex.parse_rate_table(SAMPLE.read_bytes())
    assert parsed.source is None and "parsed from text" in repr(parsed)
    with pytest.raises(AttributeError):
        rates.first_age = 30
    with pytest.raises(AttributeError):
        rates.anything = 1
    with pytest.raises(TypeError):
        voralex.RateTable()

    # A table read from a file whose bytes change afterwards pickles as it was read.
    path = tmp_path / "rates.dat"
    path.write_bytes(SAMPLE.read_bytes())
    table = voralex.read_rate_table(os.fsencode(path).decode())
    path.write_text("not a table\n")
    restored = pickle.loads(pickle.dumps(table))
    assert repr(restored) == repr(table)
    rng = np.random.default_rng(3)
    age, rr, years = rng.uniform(20, 60, 5000), rng.uniform(0, 9, 5000), rng.uniform(0, 40, 5000)
    assert bits(voralex.absolute_risk(restored, age, rr, years).probability) == \
        bits(voralex.absolute_risk(rates, age, rr, years).probability)

    # A pipe is read once and keeps no bytes to pickle.
    read_end, write_end = os.pipe()
    os.write(write_end, SAMPLE.read_bytes())
    os.close(write_end)
    try:
        piped = voralex.read_rate_table(f"/dev/fd/{read_end}")
    finally:
        os.close(read_end)
    assert piped.data_rows == 13
    with pytest.raises(pickle.PicklingError, match="pipe or a device"):
        pickle.dumps(piped)


def test_confidence_limits_are_the_patient_at_each_end_bit_for_bit(rates):
    rng = np.random.default_rng(5)
    n = 5000
    age, years = np.round(rng.uniform(20, 70, n), 1), np.round(rng.uniform(0, 30, n), 1)
    rr = np.round(rng.uniform(0.5, 10, n), 2)
    lower, upper = np.round(rr * rng.uniform(0.3, 1, n), 2), np.round(rr * rng.uniform(1, 3, n), 2)
    r = voralex.absolute_risk(rates, age, rr, years, rr_lower=lower, rr_upper=upper, threads=3)
    assert list(r.error) == list(voralex.absolute_risk(rates, age, rr, years).error)
    computed = np.array([e is None for e in r.error])
    assert computed.sum() > n // 2
    for ends, at in ((r.probability_lower, lower), (r.probability_upper, upper)):
        assert bits(ends[computed]) == bits(voralex.absolute_risk(rates, age, at, years).probability[computed])
    assert not r.limits_unordered[computed].any()
    assert {"probability_lower", "probability_upper"} <= set(r.to_frame().columns)

    refused = voralex.absolute_risk(rates, 50, 2, 10, rr_lower=[1.5, 3, 1.5, np.nan, 1], rr_upper=[3, 4, np.nan, np.nan, 1000])
    assert list(refused.error) == [None, "rr_lower <= rr <= rr_upper does not hold",
                                   "only one of rr_lower and rr_upper is given", None, "rr_upper is above 999"]
    # NaN in both: no interval for that patient.
    assert np.isnan(refused.probability_lower[3]) and bits(refused.probability[3:4]) == bits(refused.probability[:1])
    assert voralex.absolute_risk(rates, 50, 2, 10).probability_lower is None
    with pytest.raises(TypeError, match="both or neither"):
        voralex.absolute_risk(rates, 50, 2, 10, rr_lower=1)
    with pytest.raises(TypeError, match="not with data"):
        voralex.absolute_risk(rates, data=pd.DataFrame({"age": [50], "rr": [2], "years": [10]}), rr_lower=1,
                              rr_upper=3)


def test_confidence_limits_through_data_are_the_batch_rows(rates, batch_program, tmp_path):
    patients = mixed_patients(3000, 9)
    rng = np.random.default_rng(9)
    rr = patients.rr.astype(float).to_numpy()
    lower = np.where(rng.random(3000) < 0.1, "", [f"{v:.2f}" for v in rr * rng.uniform(0.2, 1.1, 3000)])
    upper = np.where(rng.random(3000) < 0.1, "", [f"{v:.2f}" for v in rr * rng.uniform(0.9, 3, 3000)])
    patients["rr_lower"], patients["rr_upper"] = lower, upper
    patients.to_csv(tmp_path / "in.csv", index=False)
    out = run_batch(batch_program, SAMPLE, tmp_path / "in.csv", tmp_path / "out.csv")
    d = voralex.absolute_risk(rates, data=pd.read_csv(tmp_path / "in.csv", float_precision="round_trip"), threads=2)
    assert list(d.columns) == list(out[0].keys())
    assert d.error.tolist() == [row["error"] or None for row in out]
    assert d.error.str.startswith("at rr_").any() or d.error.str.startswith("rr_upper").any()
    for column in ("probability", "probability_lower", "probability_upper"):
        assert bits(d[column]) == bits(single([row[column] or "nan" for row in out]))
    frame = pd.read_csv(tmp_path / "in.csv", float_precision="round_trip")
    out = run_batch(batch_program, SAMPLE, tmp_path / "in.csv", tmp_path / "curve.csv", curve=True)
    c = voralex.risk_curve(rates, data=frame, threads=2)
    assert list(c.columns) == list(out[0].keys())
    assert c.error.tolist() == [row["error"] or None for row in out]
    for column in ("cumulative_probability", "cumulative_probability_lower", "cumulative_probability_upper"):
        assert bits(c[column]) == bits(single([row[column] or "nan" for row in out]))
    arrays = voralex.risk_curve(rates, frame.age, frame.rr, frame.years, frame.prevalence, rr_lower=frame.rr_lower,
                                rr_upper=frame.rr_upper)
    assert bits(arrays.cumulative_probability_upper) == bits(c.cumulative_probability_upper)
    with pytest.raises(ValueError, match="rr_lower without rr_upper"):
        voralex.absolute_risk(rates, data=pd.DataFrame({"age": [50], "rr": [2], "years": [10], "rr_lower": [1]}))


def test_a_value_read_cut_is_a_table_warning_with_its_line():
    text = "20 24 100 1 2\n25 29 100 1 0.0000123456789\n"
    with pytest.warns(voralex.TableWarning) as caught:
        table = voralex.parse_rate_table(text)
    said = "line 2: 0.0000123456789 is read as its first 12 characters, 0.0000123456"
    assert [str(w.message) for w in caught] == [said]
    assert table.warnings == (said,)
    assert issubclass(voralex.TableWarning, UserWarning)
    # As the calculator reads it: the table of the cut value, bit for bit.
    cut = voralex.parse_rate_table("20 24 100 1 2\n25 29 100 1 0.0000123456\n")
    assert bits(voralex.absolute_risk(table, 26, 2, 3).probability.reshape(1)) == \
        bits(voralex.absolute_risk(cut, 26, 2, 3).probability.reshape(1))
    assert pickle.loads(pickle.dumps(table)).warnings == (said,)  # warns no more (warnings are errors here)
