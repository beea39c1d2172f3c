"""Checks the Parquet files of the DIA tools with pyarrow against their documented schemas.

Usage:
  check_grzpq.py archive DIR        every table file of a GRZPQ archive
  check_grzpq.py library DIR        the library tables of a Parquet transition library
  check_grzpq.py features FILE      a .precursor.feature.scores.parquet file
  check_grzpq.py transitions FILE   a .transition.feature.scores.parquet file
  check_grzpq.py trace FILE AXIS    a .xic (AXIS retention_time_array) or .xim (ion_mobility_array) file
  check_grzpq.py compare GRZ DIR    every table of a GRZ file (read with sqlite3) equals the archive's
Prints one JSON object (row counts and a few values) and exits 1 with a message on a mismatch.
"""
import json
import math
import os
import sqlite3
import sys

import pyarrow as pa
import pyarrow.parquet as pq

I, D, S = pa.int64(), pa.float64(), pa.string()

LIBRARY = {
    "version": [("ID", I)],
    "gene": [("ID", I), ("GENE_NAME", S), ("DECOY", I)],
    "protein": [("ID", I), ("PROTEIN_ACCESSION", S), ("DECOY", I)],
    "peptide": [("ID", I), ("UNMODIFIED_SEQUENCE", S), ("MODIFIED_SEQUENCE", S), ("DECOY", I)],
    "precursor": [("ID", I), ("TRAML_ID", S), ("GROUP_LABEL", S), ("PRECURSOR_MZ", D), ("CHARGE", I),
                  ("LIBRARY_INTENSITY", D), ("LIBRARY_RT", D), ("LIBRARY_DRIFT_TIME", D), ("DECOY", I)],
    "transition": [("ID", I), ("TRAML_ID", S), ("PRODUCT_MZ", D), ("CHARGE", I), ("TYPE", S), ("ANNOTATION", S),
                   ("ORDINAL", I), ("DETECTING", I), ("IDENTIFYING", I), ("QUANTIFYING", I),
                   ("LIBRARY_INTENSITY", D), ("DECOY", I)],
    "peptide_gene_mapping": [("PEPTIDE_ID", I), ("GENE_ID", I)],
    "peptide_protein_mapping": [("PEPTIDE_ID", I), ("PROTEIN_ID", I)],
    "precursor_peptide_mapping": [("PRECURSOR_ID", I), ("PEPTIDE_ID", I)],
    "transition_precursor_mapping": [("TRANSITION_ID", I), ("PRECURSOR_ID", I)],
    "transition_peptide_mapping": [("TRANSITION_ID", I), ("PEPTIDE_ID", I)],
}
SCORES = [("SCORE", D), ("RANK", I), ("PVALUE", D), ("QVALUE", D), ("PEP", D)]
INFERENCE = lambda key: [("CONTEXT", S), ("RUN_ID", I), (key, I), ("SCORE", D), ("PVALUE", D), ("QVALUE", D),
                         ("PEP", D)]
RESULTS = {
    "run": [("ID", I), ("FILENAME", S)],
    "feature": [("ID", I), ("RUN_ID", I), ("PRECURSOR_ID", I), ("EXP_RT", D), ("EXP_IM", D), ("NORM_RT", D),
                ("DELTA_RT", D), ("LEFT_WIDTH", D), ("RIGHT_WIDTH", D)],
    "feature_ms1": [("FEATURE_ID", I), ("AREA_INTENSITY", D), ("APEX_INTENSITY", D)],
    "feature_ms2": [("FEATURE_ID", I), ("AREA_INTENSITY", D), ("TOTAL_AREA_INTENSITY", D), ("APEX_INTENSITY", D),
                    ("TOTAL_MI", D)],
    "feature_transition": [("FEATURE_ID", I), ("TRANSITION_ID", I), ("AREA_INTENSITY", D),
                           ("TOTAL_AREA_INTENSITY", D), ("APEX_INTENSITY", D)],
    "score_ms1": [("FEATURE_ID", I)] + SCORES,
    "score_ms2": [("FEATURE_ID", I)] + SCORES,
    "score_transition": [("FEATURE_ID", I), ("TRANSITION_ID", I)] + SCORES,
    "score_peptide": INFERENCE("PEPTIDE_ID"),
    "score_protein": INFERENCE("PROTEIN_ID"),
    "score_gene": INFERENCE("GENE_ID"),
    "score_ipf": [("FEATURE_ID", I), ("PEPTIDE_ID", I), ("PRECURSOR_PEAKGROUP_PEP", D), ("QVALUE", D), ("PEP", D)],
}
VAR_TABLES = {"feature_ms1", "feature_ms2", "feature_transition"}

FEATURE_FIXED = [("run_id", I), ("filename", S), ("feature_id", I), ("precursor_id", I), ("modified_sequence", S),
                 ("charge", I), ("precursor_mz", D), ("decoy", pa.bool_())] + \
    [(name, D) for name in ["exp_rt", "exp_im", "norm_rt", "delta_rt", "left_width", "right_width",
                            "ms2_area_intensity", "ms2_total_area_intensity", "ms2_apex_intensity", "ms2_total_mi",
                            "ms1_area_intensity", "ms1_apex_intensity"]]
FEATURE_TAIL = [(p + n, t) for p in ("ms2_", "ms1_") for n, t in
                [("score", D), ("rank", I), ("pvalue", D), ("qvalue", D), ("pep", D)]]
