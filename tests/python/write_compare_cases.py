"""Writes pairs of Parquet tables with pyarrow, as other writers make them (dictionary encoding,
snappy and zstd, several row groups, nulls, lists and structs), for the keyed comparison tests.

usage: write_compare_cases.py FOLDER

Files: base.parquet and one file per case, named <case>.parquet; see CASES below.
"""
import sys
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

folder = Path(sys.argv[1])
folder.mkdir(parents=True, exist_ok=True)

part = pa.struct([pa.field("a", pa.int32()), pa.field("b", pa.string())])


def base_rows():
    return {
        "id": list(range(1, 9)),
        "name": ["alpha", "beta", None, "gamma", "delta", "alpha", "beta", "tab\there"],
        "value": [1.5, 2.0, None, 0.0, -3.25, 100.0, 1e-300, float("nan")],
        "small": [1.5, 2.5, 3.5, None, 4.5, 5.5, 6.5, 7.5],
        "count": [10, 20, 30, 40, None, 60, 70, 80],
        "tags": [["x", "y"], [], None, ["z"], ["x", "y", "z"], ["q"], ["r", "s"], ["t"]],
        "part": [{"a": 1, "b": "one"}, None, {"a": 3, "b": None}, {"a": 4, "b": "four"}, {"a": 5, "b": "five"},
                 {"a": 6, "b": "six"}, {"a": 7, "b": "seven"}, {"a": 8, "b": "eight"}],
    }


def table(rows, drop=(), retype=None):
    arrays = {
        "id": pa.array(rows["id"], pa.int64()),
        "name": pa.array(rows["name"], pa.string()).dictionary_encode(),
        "value": pa.array(rows["value"], pa.float64()),
        "small": pa.array(rows["small"], pa.float32()),
        "count": pa.array(rows["count"], pa.int32()),
        "tags": pa.array(rows["tags"], pa.list_(pa.string())),
        "part": pa.array(rows["part"], part),
    }
    if retype:
        name, arrow_type = retype
        arrays[name] = arrays[name].cast(arrow_type)
    return pa.table({k: v for k, v in arrays.items() if k not in drop})


def write(name, t, compression="snappy", row_group_size=3):
    pq.write_table(t, folder / f"{name}.parquet", compression=compression, row_group_size=row_group_size,
                   use_dictionary=True)


def changed(**edits):
    rows = base_rows()
    for column, (index, value) in edits.items():
        rows[column][index] = value
    return rows


def reordered(rows):
    order = [7, 2, 5, 0, 3, 6, 1, 4]
    return {k: [v[i] for i in order] for k, v in rows.items()}


write("base", table(base_rows()))
write("same", table(base_rows()), compression="zstd", row_group_size=5)
write("shuffled", table(reordered(base_rows())), compression="zstd")
write("within_ratio", table(changed(value=(5, 101.0))))
write("within_absdiff", table(changed(value=(3, 0.001))))
write("value_differs", table(changed(name=(1, "BETA"))))
write("null_differs", table(changed(count=(0, None))))
write("list_reordered", table(changed(tags=(4, ["z", "x", "y"]))))
write("struct_differs", table(changed(part=(3, {"a": 4, "b": "FOUR"}))))
rows = base_rows()
for column in rows:
    del rows[column][6]
write("key_missing", table(rows))
write("column_missing", table(base_rows(), drop=("count",)))
write("type_differs", table(base_rows(), retype=("count", pa.int64())))
rows = base_rows()
for column in rows:
    rows[column].append(rows[column][2])
write("duplicate_key", table(rows))
rows = changed(value=(1, 2.5), name=(4, "DELTA"))
write("two_differences", table(reordered(rows)))
write("empty", table({k: [] for k in base_rows()}))

# Types the tables do not model (timestamps, decimals) are compared and dumped as text.
import datetime
import decimal

stamps = [datetime.datetime(2024, 1, 1, 12, 0, i) for i in range(3)]
odd = pa.table({
    "id": pa.array([1, 2, 3], pa.int64()),
    "when": pa.array(stamps, pa.timestamp("ms")),
    "price": pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("3.30")], pa.decimal128(5, 2)),
})
write("odd_types", odd)
write("odd_types_same", odd.take([2, 0, 1]), compression="zstd")
changed_stamps = list(stamps)
changed_stamps[1] = datetime.datetime(2024, 1, 2, 12, 0, 1)
write("odd_types_changed", odd.set_column(1, "when", pa.array(changed_stamps, pa.timestamp("ms"))))

# Binary values: dumped as text with \xHH escapes, so a CSV reader accepts the file.
write("binary", pa.table({
    "id": pa.array([1, 2, 3], pa.int64()),
    "blob": pa.array([b"ab\t\n\x00\xff", None, b"back\\slash"], pa.binary()),
}))

# Larger tables for the matching and reading paths: ids 0..999 (numbered: one slot per value) and
# sparse ids (hashed), the second table shuffled and in row groups of 128 rows (uniform but the last)
# or of changing size; three changed cells and one null that differs.
import random

shuffle = random.Random(5)


def larger(ids):
    n = len(ids)
    return {
        "id": pa.array(ids, pa.int64()),
        "label": pa.array([f"row{i % 37}" for i in range(n)], pa.string()),
        "value": pa.array([i * 0.25 for i in range(n)], pa.float64()),
        "flag": pa.array([i % 3 == 0 for i in range(n)], pa.bool_()),
        "maybe": pa.array([None if i % 10 == 0 else i for i in range(n)], pa.int32()),
    }


for name, ids in (("numbered", list(range(1000))), ("sparse", [i * 1000003 - 7 for i in range(1000)])):
    columns = larger(ids)
    first = pa.table(columns)
    pq.write_table(first, folder / f"{name}_first.parquet", row_group_size=300)
    rows = {k: v.to_pylist() for k, v in columns.items()}
    rows["value"][17] += 1.0
    rows["label"][500] = "changed"
    rows["flag"][999] = not rows["flag"][999]
    rows["maybe"][20] = 5  # null in the first table
    order = list(range(1000))
    shuffle.shuffle(order)
    second = pa.table({k: pa.array([v[i] for i in order], columns[k].type) for k, v in rows.items()})
    pq.write_table(second, folder / f"{name}_second.parquet", row_group_size=128)
    with pq.ParquetWriter(folder / f"{name}_second_uneven.parquet", second.schema) as writer:
        start = 0
        for size in (100, 400, 50, 450):
            writer.write_table(second.slice(start, size))
            start += size

# A page whose compressed data is damaged (the page header intact): the reader's decompression fails.
pq.write_table(pa.table(larger(list(range(2000)))), folder / "corrupt_page_source.parquet", compression="snappy",
               use_dictionary=False)
damaged = bytearray((folder / "corrupt_page_source.parquet").read_bytes())
page = pq.ParquetFile(folder / "corrupt_page_source.parquet").metadata.row_group(0).column(1).data_page_offset
for i in range(page + 200, page + 260):
    damaged[i] ^= 0xFF
(folder / "corrupt_page.parquet").write_bytes(bytes(damaged))
