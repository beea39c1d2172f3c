"""A DIA result table written as Parquet holds the same cells as its TSV form (read by pyarrow).

Usage: check_glimra_table.py TABLE.parquet TABLE.tsv
"""
import csv
import math
import sys

import pyarrow.parquet as pq


def cell(value):
    if value is None:
        return "NA"
    if isinstance(value, float):
        if not math.isfinite(value):
            return "NA"
        return value
    return str(value)


def main():
    table = pq.read_table(sys.argv[1])
    with open(sys.argv[2], newline="") as handle:
        rows = list(csv.reader(handle, delimiter="\t"))
    header, body = rows[0], rows[1:]
    if table.column_names != header:
        sys.exit(f"columns differ: {table.column_names} vs {header}")
    if table.num_rows != len(body):
        sys.exit(f"row counts differ: {table.num_rows} vs {len(body)}")
    columns = table.to_pydict()
    for r, line in enumerate(body):
        for c, name in enumerate(header):
            value = cell(columns[name][r])
            text = line[c]
            if isinstance(value, float):
                if text == "NA" or abs(float(text) - value) > 1e-9 * max(1.0, abs(value)):
                    sys.exit(f"row {r} column {name}: {value} vs {text}")
            elif value != text:
                sys.exit(f"row {r} column {name}: {value!r} vs {text!r}")
    print(f"{table.num_rows} rows x {table.num_columns} columns agree")


if __name__ == "__main__":
    main()
