"""Array-likes in, arrays out: broadcasting, dtypes, data frames, threads."""
import concurrent.futures
import os

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import voralex
from conftest import SAMPLE, bits

PROPERTIES = settings(deadline=None, derandomize=True, max_examples=60)


def one(rates, age, rr, years, prevalence=np.nan):
    """One patient, the scalar way."""
    r = voralex.absolute_risk(rates, float(age), float(rr), float(years), float(prevalence))
    return r.probability.item(), r.error.item()


@PROPERTIES
@given(shapes=hnp.mutually_broadcastable_shapes(num_shapes=4, max_dims=3, max_side=4), data=st.data())
def test_broadcasting_gives_each_element_the_scalar_result(rates, shapes, data):
    values = [data.draw(hnp.arrays(np.float64, shape, elements=st.sampled_from(choices)))
              for shape, choices in zip(shapes.input_shapes,
                                        [[20, 35.5, 60, 99, np.nan], [0, 1, 2.5, 1000], [0, 1.5, 10, 50],
                                         [np.nan, 0, 30, 101]])]
    r = voralex.absolute_risk(rates, *values, threads=2)
    assert r.probability.shape == r.error.shape == r.age_reached.shape == shapes.result_shape
    wide = np.broadcast_arrays(*values)
    for index in np.ndindex(*shapes.result_shape):
        p, why = one(rates, *(w[index] for w in wide))
        assert r.error[index] == why
        assert bits([r.probability[index]]) == bits([p])


def test_broadcasting_errors_and_zero_patients(rates):
    with pytest.raises(ValueError, match=r"cannot be broadcast together: age \(2,\), rr \(3,\), years \(\)"):
        voralex.absolute_risk(rates, [40, 50], [1, 2, 3], 10)
    with pytest.raises(ValueError, match=r"prevalence \(2,\)"):
        voralex.absolute_risk(rates, 40, 1, [1, 2, 3], prevalence=[1, 2])
    empty = voralex.absolute_risk(rates, np.empty((0, 3)), 2, 10)
    assert empty.probability.shape == (0, 3)
    assert len(voralex.risk_curve(rates, [], 2, 10)) == 0
    scalar = voralex.absolute_risk(rates, 50, 2, 10)
    assert scalar.probability.shape == () and scalar.age_reached.item() == 60
    with pytest.raises(TypeError, match="age, rr and years are needed"):
        voralex.absolute_risk(rates, 50, 2)
    with pytest.raises(TypeError, match="table must be a voralex.RateTable"):
        voralex.absolute_risk("rates.dat", 50, 2, 10)
    for bad in (0, 1.5, True, "2", 1025, -1):
        with pytest.raises(ValueError, match="threads must be a whole number from 1 to 1024"):
            voralex.absolute_risk(rates, 50, 2, 10, threads=bad)


INTEGERS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]


@PROPERTIES
@given(dtype=st.sampled_from(INTEGERS + [np.float16, np.float32, np.float64]),
       values=st.lists(st.integers(0, 120), min_size=1, max_size=20))
def test_every_numeric_dtype_gives_the_value_rounded_once_to_single(rates, dtype, values):
    ages = np.array(values).astype(dtype)
    r = voralex.absolute_risk(rates, ages, 2, 5)
    expected = voralex.absolute_risk(rates, ages.astype(np.float64), 2, 5)
    assert bits(r.probability) == bits(expected.probability)
    assert list(r.error) == list(expected.error)


@PROPERTIES
@given(x=st.floats(allow_nan=False, allow_infinity=False, min_value=0, max_value=120))
def test_a_float64_is_rounded_once_and_a_float32_taken_as_it_is(rates, x):
    f32 = np.float32(x)
    assert bits(voralex.absolute_risk(rates, x, 1.5, 3).probability.reshape(1)) == \
        bits(voralex.absolute_risk(rates, np.array([f32]), 1.5, 3).probability)


def test_non_numbers_are_refused_with_a_clear_message(rates):
    cases = [([True, False], "age must hold numbers, not bool"),
             (np.array(["40"]), "age must hold numbers, not str (convert it first, e.g. with pandas.to_numeric)"),
             (np.array([40, "x"], dtype=object), "age must hold numbers, not object"),
             (pd.Series(["40", "50"]), "not object"),
             (np.array([40 + 1j]), "age must hold numbers, not complex"),
             (np.array(["2020-01-01"], dtype="datetime64[D]"), "not datetime64")]
    for value, message in cases:
        with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
            voralex.absolute_risk(rates, value, 2, 10)
    with pytest.raises(TypeError, match="rr must hold numbers"):
        voralex.absolute_risk(rates, 40, [None], 10)
    # A pandas Series, of any numeric dtype, is its values.
    s = pd.Series([40, 50], index=["x", "y"])
    assert bits(voralex.absolute_risk(rates, s, 2, 10).probability) == \
        bits(voralex.absolute_risk(rates, [40, 50], 2, 10).probability)


