"""Peer of the keyed comparison benchmark: pyarrow's full outer join of the two tables by key, then
every other column compared (null equals null, NaN equals NaN). Prints rows compared, keys in one
table only and differing cells.

usage: keyed_compare_pyarrow.py FIRST SECOND KEY THREADS
"""
import sys

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

first_path, second_path, key, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
pa.set_cpu_count(threads)
pa.set_io_thread_count(threads)
first = pq.read_table(first_path, use_threads=threads > 1)
second = pq.read_table(second_path, use_threads=threads > 1)
others = [name for name in first.column_names if name != key]
first = first.append_column("__in_first", pa.array([True] * first.num_rows))
second = second.append_column("__in_second", pa.array([True] * second.num_rows))
joined = first.join(second, keys=key, join_type="full outer", left_suffix="_1", right_suffix="_2", use_threads=threads > 1)
both = pc.and_(pc.is_valid(joined["__in_first"]), pc.is_valid(joined["__in_second"]))
compared = pc.sum(both.cast("int64")).as_py() or 0
differing = 0
for name in others:
    a, b = joined[name + "_1"], joined[name + "_2"]
    same = pc.or_kleene(pc.equal(a, b), pc.and_(pc.is_null(a), pc.is_null(b)))
    if str(a.type) in ("double", "float"):
        same = pc.or_kleene(same, pc.and_(pc.is_nan(a), pc.is_nan(b)))
    differ = pc.and_(both, pc.invert(pc.fill_null(same, False)))
    differing += pc.sum(differ.cast("int64")).as_py() or 0
print(f"rows compared: {compared}, keys in one table only: {joined.num_rows - compared}, differing cells: {differing}")
