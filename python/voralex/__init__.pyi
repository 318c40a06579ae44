import os
from typing import Any, Optional, Union, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

__version__: str

ArrayLike = npt.ArrayLike

class TableError(ValueError):
    line: Optional[int]
    kind: str
    def __init__(self, message: str, line: Optional[int], kind: str) -> None: ...

class TableWarning(UserWarning): ...

class RateTable:
    @property
    def first_age(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def data_rows(self) -> int: ...
    @property
    def added_rows(self) -> int: ...
    @property
    def source(self) -> Optional[str]: ...
    @property
    def warnings(self) -> tuple[str, ...]: ...

class RiskResult:
    age_reached: np.ma.MaskedArray[Any, np.dtype[np.int32]]
    probability: npt.NDArray[np.float32]
    error: npt.NDArray[np.object_]
    probability_lower: Optional[npt.NDArray[np.float32]]
    probability_upper: Optional[npt.NDArray[np.float32]]
    limits_unordered: Optional[npt.NDArray[np.bool_]]
    @property
    def shape(self) -> tuple[int, ...]: ...
    def to_frame(self) -> pd.DataFrame: ...

def read_rate_table(path: Union[str, os.PathLike[str]]) -> RateTable: ...
def parse_rate_table(text: Union[str, bytes]) -> RateTable: ...
@overload
def absolute_risk(
    table: RateTable,
    age: ArrayLike,
    rr: ArrayLike,
    years: ArrayLike,
    prevalence: Optional[ArrayLike] = ...,
    *,
    rr_lower: Optional[ArrayLike] = ...,
    rr_upper: Optional[ArrayLike] = ...,
    threads: Optional[int] = ...,
) -> RiskResult: ...
@overload
def absolute_risk(table: RateTable, *, data: pd.DataFrame, threads: Optional[int] = ...) -> pd.DataFrame: ...
def risk_curve(
    table: RateTable,
    age: Optional[ArrayLike] = ...,
    rr: Optional[ArrayLike] = ...,
    years: Optional[ArrayLike] = ...,
    prevalence: Optional[ArrayLike] = ...,
    *,
    rr_lower: Optional[ArrayLike] = ...,
    rr_upper: Optional[ArrayLike] = ...,
    data: Optional[pd.DataFrame] = ...,
    threads: Optional[int] = ...,
) -> pd.DataFrame: ...
