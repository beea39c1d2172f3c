"""Rescoring compared with mokapot on the same synthetic feature table.

Builds a GRZ result file with Python's own sqlite3 (library tables and one feature per
precursor), rescores it with the ResultRescorer program at the MS2 level, runs mokapot on the
same feature table, and prints the identifications at 1% FDR of both side by side, with the
false discovery proportion against the simulation's truth.

Usage: compare_rescoring_with_mokapot.py RESULT_RESCORER_BINARY WORK_DIR
"""
import os
import sqlite3
import subprocess
import sys

import numpy as np
import pandas as pd

SEED = 7
N_TARGETS = 6000
N_DECOYS = 6000
PRESENT = 0.5  # share of targets that are true
SCORES = ["xcorr_coelution", "xcorr_shape", "library_corr", "norm_rt_score", "log_sn_score", "noise_score"]
# Separation of true from null per score (noise_score carries none).
SHIFT = np.array([2.2, 1.8, 2.4, 1.6, 1.4, 0.0])


def simulate(rng, n_targets=N_TARGETS, n_decoys=N_DECOYS):
    n = n_targets + n_decoys
    decoy = np.zeros(n, dtype=bool)
    decoy[n_targets:] = True
    true = np.zeros(n, dtype=bool)
    true[: int(n_targets * PRESENT)] = True
    # Correlated null scores; true targets shifted.
    cov = np.full((len(SCORES), len(SCORES)), 0.3) + 0.7 * np.eye(len(SCORES))
    x = rng.multivariate_normal(np.zeros(len(SCORES)), cov, size=n)
    x[true] += SHIFT
    # Different scales and one score where lower is better.
    x = x * np.array([1.0, 5.0, 0.2, 1.0, 3.0, 1.0]) + np.array([0.0, 10.0, 0.5, 0.0, 2.0, 0.0])
    x[:, 3] = -x[:, 3]
    return x, decoy, true


def write_grz(path, x, decoy):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    c = db.cursor()
    c.executescript(
        """
        CREATE TABLE VERSION(ID INT); INSERT INTO VERSION VALUES (3);
        CREATE TABLE GENE(ID INTEGER PRIMARY KEY, GENE_NAME TEXT, DECOY INT);
        CREATE TABLE PROTEIN(ID INTEGER PRIMARY KEY, PROTEIN_ACCESSION TEXT, DECOY INT);
        CREATE TABLE PEPTIDE(ID INTEGER PRIMARY KEY, UNMODIFIED_SEQUENCE TEXT, MODIFIED_SEQUENCE TEXT, DECOY INT);
        CREATE TABLE PRECURSOR(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, GROUP_LABEL TEXT, PRECURSOR_MZ REAL, CHARGE INT,
          LIBRARY_INTENSITY REAL, LIBRARY_RT REAL, LIBRARY_DRIFT_TIME REAL, DECOY INT);
        CREATE TABLE TRANSITION(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, PRODUCT_MZ REAL, CHARGE INT, TYPE CHAR(1),
          ANNOTATION TEXT, ORDINAL INT, DETECTING INT, IDENTIFYING INT, QUANTIFYING INT, LIBRARY_INTENSITY REAL, DECOY INT);
        CREATE TABLE PEPTIDE_GENE_MAPPING(PEPTIDE_ID INT, GENE_ID INT);
        CREATE TABLE PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID INT, PROTEIN_ID INT);
        CREATE TABLE PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID INT, PEPTIDE_ID INT);
        CREATE TABLE TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID INT, PRECURSOR_ID INT);
        CREATE TABLE TRANSITION_PEPTIDE_MAPPING(TRANSITION_ID INT, PEPTIDE_ID INT);
        CREATE TABLE RUN(ID INTEGER PRIMARY KEY, FILENAME TEXT);
        CREATE TABLE FEATURE(ID INTEGER PRIMARY KEY, RUN_ID INT, PRECURSOR_ID INT, EXP_RT REAL, EXP_IM REAL,
          NORM_RT REAL, DELTA_RT REAL, LEFT_WIDTH REAL, RIGHT_WIDTH REAL);
        """
    )
    cols = ", ".join(f"VAR_{s.upper()} REAL" for s in SCORES)
    c.execute(f"CREATE TABLE FEATURE_MS2(FEATURE_ID INT, AREA_INTENSITY REAL, TOTAL_AREA_INTENSITY REAL, "
              f"APEX_INTENSITY REAL, TOTAL_MI REAL, {cols})")
    c.execute("INSERT INTO RUN VALUES (1, 'sim.mzML')")
    n = len(decoy)
    c.executemany("INSERT INTO PRECURSOR(ID, TRAML_ID, PRECURSOR_MZ, CHARGE, DECOY) VALUES (?,?,?,?,?)",
                  [(i + 1, f"pr{i + 1}", 500.0, 2, int(decoy[i])) for i in range(n)])
    c.executemany("INSERT INTO FEATURE(ID, RUN_ID, PRECURSOR_ID, EXP_RT) VALUES (?,?,?,?)",
                  [(i + 1, 1, i + 1, 100.0) for i in range(n)])
    marks = ",".join("?" * (5 + len(SCORES)))
    c.executemany(f"INSERT INTO FEATURE_MS2 VALUES ({marks})",
                  [(i + 1, 1000.0, 1000.0, 100.0, 0.0, *map(float, x[i])) for i in range(n)])
    db.commit()
    db.close()


