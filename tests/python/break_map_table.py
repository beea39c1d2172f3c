"""Damages one column of a map table in place, as a hostile or careless writer would.

usage: break_map_table.py FILE COLUMN null|string|drop|earlier
  null    the column's first value becomes null (the column nullable)
  string  the column's values become their text ("abc" where the text is not a number)
  drop    the column is removed
  earlier a list of structs loses the members that earlier versions did not write
          (the protein groups' data arrays)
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
elif action == "earlier":
    later = {"float_data_arrays", "integer_data_arrays"}
    element = table.schema.field(index).type.value_field
    kept = [f for f in element.type if f.name not in later]
    element_type = pa.struct(kept)
    rows = [[{k: v for k, v in item.items() if k not in later} for item in row] for row in values]
    field = pa.field(column, pa.list_(pa.field("element", element_type, nullable=element.nullable)),
                     nullable=table.schema.field(index).nullable)
    table = table.set_column(index, field, pa.array(rows, field.type))
else:
    sys.exit(f"unknown action {action}")
pq.write_table(table, path)
