"""Lists the feature-score columns (VAR_...) of a working file: a GRZ file (read with sqlite3) or
a GRZPQ archive (read with pyarrow), over its MS1, MS2 and transition feature tables.

Usage: check_score_columns.py PATH [+COLUMN | -COLUMN]...
A +COLUMN must be present, a -COLUMN absent. Prints the columns as JSON; exits 1 on a mismatch.
"""
import json
import os
import sqlite3
import sys

import pyarrow.parquet as pq

TABLES = ["FEATURE_MS1", "FEATURE_MS2", "FEATURE_TRANSITION"]


def score_columns(path):
    columns = set()
    if os.path.isdir(path):
        for table in TABLES:
            file = os.path.join(path, table.lower() + ".parquet")
            if os.path.exists(file):
                columns.update(pq.read_schema(file).names)
    else:
        db = sqlite3.connect(path)
        for table in TABLES:
            columns.update(row[1] for row in db.execute(f"PRAGMA table_info({table})"))
    return sorted(c for c in columns if c.startswith("VAR_"))


def main():
    columns = score_columns(sys.argv[1])
    print(json.dumps(columns))
    wrong = [a for a in sys.argv[2:] if (a[0] == "+") != (a[1:] in columns)]
    if wrong:
        print("unexpected: " + " ".join(wrong), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
