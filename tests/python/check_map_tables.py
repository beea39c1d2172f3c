"""Opens the tables of a Parquet map directory with pyarrow and checks the column types a reader relies on.

usage: check_map_tables.py DIRECTORY feature|consensus
"""
import sys
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

folder, kind = Path(sys.argv[1]), sys.argv[2]
main = "features" if kind == "feature" else "consensus_features"
features = pq.read_table(folder / f"{main}.parquet")
for name in ("rt", "mz", "intensity"):
    assert features.schema.field(name).type == pa.float64(), (name, features.schema.field(name).type)
assert features.schema.field("unique_id").type == pa.int64()
meta = features.schema.field("meta_values").type
assert pa.types.is_list(meta) and meta.value_type.field("name").type == pa.string(), meta
ids = pq.read_table(folder / "peptide_identifications.parquet")
hits = ids.schema.field("hits").type.value_type
assert hits.field("sequence").type == pa.string() and hits.field("score").type == pa.float64(), hits
rows = ids.to_pylist()
assert any(r["feature_row"] is None for r in rows), "unassigned identifications have no feature row"
assert all(r["feature_row"] is None or 0 <= r["feature_row"] < features.num_rows for r in rows)
proteins = pq.read_table(folder / "protein_identifications.parquet").to_pylist()
assert proteins[0]["identifier"] == "run_A" and proteins[0]["hits"][0]["accession"] == "sp|P1|A_YEAST", proteins[0]
header = pq.read_table(folder / "map.parquet")
assert header.num_rows == 1
if kind == "consensus":
    handles = features.schema.field("handles").type.value_type
    assert handles.field("map_index").type == pa.int64(), handles
    assert len(header.to_pylist()[0]["column_headers"]) > 0
print("ok", features.num_rows, ids.num_rows)