def ours(binary, path, n):
    proc = subprocess.run([binary, "-in", path, "-level", "ms2", "-no_progress", "-test"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"ResultRescorer failed ({proc.returncode}): {proc.stdout}{proc.stderr}")
    db = sqlite3.connect(path)
    q = np.ones(n)
    for fid, qvalue in db.execute("SELECT FEATURE_ID, QVALUE FROM SCORE_MS2 WHERE RANK = 1"):
        q[fid - 1] = qvalue
    db.close()
    return q


def theirs(x, decoy, work):
    import mokapot

    df = pd.DataFrame(x, columns=SCORES)
    df.insert(0, "SpecId", [f"psm{i}" for i in range(len(decoy))])
    df.insert(1, "Label", np.where(decoy, -1, 1))
    df.insert(2, "ScanNr", np.arange(len(decoy)))
    df["Peptide"] = [f"PEP{i}" for i in range(len(decoy))]
    df["Proteins"] = [f"PROT{i}" for i in range(len(decoy))]
    psms = mokapot.LinearPsmDataset(
        psms=df.assign(Label=~decoy),
        target_column="Label",
        spectrum_columns=["SpecId", "ScanNr"],
        peptide_column="Peptide",
        protein_column="Proteins",
        feature_columns=SCORES,
        copy_data=True,
        rng=SEED,
    )
    # Seeded: its folds are drawn at random, and unseeded its count at 1% went up to ~2,190 (ours 1,954).
    results, _ = mokapot.brew(psms, rng=SEED)
    table = results.psms if hasattr(results, "psms") else results.confidence_estimates["psms"]
    qcol = [c for c in table.columns if c.lower() in ("mokapot q-value", "q-value", "q_value")][0]
    q = np.ones(len(decoy))
    ids = table["SpecId"].str.slice(3).astype(int).to_numpy()
    q[ids] = table[qcol].to_numpy()
    return q


def summary(name, q, decoy, true):
    accepted = (q <= 0.01) & ~decoy
    n = int(accepted.sum())
    false = int((accepted & ~true).sum())
    fdp = false / n if n else 0.0
    print(f"{name:>16}: {n:5d} targets at 1% FDR, {false:4d} false (FDP {fdp:.4f})")
    return n, fdp


def at_true_fdp(q, decoy, true, limit=0.01):
    """Targets accepted at the loosest q-value threshold whose true FDP stays within limit."""
    order = np.argsort(q[~decoy], kind="stable")
    qs, false = q[~decoy][order], ~true[~decoy][order]
    cum_false = np.cumsum(false)
    best = 0
    for end in np.flatnonzero(np.append(qs[1:] != qs[:-1], True)):
        if cum_false[end] <= limit * (end + 1):
            best = end + 1
    return int(best)


def main():
    binary, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(SEED)
    x, decoy, true = simulate(rng)
    path = os.path.join(work, "features.grz")
    write_grz(path, x, decoy)
    q_ours = ours(binary, path, len(decoy))
    q_theirs = theirs(x, decoy, work)
    print(f"true targets: {int(true.sum())} of {N_TARGETS}")
    n_ours, fdp_ours = summary("ResultRescorer", q_ours, decoy, true)
    n_theirs, fdp_theirs = summary("mokapot", q_theirs, decoy, true)
    # mokapot's count at its own 1% varies from run to run even seeded (2,196-2,211 seen against
    # our 1,951), and its q-values are less conservative than ours; the ranking is also compared
    # at equal true FDP (2,327 against 2,462-2,468 seen).
    r_ours, r_theirs = at_true_fdp(q_ours, decoy, true), at_true_fdp(q_theirs, decoy, true)
    print(f"at 1% true FDP: ResultRescorer {r_ours}, mokapot {r_theirs} targets")
    failures = []
    if n_ours < 0.85 * n_theirs:
        failures.append(f"ResultRescorer finds {n_ours}, fewer than 85% of mokapot's {n_theirs}")
    if r_ours < 0.9 * r_theirs:
        failures.append(f"at 1% true FDP ResultRescorer ranks {r_ours} targets, fewer than 90% of mokapot's {r_theirs}")
    if fdp_ours > 0.02:
        failures.append(f"ResultRescorer's false discovery proportion {fdp_ours:.4f} exceeds 2% at 1% estimated FDR")
    if failures:
        sys.exit("; ".join(failures))


if __name__ == "__main__":
    main()
