"""Writes two tables for the keyed comparison benchmark: ROWS rows, 10 columns, the second in another
row order with one changed cell per 10,000 rows. Prints the decoded size of one table.

usage: keyed_compare_data.py FOLDER ROWS
"""
import sys
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

folder, rows = Path(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(7)
ids = np.arange(rows, dtype=np.int64)
runs = np.array([f"run_{i:02d}.mzML" for i in range(24)])
residues = np.array(list("ACDEFGHIKLMNPQRSTVWY"))
peptides = np.array(["".join(rng.choice(residues, 12)) for _ in range(50000)])
table = pa.table({
    "id": ids,
    "run": pa.array(runs[rng.integers(0, len(runs), rows)]),
    "peptide": pa.array(peptides[rng.integers(0, len(peptides), rows)]),
    "charge": rng.integers(1, 5, rows).astype(np.int32),
    "mz": rng.uniform(300, 1800, rows),
    "rt": rng.uniform(0, 7200, rows),
    "intensity": rng.lognormal(12, 2, rows).astype(np.float32),
    "score": rng.normal(0, 1, rows),
    "decoy": rng.random(rows) < 0.5,
    "q": rng.uniform(0, 0.05, rows),
})
pq.write_table(table, folder / "first.parquet", compression="zstd", row_group_size=1 << 20)

changed = np.arange(0, rows, 10000)
columns = ["mz", "rt", "score", "q", "charge", "peptide", "intensity"]
data = {name: table.column(name).to_numpy(zero_copy_only=False).copy() for name in table.column_names}
for k, row in enumerate(changed):
    name = columns[k % len(columns)]
    if name == "peptide":
        data[name][row] = data[name][row] + "K"
    elif name == "charge":
        data[name][row] += 1
    else:
        data[name][row] = data[name][row] * 1.5 + 1
order = rng.permutation(rows)
second = pa.table({name: pa.array(values[order]) if name not in ("run", "peptide") else pa.array(values[order], pa.string())
                   for name, values in data.items()})
pq.write_table(second, folder / "second.parquet", compression="snappy", row_group_size=500000)
print(f"decoded size of one table: {table.nbytes / 2**20:.1f} MiB; changed cells: {len(changed)}")
