"""Peer of the keyed comparison benchmark: DuckDB's full outer join of the two tables by key, then
every other column compared (null equals null, NaN equals NaN). Prints rows compared, keys in one
table only and differing cells.

usage: keyed_compare_duckdb.py FIRST SECOND KEY THREADS
"""
import sys

import duckdb
import pyarrow.parquet as pq

first, second, key, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
others = [name for name in pq.read_schema(first).names if name != key]
con = duckdb.connect()
con.execute(f"SET threads = {threads}")


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


# Differences per column: not (a = b, or both null, or both NaN); IS NOT DISTINCT FROM treats
# NaN = NaN in DuckDB.
differing = " + ".join(f"SUM(CASE WHEN a.{quoted(n)} IS NOT DISTINCT FROM b.{quoted(n)} THEN 0 ELSE 1 END) "
                       f"FILTER (WHERE a.{quoted(key)} IS NOT NULL AND b.{quoted(key)} IS NOT NULL)" for n in others)
query = f"""
SELECT COUNT(*) FILTER (WHERE a.{quoted(key)} IS NOT NULL AND b.{quoted(key)} IS NOT NULL) AS compared,
       COUNT(*) FILTER (WHERE a.{quoted(key)} IS NULL OR b.{quoted(key)} IS NULL) AS one_side,
       {differing} AS differing
FROM read_parquet(?) a FULL OUTER JOIN read_parquet(?) b ON a.{quoted(key)} = b.{quoted(key)}
"""
compared, one_side, differing = con.execute(query, [first, second]).fetchone()
print(f"rows compared: {compared}, keys in one table only: {one_side}, differing cells: {differing}")
