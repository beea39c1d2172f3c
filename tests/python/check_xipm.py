"""Reads .xipm peak-map files with pyarrow and checks their documented layout.

Usage:
  check_xipm.py layout <file.xipm> <run numbers>  columns, types, metadata, row invariants; the run numbers
                                                 (comma-separated) the file must hold; prints the row count
  check_xipm.py same <a.xipm> <b.xipm>           both files hold the same rows (in any order)
  check_xipm.py whole_run <file.xipm>            every row extracts the whole run (null RT bounds)
  check_xipm.py ion_mobility <file.xipm>         every row carries peak ion mobilities inside its bounds; MS2 rows are filtered
  check_xipm.py ms2_precursors <file.xipm>       prints the precursors (sequence/charge) that have an MS2 peak map
"""
import sys

import pyarrow as pa
import pyarrow.parquet as pq

COLUMNS = [
    ("run_number", pa.int64(), False), ("run_id", pa.string(), False), ("ms_level", pa.int32(), False),
    ("native_id", pa.string(), False), ("precursor_id", pa.string(), False), ("transition_id", pa.string(), True),
    ("isotope", pa.int32(), True), ("decoy", pa.bool_(), False), ("peptide_sequence", pa.string(), True),
    ("precursor_charge", pa.int32(), True), ("precursor_mz", pa.float64(), False),
    ("product_mz", pa.float64(), True), ("target_mz", pa.float64(), False), ("mz_lower", pa.float64(), False),
    ("mz_upper", pa.float64(), False), ("rt_start", pa.float64(), True), ("rt_end", pa.float64(), True),
    ("target_im", pa.float64(), True), ("im_lower", pa.float64(), True), ("im_upper", pa.float64(), True),
    ("num_peaks", pa.int64(), False), ("rt", None, False), ("mz", None, False), ("intensity", None, False),
    ("im", None, True),
]


def layout(path, runs):
    expected_runs = set(int(x) for x in runs.split(","))
    table = pq.read_table(path)
    problems = []
    meta = pq.read_metadata(path).metadata or {}
    if meta.get(b"zelvor.format") != b"xipm":
        problems.append("format key %r" % meta.get(b"zelvor.format"))
    if [f.name for f in table.schema] != [c[0] for c in COLUMNS]:
        problems.append("columns %r" % table.column_names)
    else:
        for (name, typ, nullable), field in zip(COLUMNS, table.schema):
            if typ is None:
                if not pa.types.is_list(field.type) or field.type.value_type != pa.float64():
                    problems.append("%s: type %s" % (name, field.type))
            elif field.type != typ:
                problems.append("%s: type %s" % (name, field.type))
            if field.nullable != nullable:
                problems.append("%s: nullable %s" % (name, field.nullable))
    rows = table.to_pylist()
    seen_runs = set()
    for r in rows:
        seen_runs.add(r["run_number"])
        n = r["num_peaks"]
        if n == 0 or len(r["rt"]) != n or len(r["mz"]) != n or len(r["intensity"]) != n:
            problems.append("%s: peak lists do not match num_peaks" % r["native_id"])
        if r["im"] is not None and len(r["im"]) != n:
            problems.append("%s: im list length" % r["native_id"])
        if any(m < r["mz_lower"] - 1e-9 or m > r["mz_upper"] + 1e-9 for m in r["mz"]):
            problems.append("%s: peak outside the m/z window" % r["native_id"])
        if r["rt_start"] is not None and any(t < r["rt_start"] - 1e-9 or t > r["rt_end"] + 1e-9 for t in r["rt"]):
            problems.append("%s: peak outside the RT range" % r["native_id"])
        if r["ms_level"] == 1:
            if r["transition_id"] is not None or r["isotope"] is None or r["product_mz"] is not None:
                problems.append("%s: MS1 row with fragment columns" % r["native_id"])
        elif r["ms_level"] == 2:
            if r["transition_id"] != r["native_id"] or r["isotope"] is not None:
                problems.append("%s: MS2 row without its transition" % r["native_id"])
        else:
            problems.append("ms_level %r" % r["ms_level"])
    if seen_runs != expected_runs:
        problems.append("run numbers %r, expected %r" % (sorted(seen_runs), sorted(expected_runs)))
    for p in problems[:20]:
        print(p)
    print("rows", len(rows))
    return 1 if problems else 0


def same(a, b):
    def rows(path):
        data = pq.read_table(path).to_pylist()
        return sorted(data, key=lambda r: (r["run_number"], r["ms_level"], r["run_id"], r["native_id"]))

    ra, rb = rows(a), rows(b)
    if ra != rb:
        print("rows differ: %d vs %d" % (len(ra), len(rb)))
        return 1
    print("rows", len(ra))
    return 0


def whole_run(path):
    rows = pq.read_table(path, columns=["rt_start", "rt_end"]).to_pylist()
    bad = [r for r in rows if r["rt_start"] is not None or r["rt_end"] is not None]
    print("rows", len(rows), "restricted", len(bad))
    return 1 if bad or not rows else 0


def ion_mobility(path):
    rows = pq.read_table(path).to_pylist()
    problems = []
    for r in rows:
        if r["im"] is None or r["target_im"] is None:
            problems.append("%s: no ion mobility" % r["native_id"])
        elif r["ms_level"] == 2:
            if r["im_lower"] is None or any(v < r["im_lower"] - 1e-9 or v > r["im_upper"] + 1e-9 for v in r["im"]):
                problems.append("%s: ion mobility outside its bounds" % r["native_id"])
    for p in problems[:20]:
        print(p)
    print("rows", len(rows))
    return 1 if problems or not rows else 0


def ms2_precursors(path):
    # The precursors with an MS2 peak map, one "sequence/charge" per line.
    table = pq.read_table(path, columns=["peptide_sequence", "precursor_charge", "ms_level"]).to_pylist()
    for precursor in sorted({"%s/%d" % (r["peptide_sequence"], r["precursor_charge"]) for r in table
                             if r["ms_level"] == 2}):
        print(precursor)
    return 0


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "layout":
        sys.exit(layout(sys.argv[2], sys.argv[3]))
    if mode == "same":
        sys.exit(same(sys.argv[2], sys.argv[3]))
    if mode == "whole_run":
        sys.exit(whole_run(sys.argv[2]))
    if mode == "ion_mobility":
        sys.exit(ion_mobility(sys.argv[2]))
    if mode == "ms2_precursors":
        sys.exit(ms2_precursors(sys.argv[2]))
    sys.exit("unknown mode " + mode)
