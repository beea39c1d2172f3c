"""Writes a Parquet file with pyarrow as other tools do: dictionary encoding, snappy, nulls,
lists, structs, a dictionary-typed column, small integer types and a timestamp column.

usage: write_parquet_sample.py FILE
"""
import sys

import pyarrow as pa
import pyarrow.parquet as pq

peak_type = pa.struct([
    pa.field("mz", pa.float64()),
    pa.field("charge", pa.int32()),
    pa.field("labels", pa.list_(pa.string())),
])
evidence_type = pa.list_(pa.struct([pa.field("run", pa.string()), pa.field("rt", pa.float32())]))

table = pa.table({
    "id": pa.array([10, 11, 12, 13, 14], pa.int64()),
    "small": pa.array([-3, 0, None, 127, 5], pa.int8()),
    "count": pa.array([0, 4000000000, 1, None, 2], pa.uint32()),
    "name": pa.array(["PEPTIDE", "PEPTIDE", None, "PROTEIN", "PEPTIDE"]),
    "category": pa.DictionaryArray.from_arrays(pa.array([0, 1, None, 1, 0], pa.int8()), pa.array(["target", "decoy"])),
    "score": pa.array([0.25, None, 3.5, -1.0, 1e-300]),
    "ratio": pa.array([1.5, 2.5, None, 0.0, -0.125], pa.float32()),
    "flag": pa.array([True, None, False, True, False]),
    "tags": pa.array([["a", None], [], None, ["b"], ["c", "d", "e"]], pa.list_(pa.string())),
    "ints": pa.array([[1, 2], None, [3], [], [None, 4]], pa.list_(pa.int64())),
    "peak": pa.array([
        {"mz": 400.5, "charge": 2, "labels": ["x", "y"]},
        None,
        {"mz": 401.25, "charge": None, "labels": None},
        {"mz": 402.0, "charge": 3, "labels": []},
        {"mz": None, "charge": 1, "labels": ["z"]},
    ], peak_type),
    "evidence": pa.array([
        [{"run": "r1", "rt": 1.5}],
        [],
        None,
        [{"run": "r2", "rt": None}, {"run": None, "rt": 2.75}],
        [{"run": "r3", "rt": 4.0}],
    ], evidence_type),
    "when": pa.array([0, 1, 2, 3, 4], pa.timestamp("ms")),
}).replace_schema_metadata({"origin": "pyarrow", "file_type": "sample"})

pq.write_table(table, sys.argv[1], compression="snappy", use_dictionary=True, row_group_size=2)
