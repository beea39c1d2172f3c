"""Peer of the keyed comparison benchmark: polars' full join of the two tables by key, then every
other column compared (null equals null, NaN equals NaN). Prints rows compared, keys in one table only
and differing cells. The thread count is set by POLARS_MAX_THREADS in the environment.

usage: keyed_compare_polars.py FIRST SECOND KEY
"""
import sys

import polars as pl

first, second, key = sys.argv[1], sys.argv[2], sys.argv[3]
a = pl.scan_parquet(first)
b = pl.scan_parquet(second)
others = [name for name in a.collect_schema().names() if name != key]
joined = a.join(b, on=key, how="full", suffix="_2", coalesce=False)
both = pl.col(key).is_not_null() & pl.col(key + "_2").is_not_null()


def same(name):
    x, y = pl.col(name), pl.col(name + "_2")
    equal = x.eq_missing(y)
    if a.collect_schema()[name] in (pl.Float32, pl.Float64):
        equal = equal | (x.is_nan() & y.is_nan()).fill_null(False)
    return equal


result = joined.select(
    both.sum().alias("compared"),
    (~both).sum().alias("one_side"),
    pl.sum_horizontal([(~same(n) & both).sum() for n in others]).alias("differing"),
).collect()
row = result.row(0)
print(f"rows compared: {row[0]}, keys in one table only: {row[1]}, differing cells: {row[2]}")
