"""Checks a QPX directory against the public QPX record schemas (.avsc): every table opens in pyarrow,
holds every field of its record with the same name, order and type (identity columns may follow),
carries the file metadata, and its cross-references resolve.

usage: check_qpx_tables.py QPX_DIRECTORY AVSC_DIRECTORY
"""
import json
import sys
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

qpx, avsc = Path(sys.argv[1]), Path(sys.argv[2])
IDENTITY = {"feature": ["feature_id"], "psm": ["psm_id", "feature_id"], "pg": ["pg_id"]}
FILE_TYPE = {"feature": "feature_file", "psm": "psm_file", "pg": "pg_file"}


def avsc_type(t):
    """Type text of an avsc type, without nullability."""
    if isinstance(t, list):
        (inner,) = [x for x in t if x != "null"]
        return avsc_type(inner)
    if isinstance(t, dict):
        if t["type"] == "array":
            return f"list<{avsc_type(t['items'])}>"
        if t["type"] in ("struct", "record"):
            return "struct<" + ", ".join(f"{f['name']}: {avsc_type(f['type'])}" for f in t["fields"]) + ">"
        return avsc_type(t["type"])
    return {"string": "string", "int": "int32", "int32": "int32", "float32": "float", "long": "int64"}[t]


def arrow_type(t):
    if pa.types.is_list(t) or pa.types.is_large_list(t):
        return f"list<{arrow_type(t.value_type)}>"
    if pa.types.is_struct(t):
        return "struct<" + ", ".join(f"{t.field(i).name}: {arrow_type(t.field(i).type)}" for i in range(t.num_fields)) + ">"
    return {pa.string(): "string", pa.int32(): "int32", pa.int64(): "int64", pa.float32(): "float"}[t]


def record_fields(view):
    doc = json.loads((avsc / f"{view}.avsc").read_text())
    fields = [f for f in doc["fields"] if f["name"] != "file_metadata"]
    if view == "psm":
        fields = fields[0]["type"]["items"]["fields"]
    metadata = [f["name"] for f in doc["fields"][0]["type"]["fields"]]
    return fields, metadata


tables = {}
for view, file_name in (("feature", "quantms.feature.parquet"), ("psm", "quantms.psm.parquet"), ("pg", "quantms.pg.parquet")):
    table = pq.read_table(qpx / file_name)
    tables[view] = table
    fields, metadata_keys = record_fields(view)
    expected = [(f["name"], avsc_type(f["type"])) for f in fields] + [(c, "int64") for c in IDENTITY[view]]
    actual = [(f.name, arrow_type(f.type)) for f in table.schema]
    assert actual == expected, f"{view}: columns differ\n got {actual}\nwant {expected}"
    for f in fields:
        nullable = isinstance(f["type"], list) and "null" in f["type"]
        column = table.column(f["name"])
        assert nullable or column.null_count == 0, f"{view}.{f['name']} holds nulls"
    metadata = {k.decode(): v.decode() for k, v in (table.schema.metadata or {}).items()}
    for key in metadata_keys:
        assert key in metadata, f"{view}: metadata {key} missing"
    assert metadata["file_type"] == FILE_TYPE[view], metadata
    ids = table.column(IDENTITY[view][0]).to_pylist()
    assert ids == list(range(len(ids))), f"{view}: identity column {ids}"

feature_ids = set(tables["feature"].column("feature_id").to_pylist())
for ref in tables["psm"].column("feature_id").to_pylist():
    assert ref is None or ref in feature_ids, f"psm.feature_id {ref} has no feature"
print("rows:", {view: t.num_rows for view, t in tables.items()})
if len(sys.argv) > 3:
    print(json.dumps({view: t.to_pylist() for view, t in tables.items()}, default=str))
