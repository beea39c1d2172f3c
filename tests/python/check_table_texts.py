"""Tables whose texts are whole UTF-8: every Parquet file passes pyarrow's full validation (which
checks the UTF-8 of every string), every TSV file decodes as UTF-8 and holds no control byte but tab
and line end; and `text` appears in each table.

Usage: check_table_texts.py TEXT TABLE...
"""
import sys

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq


def parquet_holds(path, text):
    table = pq.read_table(path)
    table.validate(full=True)
    for column in table.columns:
        if pa.types.is_string(column.type) or pa.types.is_large_string(column.type):
            if pc.any(pc.match_substring(column, text)).as_py():
                return True
    return False


def tsv_holds(path, text):
    data = open(path, "rb").read()
    control = sorted({b for b in data if (b < 0x20 and b not in (0x09, 0x0A)) or b == 0x7F})
    if control:
        sys.exit(f"{path}: control bytes {control}")
    return text in data.decode("utf-8")


def main():
    text = sys.argv[1]
    for path in sys.argv[2:]:
        holds = parquet_holds(path, text) if path.endswith(".parquet") else tsv_holds(path, text)
        if not holds:
            sys.exit(f"{path}: no cell holds '{text}'")
        print(f"{path}: valid, holds '{text}'")


if __name__ == "__main__":
    main()
