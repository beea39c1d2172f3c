"""Reads the round-trip table written by the Parquet writer test with pyarrow and checks
schema, values, row groups, codec, encodings, statistics and key-value metadata.

usage: check_parquet_roundtrip.py FILE CODEC DICTIONARY(yes|no) STATISTICS(yes|no)
"""
import sys

import pyarrow as pa
import pyarrow.parquet as pq

EXPECTED_SCHEMA = pa.schema([
    pa.field("id", pa.int64(), nullable=False),
    pa.field("score", pa.float64()),
    pa.field("name", pa.string()),
    pa.field("tags", pa.list_(pa.string())),
    pa.field("flag", pa.bool_()),
    pa.field("charge", pa.int32()),
    pa.field("mz", pa.list_(pa.field("element", pa.float64(), nullable=False))),
    pa.field("intensity", pa.list_(pa.float32())),
    pa.field("ids", pa.list_(pa.int64())),
    pa.field("peak", pa.struct([
        pa.field("mz", pa.float64(), nullable=False),
        pa.field("charge", pa.int32()),
        pa.field("labels", pa.list_(pa.string())),
    ])),
    pa.field("evidence", pa.list_(pa.struct([
        pa.field("run", pa.string()),
        pa.field("rt", pa.float32()),
    ]))),
])

EXPECTED_ROWS = {
    "id": [1, 2, 3, 4],
    "score": [0.5, None, -1.25, 1e300],
    "name": ["alpha", "", None, "\u03b4-unicode"],
    "tags": [["a", "b"], [], None, ["c", None]],
    "flag": [True, False, None, True],
    "charge": [2, 3, 1, None],
    "mz": [[100.5], [200.25, 300.125], [], [1.0]],
    "intensity": [[1.5, None], None, [], [2.25]],
    "ids": [[7], [], [8, 9], None],
    "peak": [
        {"mz": 500.25, "charge": 2, "labels": ["x"]},
        None,
        {"mz": 600.5, "charge": None, "labels": []},
        {"mz": 700.75, "charge": 3, "labels": None},
    ],
    "evidence": [
        [{"run": "r1", "rt": 10.5}, {"run": "r2", "rt": None}],
        [],
        [{"run": None, "rt": 3.25}],
        None,
    ],
}

EXPECTED_METADATA = {"file_type": "roundtrip", "producer": "zelvor-test", "note": "\u00e9t\u00e9 = summer"}


def main():
    path, codec, dictionary, statistics = sys.argv[1], sys.argv[2].upper(), sys.argv[3] == "yes", sys.argv[4] == "yes"
    errors = []
    table = pq.read_table(path)
    if not table.schema.equals(EXPECTED_SCHEMA, check_metadata=False):
        errors.append(f"schema differs:\n{table.schema}\nexpected:\n{EXPECTED_SCHEMA}")
    for name, expected in EXPECTED_ROWS.items():
        if name not in table.column_names:
            errors.append(f"column {name} missing")
            continue
        got = table.column(name).to_pylist()
        if got != expected:
            errors.append(f"column {name}: {got!r} != {expected!r}")

    meta = pq.ParquetFile(path).metadata
    kv = {k.decode(): v.decode() for k, v in (meta.metadata or {}).items()}
    if kv != EXPECTED_METADATA:
        errors.append(f"key-value metadata {kv!r} != {EXPECTED_METADATA!r}")
    if meta.num_rows != 4 or meta.num_row_groups != 2:
        errors.append(f"{meta.num_rows} rows in {meta.num_row_groups} row groups, expected 4 in 2")
    for g in range(meta.num_row_groups):
        group = meta.row_group(g)
        for c in range(group.num_columns):
            chunk = group.column(c)
            if chunk.compression != codec:
                errors.append(f"row group {g} column {chunk.path_in_schema}: codec {chunk.compression}, expected {codec}")
            uses_dictionary = chunk.has_dictionary_page
            if uses_dictionary != (dictionary and chunk.physical_type != "BOOLEAN"):
                errors.append(f"row group {g} column {chunk.path_in_schema}: dictionary page {uses_dictionary}")
            if chunk.is_stats_set != statistics:
                errors.append(f"row group {g} column {chunk.path_in_schema}: statistics set {chunk.is_stats_set}")
    id_stats = meta.row_group(0).column(0).statistics
    if statistics and (id_stats.min, id_stats.max, id_stats.null_count) != (1, 3, 0):
        errors.append(f"id statistics of row group 0: {id_stats}")

    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
