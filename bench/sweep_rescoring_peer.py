"""Helper of run_sweep_pipeline_bench.sh: the feature table of a SweepPipeline GRZ file (the MS1
and MS2 scores of every peak group, as the ms1ms2 level reads them) rescored by mokapot, and the
identifications at 1% FDR of mokapot and of the GRZ file's own SCORE_MS2 (ResultRescorer) side
by side, with the false discovery proportion against the simulator's truth.

Usage: sweep_rescoring_peer.py mokapot GRZ TRUTH.tsv | ours GRZ TRUTH.tsv
A target is a true identification when its precursor is present in the simulated run and the
peak group's apex lies within 30 s of the simulated retention time.
"""
import csv
import os
import sqlite3
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

RT_TOLERANCE = 30.0


def truth_of(path):
    with open(path, newline="") as handle:
        rows = list(csv.DictReader(handle, delimiter="\t"))
    return {r["TransitionGroupId"]: float(r["RunRT"]) for r in rows if r["InLibrary"] == "1" and r["Present"] == "1"}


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
    # Scores missing for a peak group (no MS1 trace) and constant columns carry no information.
    df[features] = df[features].astype(float).fillna(0.0)
    features = [c for c in features if df[c].std() > 0]
    return df, features


def summary(name, accepted, truth):
    n = len(accepted)
    false = sum(1 for label, rt in accepted if label not in truth or abs(rt - truth[label]) > RT_TOLERANCE)
    print(f"{name:>16}: {n:6d} target peak groups at 1% FDR, {false:5d} false (FDP {false / max(n, 1):.4f})")


def main():
    mode, grz, truth_path = sys.argv[1:4]
    truth = truth_of(truth_path)
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    if mode == "ours":
        rows = db.execute("SELECT p.TRAML_ID, f.EXP_RT FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
                          "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND p.DECOY = 0 "
                          "AND s.QVALUE <= 0.01").fetchall()
        summary("ResultRescorer", rows, truth)
        return
    import mokapot

    df, features = feature_table(db)
    # One "spectrum" per run and precursor: mokapot keeps the best peak group of each.
    df["SpecId"] = df["run"].astype(str) + "_" + df["precursor"].astype(str)
    df["Target"] = df["decoy"] == 0
    # The "peptide" is the peak group itself, so that the accepted rows name their peak group.
    df["PeakGroup"] = df["feature"].astype(str)
    psms = mokapot.LinearPsmDataset(
        psms=df, target_column="Target", spectrum_columns=["SpecId"], peptide_column="PeakGroup",
        feature_columns=features, copy_data=True)
    results, _ = mokapot.brew(psms)
    table = results.psms if hasattr(results, "psms") else results.confidence_estimates["psms"]
    qcol = [c for c in table.columns if c.lower() in ("mokapot q-value", "q-value", "q_value")][0]
    by_feature = df.set_index("PeakGroup")
    passing = by_feature.loc[table.loc[table[qcol] <= 0.01, "PeakGroup"].astype(str)]
    passing = passing[passing["Target"]]
    rows = list(zip(passing["label"], passing["rt"].astype(float)))
    summary("mokapot", rows, truth)


if __name__ == "__main__":
    main()
