"""The rescoring of a SweepPipeline working file beside mokapot on the same feature table.

The feature table is read from the GRZ file (the MS1 and MS2 scores of every peak group, as the
ms1ms2 level reads them); mokapot rescores it with one "spectrum" per run and precursor, so that
it keeps the best peak group of each, as the file's SCORE_MS2 ranks do. Prints the target peak
groups at 1% FDR of the file's own scores (ResultRescorer) and of mokapot, with the false
discovery proportion against the simulator's truth.

Usage: compare_sweep_rescoring_with_mokapot.py MODE GRZ RUN=TRUTH.tsv [RUN=TRUTH.tsv ...]
MODE "ours" or "mokapot" prints one side (each measured as its own process in bench/);
"compare" prints both and exits 1 when ours finds fewer than 90% of mokapot's or its
proportion exceeds 2%, 3 when mokapot is not installed. RUN is the file name of the run. A target is a true identification when
its precursor is present in the simulated run and its apex lies within 30 s of the simulated
retention time.
"""
import csv
import importlib.util
import os
import sqlite3
import sys

import pandas as pd

RT_TOLERANCE = 30.0
# mokapot's folds are drawn at random: a fixed seed and rows in a fixed order (not by the file's
# random identifiers) make its side repeatable. A fold it cannot calibrate (no target below its
# evaluation FDR) is its own limit on small tables: the next seed is tried.
SEEDS = (7, 8, 9)


def truths(items):
    result = {}
    for item in items:
        run, path = item.split("=", 1)
        with open(path, newline="") as handle:
            rows = list(csv.DictReader(handle, delimiter="\t"))
        result[run] = {r["TransitionGroupId"]: float(r["RunRT"]) for r in rows
                       if r["InLibrary"] == "1" and r["Present"] == "1"}
    return result


def run_names(db):
    return {rid: os.path.basename(name or "") for rid, name in db.execute("SELECT ID, FILENAME FROM RUN")}


def summary(name, accepted, truth):
    """accepted: (run name, precursor label, apex RT) of the target peak groups at 1% FDR."""
    n = len(accepted)
    false = 0
    for run, label, rt in accepted:
        present = truth.get(run, {})
        if label not in present or abs(rt - present[label]) > RT_TOLERANCE:
            false += 1
    fdp = false / max(n, 1)
    print(f"{name:>16}: {n:6d} target peak groups at 1% FDR, {false:5d} false (FDP {fdp:.4f})")
    return n, fdp


def ours(db, truth):
    names = run_names(db)
    rows = db.execute("SELECT f.RUN_ID, p.TRAML_ID, f.EXP_RT FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
                      "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND p.DECOY = 0 "
                      "AND s.QVALUE <= 0.01").fetchall()
    return summary("ResultRescorer", [(names[r], label, rt) for r, label, rt in rows], truth)


def feature_table(db):
    ms1 = [r[1] for r in db.execute("PRAGMA table_info(FEATURE_MS1)") if r[1].startswith("VAR_")]
    ms2 = [r[1] for r in db.execute("PRAGMA table_info(FEATURE_MS2)") if r[1].startswith("VAR_")]
    columns = [f"m2.{c}" for c in ms2] + [f"m1.{c}" for c in ms1]
    sql = ("SELECT f.ID, f.RUN_ID, f.PRECURSOR_ID, p.TRAML_ID, p.DECOY, f.EXP_RT, " + ", ".join(columns) +
           " FROM FEATURE f JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID JOIN FEATURE_MS2 m2 ON m2.FEATURE_ID = f.ID"
           " LEFT JOIN FEATURE_MS1 m1 ON m1.FEATURE_ID = f.ID")
    names = ["feature", "run", "precursor", "label", "decoy", "rt"] + [c.replace(".", "_") for c in columns]
    df = pd.DataFrame(db.execute(sql).fetchall(), columns=names)
    features = names[6:]
    # A score missing for a peak group (no MS1 trace) is 0; constant columns carry nothing.
    df[features] = df[features].astype(float).fillna(0.0)
    features = [c for c in features if df[c].std() > 0]
    return df, features


def theirs(db, truth):
    import mokapot

    df, features = feature_table(db)
    names = run_names(db)
    df["run_name"] = df["run"].map(names)
    df = df.sort_values(["run_name", "label", "rt"], kind="stable").reset_index(drop=True)
    df["SpecId"] = df["run_name"] + "_" + df["label"].astype(str)
    df["Target"] = df["decoy"] == 0
    # The "peptide" is the peak group itself, so that the accepted rows name their peak group.
    df["PeakGroup"] = "pg" + df.index.astype(str)
    failure = None
    for seed in SEEDS:
        psms = mokapot.LinearPsmDataset(psms=df, target_column="Target", spectrum_columns=["SpecId"],
                                        peptide_column="PeakGroup", feature_columns=features, copy_data=True,
                                        rng=seed)
        try:
            results, _ = mokapot.brew(psms, rng=seed)
            break
        except RuntimeError as error:
            failure = error
    else:
        raise failure
    table = results.psms if hasattr(results, "psms") else results.confidence_estimates["psms"]
    qcol = [c for c in table.columns if c.lower() in ("mokapot q-value", "q-value", "q_value")][0]
    by_group = df.set_index("PeakGroup")
    passing = by_group.loc[table.loc[table[qcol] <= 0.01, "PeakGroup"].astype(str)]
    passing = passing[passing["Target"]]
    return summary("mokapot", [(names[r], label, float(rt)) for r, label, rt in
                               zip(passing["run"], passing["label"], passing["rt"])], truth)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    mode, grz = sys.argv[1], sys.argv[2]
    if mode != "ours" and importlib.util.find_spec("mokapot") is None:
        print("mokapot is not installed")
        return 3
    truth = truths(sys.argv[3:])
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    if mode == "ours":
        ours(db, truth)
        return 0
    if mode == "mokapot":
        theirs(db, truth)
        return 0
    n_ours, fdp_ours = ours(db, truth)
    n_theirs, _ = theirs(db, truth)
    failures = []
    if n_ours < 0.9 * n_theirs:
        failures.append(f"ResultRescorer finds {n_ours}, fewer than 90% of mokapot's {n_theirs}")
    if fdp_ours > 0.02:
        failures.append(f"false discovery proportion {fdp_ours:.4f} above 2% at 1% estimated FDR")
    if failures:
        print("; ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
