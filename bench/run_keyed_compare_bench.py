"""Keyed comparison of two Parquet tables of ROWS rows (default 5 million, 10 columns, the second in
another row order and row-group size, one changed cell per 10,000 rows): KeyedTableCompare against
DuckDB, polars and pyarrow doing a full outer join by key and comparing every column, at one thread
and at all threads. Checked before figures: every side finds the same rows compared, keys in one
table only and differing cells. Floor: reading both files (cat).

usage: bench/run_keyed_compare_bench.py [--build DIR] [--rows N] [--repeats N] [--threads N]
"""
import os
import re
import tempfile
from pathlib import Path

import harness

args = harness.arguments(__doc__, rows=5_000_000, threads=os.cpu_count())
tool = str(args.bin / "KeyedTableCompare")


def ours(out):
    compared = int(re.search(r"compared: (\d+)", out).group(1))
    keys = re.search(r"Key differences \((\d+)\)", out)
    values = re.search(r"Value differences \((\d+)\)", out)
    return (compared, int(keys.group(1)) if keys else 0, int(values.group(1)) if values else 0)


def peer(out):
    m = re.search(r"rows compared: (\d+), keys in one table only: (\d+), differing cells: (\d+)", out)
    return tuple(int(x) for x in m.groups())


with tempfile.TemporaryDirectory() as work:
    work = Path(work)
    harness.run_measured(harness.Side("data", [harness.PYTHON, str(harness.BENCH / "keyed_compare_data.py"), str(work), str(args.rows)]))
    first, second = str(work / "first.parquet"), str(work / "second.parquet")
    print(f"keyed comparison, {args.rows:,} rows; {harness.machine_line()}")
    for threads in (1, args.threads):
        t = str(threads)
        sides = [
            harness.Side(f"KeyedTableCompare -threads {t}",
                         [tool, "-in1", first, "-in2", second, "-pk", "id", "-threads", t, "-max_reported", "0"],
                         threads=t, result=ours),
            harness.Side("DuckDB full outer join + compare",
                         [harness.PYTHON, str(harness.BENCH / "keyed_compare_duckdb.py"), first, second, "id", t], threads=t, result=peer),
            harness.Side("polars full join + compare", [harness.PYTHON, str(harness.BENCH / "keyed_compare_polars.py"), first, second, "id"],
                         threads=t, env={"POLARS_MAX_THREADS": t}, result=peer),
            harness.Side("pyarrow full outer join + compare",
                         [harness.PYTHON, str(harness.BENCH / "keyed_compare_pyarrow.py"), first, second, "id", t], threads=t, result=peer),
            harness.cat_floor([first, second]),
        ]
        runs = harness.compare(sides, sides[0].label, "rows compared, keys in one table only, differing cells",
                               f"threads {t}: wall and CPU seconds, peak memory per process", args.repeats,
                               accept_status=(0, 11))
        for peer_side in sides[1:4]:
            print(f"  {sides[0].label} / {peer_side.label}: wall {harness.ratio(runs, sides[0].label, peer_side.label):.2f}, "
                  f"cpu {harness.ratio(runs, sides[0].label, peer_side.label, 'cpu'):.2f}, "
                  f"peak {harness.ratio(runs, sides[0].label, peer_side.label, 'peak_mib'):.2f} (median of paired runs)")