def test_data_frames_are_matched_as_batch_matches_its_header_and_keep_the_rest(rates):
    d = pd.DataFrame({"note": ["x", "y", "z"], "YEARS": [10, 20, 0], "Age": [40.0, 50, 60], "rR": [1, 2, 3],
                      "Prevalence": [np.nan, 10, 10]}, index=pd.Index([7, 8, 9], name="key"))
    r = voralex.absolute_risk(rates, data=d)
    assert list(r.columns) == list(d.columns) + ["age_reached", "probability", "error"]
    pd.testing.assert_frame_equal(r[d.columns], d)
    assert str(r.age_reached.dtype) == "Int32" and r.probability.dtype == np.float32
    arrays = voralex.absolute_risk(rates, d.Age, d.rR, d.YEARS, d.Prevalence)
    assert bits(r.probability) == bits(arrays.probability)
    pd.testing.assert_frame_equal(arrays.to_frame(), r[["age_reached", "probability", "error"]].reset_index(drop=True))
    assert d.columns.tolist() == ["note", "YEARS", "Age", "rR", "Prevalence"]  # the input is left alone

    refusals = [
        (d.drop(columns="YEARS"), "data: the header lacks the column years; it names"),
        (d[["note", "Prevalence"]], "data: the header lacks the columns age, rr, years"),
        (d.assign(AGE=1), "data: the header names the column age twice"),
        (d.assign(Probability=1), 'data: the header names the column "Probability", which the output adds'),
        (d.rename(columns={"YEARS": " years"}), '" years" has blanks around the name'),
    ]
    for frame, message in refusals:
        with pytest.raises(ValueError, match=message):
            voralex.absolute_risk(rates, data=frame)
    with pytest.raises(ValueError, match="which the output adds"):
        voralex.risk_curve(rates, data=d.assign(year=1))
    with pytest.raises(TypeError, match="column Age must hold numbers, not object"):
        voralex.absolute_risk(rates, data=d.assign(Age=d.Age.astype(str)))
    with pytest.raises(TypeError, match="not from both"):
        voralex.absolute_risk(rates, 50, data=d)
    with pytest.raises(TypeError, match="data must be a pandas DataFrame"):
        voralex.absolute_risk(rates, data={"age": [1]})
    assert len(voralex.absolute_risk(rates, data=d.iloc[:0])) == 0


def test_risk_curve_rows_one_per_year_one_for_none_one_for_a_reason(rates):
    c = voralex.risk_curve(rates, age=[40.5, 60, 30], rr=[2, 1.5, -1], years=[3.7, 0.5, 5])
    assert list(c.columns) == ["patient", "year", "year_end_age", "cumulative_probability", "error"]
    assert c.patient.tolist() == [0, 0, 0, 1, 2]
    assert c.year.tolist()[:4] == [1, 2, 3, 0] and c.year.isna().tolist() == [False] * 4 + [True]
    assert c.year_end_age.tolist()[:4] == [41, 42, 43, 60]
    assert c.cumulative_probability.iloc[3] == 0 and np.isnan(c.cumulative_probability.iloc[4])
    assert c.error.tolist() == [None] * 4 + ["rr is negative"]
    assert (np.diff(c.cumulative_probability.iloc[:3]) > 0).all()
    last = voralex.absolute_risk(rates, 40.5, 2, 3.7).probability
    assert bits(c.cumulative_probability.iloc[2:3]) == bits(last.reshape(1))


def random_patients(n, seed):
    rng = np.random.default_rng(seed)
    return (np.round(rng.uniform(15, 105, n), 1), np.round(rng.uniform(0, 20, n), 2),
            np.round(rng.uniform(-2, 90, n), 1), np.where(rng.random(n) < 0.5, np.nan, np.round(rng.uniform(-5, 105, n))))


def test_one_thread_and_many_give_identical_results(rates):
    patients = random_patients(50_000, 7)
    one = voralex.absolute_risk(rates, *patients, threads=1)
    assert (one.error == None).sum() > 5000  # noqa: E711
    for threads in (2, 7, None):
        r = voralex.absolute_risk(rates, *patients, threads=threads)
        assert bits(r.probability) == bits(one.probability)
        assert list(r.error) == list(one.error) and r.age_reached.tolist() == one.age_reached.tolist()
    short = [p[:3000] for p in patients]
    pd.testing.assert_frame_equal(voralex.risk_curve(rates, *short, threads=1),
                                  voralex.risk_curve(rates, *short, threads=6))


def test_many_python_threads_at_once_on_one_table(rates):
    patients = random_patients(20_000, 11)
    expected = bits(voralex.absolute_risk(rates, *patients, threads=1).probability)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        calls = [pool.submit(voralex.absolute_risk, rates, *patients, threads=t) for t in (1, 2, 3, 4) * 4]
        assert all(bits(c.result().probability) == expected for c in calls)



def test_the_default_threads_follow_the_cpus_the_process_may_use(rates):
    mask = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(mask)})
        assert voralex._threads(None) == 1
    finally:
        os.sched_setaffinity(0, mask)
    assert voralex._threads(None) == len(mask)


def test_a_tables_shared_curves_change_no_result():
    table = voralex.read_rate_table(SAMPLE)
    age, rr, years, prevalence = random_patients(3000, 13)
    # Calls of fewer than 64 patients compute each patient alone.
    alone = np.concatenate([voralex.absolute_risk(table, age[i:i + 50], rr[i:i + 50], years[i:i + 50],
                                                  prevalence[i:i + 50]).probability for i in range(0, 3000, 50)])
    short = voralex.absolute_risk(table, age, rr, np.minimum(years, 5), prevalence)  # curves met short first
    longer = voralex.absolute_risk(table, age, rr, years, prevalence)
    warm = voralex.absolute_risk(table, age, rr, years, prevalence, threads=3)
    assert bits(longer.probability) == bits(alone) == bits(warm.probability)
    assert bits(short.probability) == bits(voralex.absolute_risk(voralex.read_rate_table(SAMPLE), age, rr,
                                                                 np.minimum(years, 5), prevalence).probability)
