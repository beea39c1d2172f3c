"""Damages one column of a map table in place, as a hostile or careless writer would.

usage: break_map_table.py FILE COLUMN null|string|drop
  null    the column's first value becomes null (the column nullable)
  string  the column's values become their text ("abc" where the text is not a number)
  drop    the column is removed
"""
import sys

import pyarrow as pa
import pyarrow.parquet as pq

path, column, action = sys.argv[1], sys.argv[2], sys.argv[3]
table = pq.read_table(path)
index = table.schema.get_field_index(column)
if index < 0:
    sys.exit(f"no column {column}")
values = table.column(index).to_pylist()
if action == "null":
    values[0] = None
    field = pa.field(column, table.schema.field(index).type, nullable=True)
    table = table.set_column(index, field, pa.array(values, field.type))
elif action == "string":
    table = table.set_column(index, pa.field(column, pa.string()), pa.array(["abc" for _ in values], pa.string()))
elif action == "drop":
    table = table.remove_column(index)
else:
    sys.exit(f"unknown action {action}")
pq.write_table(table, path)
