"""Reads an idparquet file with pyarrow and checks its layout against the identifications we wrote.

Usage: check_idparquet.py <file.idparquet> <identifications> <hits>
"""
import sys

import pyarrow.parquet as pq


def main():
    path, ids, hits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    table = pq.read_table(path)
    meta = pq.read_metadata(path).metadata
    problems = []
    if meta.get(b"zelvor.format") != b"idparquet":
        problems.append("format key %r" % meta.get(b"zelvor.format"))
    if b"<IdentificationRun" not in meta.get(b"zelvor.protein_identifications", b""):
        problems.append("no identification runs in the metadata")
    expected = ["identifier", "score_type", "higher_score_better", "significance_threshold", "rt", "mz",
                "spectrum_reference", "base_name", "experiment_label", "meta", "hits"]
    if table.column_names != expected:
        problems.append("columns %r" % table.column_names)
    if table.num_rows != ids:
        problems.append("%d rows, expected %d" % (table.num_rows, ids))
    rows = table.to_pylist()
    count = sum(len(r["hits"]) for r in rows)
    if count != hits:
        problems.append("%d hits, expected %d" % (count, hits))
    for r in rows:
        for h in r["hits"]:
            for e in h["evidences"]:
                if len(e["aa_before"]) != 1 or e["start"] > e["end"] and e["start"] != -1:
                    problems.append("bad evidence %r" % e)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