TRANSITION_FIXED = [("run_id", I), ("feature_id", I), ("precursor_id", I), ("transition_id", I),
                    ("decoy", pa.bool_()), ("detecting", pa.bool_()), ("identifying", pa.bool_()),
                    ("quantifying", pa.bool_()), ("product_mz", D), ("annotation", S), ("area_intensity", D),
                    ("total_area_intensity", D), ("apex_intensity", D)]
TRANSITION_TAIL = [("score", D), ("rank", I), ("pvalue", D), ("qvalue", D), ("pep", D)]


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def fields(schema):
    return [(f.name, f.type) for f in schema]


def expect_prefix(path, actual, expected):
    if actual[:len(expected)] != expected:
        fail(f"{path}: columns {actual[:len(expected)]} differ from {expected}")


def check_table_file(path, expected, allow_vars, var_prefix="VAR_"):
    table = pq.read_table(path)
    actual = fields(table.schema)
    expect_prefix(path, actual, expected)
    rest = actual[len(expected):]
    for name, kind in rest:
        if not (allow_vars and name.startswith(var_prefix) and kind == D):
            fail(f"{path}: unexpected column {name}: {kind}")
    meta = pq.ParquetFile(path).schema_arrow.metadata or {}
    if meta.get(b"zelvor.grzpq.version") != b"1":
        fail(f"{path}: missing zelvor.grzpq.version metadata")
    return table


def check_archive(directory, tables):
    counts = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".parquet"):
            fail(f"{directory}: unexpected entry {name}")
        stem = name[:-len(".parquet")]
        if stem not in tables:
            fail(f"{directory}: undocumented table file {name}")
        table = check_table_file(os.path.join(directory, name), tables[stem], stem in VAR_TABLES)
        counts[stem] = table.num_rows
    return counts


def check_scores(path, fixed, tail, var_prefixes):
    table = pq.read_table(path)
    actual = fields(table.schema)
    expect_prefix(path, actual, fixed)
    if actual[len(actual) - len(tail):] != tail:
        fail(f"{path}: closing columns {actual[len(actual) - len(tail):]} differ from {tail}")
    middle = actual[len(fixed):len(actual) - len(tail)]
    for name, kind in middle:
        if kind != D or not any(name.startswith(p) for p in var_prefixes):
            fail(f"{path}: unexpected score column {name}: {kind}")
    return {"rows": table.num_rows, "scores": [n for n, _ in middle],
            "decoys": sum(1 for v in table.column("decoy").to_pylist() if v)}


def check_trace(path, axis):
    table = pq.read_table(path)
    expected = [("run_id", I), ("run_name", S), ("native_id", S), ("precursor_id", S), ("decoy", pa.bool_()),
                ("precursor_mz", D), ("product_mz", D), ("retention_time", D)]
    actual = fields(table.schema)
    expect_prefix(path, actual, expected)
    names = [n for n, _ in actual[len(expected):]]
    if names != [axis, "intensity_array"]:
        fail(f"{path}: array columns {names}")
    if not pa.types.is_list(table.schema.field(axis).type) or table.schema.field(axis).type.value_type != D:
        fail(f"{path}: {axis} is {table.schema.field(axis).type}")
    if table.schema.field("intensity_array").type.value_type != pa.float32():
        fail(f"{path}: intensity_array is {table.schema.field('intensity_array').type}")
    rows = table.to_pylist()
    for row in rows:
        if len(row[axis]) != len(row["intensity_array"]):
            fail(f"{path}: arrays of {row['native_id']} differ in length")
    return {"rows": len(rows), "native_ids": [r["native_id"] for r in rows],
            "precursor_ids": [r["precursor_id"] for r in rows],
            "points": [len(r[axis]) for r in rows], "first": rows[0][axis][:2] if rows else []}


def compare(grz, directory):
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND name NOT LIKE 'sqlite_%' ORDER BY name")]
    files = sorted(n[:-len(".parquet")].upper() for n in os.listdir(directory))
    if tables != files:
        fail(f"tables {tables} differ from archive files {files}")
    rows = {}
    for name in tables:
        cursor = db.execute(f'SELECT * FROM "{name}" ORDER BY rowid')
        columns = [d[0] for d in cursor.description]
        expected = cursor.fetchall()
        table = pq.read_table(os.path.join(directory, name.lower() + ".parquet"))
        if table.column_names != columns:
            fail(f"{name}: columns {table.column_names} differ from {columns}")
        actual = list(zip(*[table.column(c).to_pylist() for c in columns])) if columns else []
        if len(actual) != len(expected):
            fail(f"{name}: {len(actual)} rows, expected {len(expected)}")
        for a, e in zip(actual, expected):
            for x, y in zip(a, e):
                same = x == y or (isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y))
                if not same:
                    fail(f"{name}: value {x!r} differs from {y!r} in row {e}")
        rows[name] = len(expected)
    return rows


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "archive":
        result = check_archive(path, {**LIBRARY, **RESULTS})
        for required in ("run", "feature", "precursor", "transition"):
            if required not in result:
                fail(f"{path}: {required}.parquet missing")
    elif mode == "library":
        result = check_archive(path, LIBRARY)
    elif mode == "features":
        result = check_scores(path, FEATURE_FIXED, FEATURE_TAIL, ("ms1_var_", "ms2_var_"))
    elif mode == "transitions":
        result = check_scores(path, TRANSITION_FIXED, TRANSITION_TAIL, ("var_",))
    elif mode == "compare":
        result = compare(path, sys.argv[3])
    elif mode == "trace":
        result = check_trace(path, sys.argv[3])
    else:
        fail(f"unknown mode {mode}")
    print(json.dumps(result, sort_keys=True))


if __name__ == "__main__":
    main()
