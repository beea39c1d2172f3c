"""The peer of the keyed comparison benchmark: the same comparison in pyarrow (join by key, compare
every column). usage: keyed_compare_pyarrow.py FIRST SECOND KEY
"""
import sys
import time

import pyarrow.compute as pc
import pyarrow.parquet as pq

start = time.perf_counter()
first = pq.read_table(sys.argv[1])
second = pq.read_table(sys.argv[2])
key = sys.argv[3]
others = [name for name in first.column_names if name != key]
joined = first.join(second, keys=key, join_type="full outer", left_suffix="_1", right_suffix="_2")
missing = joined.num_rows - pc.sum(pc.and_(pc.is_valid(joined[others[0] + "_1"]), pc.is_valid(joined[others[0] + "_2"]))).as_py()
differences = 0
for name in others:
    a, b = joined[name + "_1"], joined[name + "_2"]
    same = pc.or_kleene(pc.equal(a, b), pc.and_(pc.is_null(a), pc.is_null(b)))
    if str(a.type) in ("double", "float"):
        same = pc.or_kleene(same, pc.and_(pc.is_nan(a), pc.is_nan(b)))
    differences += joined.num_rows - pc.sum(pc.fill_null(same, False).cast("int64")).as_py()
seconds = time.perf_counter() - start
print(f"rows compared: {joined.num_rows - missing}, differences: {differences}, seconds: {seconds:.3f}")
