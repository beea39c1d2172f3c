"""Do the decoys look like the absent library entries, over the best peak group of each precursor?

For the run folders of the entrapment benchmark (the working file of the default mzML run and the truth), three
kinds of absent entries are compared: entrapment precursors, decoys of entrapment precursors (absent like them, of
the same library RT and charge) and decoys of sample precursors. Per kind: library entries, those with a peak group,
those at or above the 1% threshold (the lowest score of an accepted target, as tests/python/check_decoy_tail.py sets
it), and the best peak groups whose detecting library fragments meet at least 2 or 3 ions (b and y, 2 to n-1
residues, charge 1, within 20 ppm) of one present peptide of their isolation window (the simulator's windows: 25 m/z
from 400) whose simulated apex lies within 30 s of the peak group's and, where the run has mobility, whose mobility
lies within 0.05 of the precursor's library mobility. Per run first: the entrapment precursors at the threshold,
as many as the decoys' share there predicts, and the chance that the combined FDP N_e (1 + 1/r) / (N_t + N_e) exceeds
1% when the entrapment reach the threshold exactly as often as the decoys (Poisson, with that mean).

Then every numeric column of the best peak groups (the learner's MS2 and MS1 scores, the peak group's place and the precursor's
properties: number of detecting fragments, their m/z range, fragments above the precursor, peak groups per
precursor, place of the precursor m/z in its window, RT and mobility against the library's) is compared between the
decoys of entrapment and the entrapment, over all of them and over the best-scoring 5% of each per run: the
two-sample Kolmogorov-Smirnov statistic, the columns of the smallest p-values first.

usage: entrapment_null_alike.py [--run NAME] RUN_FOLDER [RUN_FOLDER ...]   (e.g. build/eb-proteome/proteome/seed_39;
    --run names the search of each folder, default "default_mzML": the folder ours_NAME)
"""
import argparse
import bisect
import collections
import csv
import sqlite3
import sys
from pathlib import Path

import pandas as pd
from scipy.stats import ks_2samp, poisson

from entrapment_ion_coincidence import MZ_MIN, WINDOW, ions, kind_of, window

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from check_decoy_tail import upper_tail  # noqa: E402

PPM = 20e-6
RT_TOLERANCE = 30.0
IM_TOLERANCE = 0.05
KINDS = ("entrapment", "decoy of entrapment", "decoy of sample")
TOP_SHARE = 0.05
SHOWN = 8
NOT_COMPARED = {"FEATURE_ID", "PRECURSOR_ID", "RUN_ID", "DECOY", "QVALUE", "ID", "ABOVE"}


def best_peak_groups(db):
    """The best peak group of each precursor with its scores and its precursor's library properties."""
    query = ("SELECT s.SCORE, s.QVALUE, f.*, p.TRAML_ID, p.DECOY, p.PRECURSOR_MZ, p.CHARGE, p.LIBRARY_RT, "
             "p.LIBRARY_DRIFT_TIME FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
             "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1")
    ms1 = pd.read_sql("SELECT * FROM FEATURE_MS1", db).add_prefix("MS1_").rename(columns={"MS1_FEATURE_ID": "FEATURE_ID"})
    best = pd.read_sql(query, db).merge(pd.read_sql("SELECT * FROM FEATURE_MS2", db), left_on="ID",
                                        right_on="FEATURE_ID", how="left").merge(ms1, on="FEATURE_ID", how="left")
    best["PEAK_GROUPS"] = best.PRECURSOR_ID.map(pd.read_sql("SELECT PRECURSOR_ID FROM FEATURE", db).PRECURSOR_ID.value_counts())
    best["WINDOW_PLACE"] = (best.PRECURSOR_MZ - MZ_MIN) % WINDOW / WINDOW
    best["RT_FROM_LIBRARY"] = best.EXP_RT - best.LIBRARY_RT
    best["IM_FROM_LIBRARY"] = best.EXP_IM - best.LIBRARY_DRIFT_TIME
    return best


def fragments(db):
    """Per precursor id its detecting fragments' m/z values, and a table of their summaries."""
    query = ("SELECT m.PRECURSOR_ID, t.PRODUCT_MZ, p.PRECURSOR_MZ FROM TRANSITION t JOIN TRANSITION_PRECURSOR_MAPPING m "
             "ON m.TRANSITION_ID = t.ID JOIN PRECURSOR p ON p.ID = m.PRECURSOR_ID WHERE t.DETECTING = 1")
    rows = pd.read_sql(query, db)
    rows["ABOVE"] = rows.PRODUCT_MZ > rows.PRECURSOR_MZ
    summary = rows.groupby("PRECURSOR_ID").agg(FRAGMENTS=("PRODUCT_MZ", "size"), FRAGMENT_MZ_LOW=("PRODUCT_MZ", "min"),
                                                FRAGMENT_MZ_HIGH=("PRODUCT_MZ", "max"), FRAGMENTS_ABOVE=("ABOVE", "sum"))
    return rows.groupby("PRECURSOR_ID").PRODUCT_MZ.apply(list).to_dict(), summary


def present_peptides(folder):
    """Per isolation window the present peptides: (run RT, mobility or None, sorted ions)."""
    present = collections.defaultdict(list)
    with open(f"{folder}/truth.tsv", newline="") as handle:
        for r in csv.DictReader(handle, delimiter="\t"):
            if r["Present"] == "1" and r["PeptideSequence"].isalpha():
                mobility = float(r["IonMobility"]) if r.get("IonMobility") not in (None, "", "-1") else None
                present[window(float(r["PrecursorMz"]))].append((float(r["RunRT"]), mobility, ions(r["PeptideSequence"])))
    return present


def shared_ions(group, mzs, present):
    """The most library fragments of the peak group that one co-eluting present peptide of its window explains."""
    best = 0
    for rt, mobility, other in present[window(group.PRECURSOR_MZ)]:
        if abs(rt - group.EXP_RT) > RT_TOLERANCE:
            continue
        if mobility is not None and group.LIBRARY_DRIFT_TIME > 0 and abs(mobility - group.LIBRARY_DRIFT_TIME) > IM_TOLERANCE:
            continue
        k = 0
        for mz in mzs:
            i = bisect.bisect_left(other, mz * (1 - PPM))
            k += i < len(other) and other[i] <= mz * (1 + PPM)
        best = max(best, k)
    return best


def measure(folder, run):
    """The absent kinds' best peak groups of one run (with the run's name) and their library counts."""
    db = sqlite3.connect(f"file:{folder}/ours_{run}/work/workflow.grz?mode=ro", uri=True)
    best = best_peak_groups(db)
    mzs, summary = fragments(db)
    library = collections.Counter(kind_of(group, decoy)[1] or "sample" for group, decoy in
                                  db.execute("SELECT TRAML_ID, DECOY FROM PRECURSOR WHERE instr(TRAML_ID, 'iRT') = 0"))
    db.close()
    best = best[~best.TRAML_ID.str.contains("iRT")].merge(summary, left_on="PRECURSOR_ID", right_index=True, how="left")
    best["KIND"] = [kind_of(group, decoy)[1] or "sample" for group, decoy in zip(best.TRAML_ID, best.DECOY)]
    accepted = best[(best.KIND.isin(("sample", "entrapment"))) & (best.QVALUE <= 0.01)]
    best["ABOVE"] = best.SCORE >= (accepted.SCORE.min() if len(accepted) else float("inf"))
    library["accepted sample"] = (accepted.KIND == "sample").sum()
    best = best[best.KIND.isin(KINDS)].copy()
    present = present_peptides(folder)
    best["SHARED_IONS"] = [shared_ions(g, mzs.get(g.PRECURSOR_ID, []), present) for g in best.itertuples()]
    best["RUN"] = folder
    return best, library


def expected_entrapment(best, library, folder):
    """One run's entrapment at the threshold against what its decoys' share there predicts, and the chance
    (Poisson) that a decoy set that models the entrapment exactly puts the combined FDP above 1%."""
    own = best[best.RUN == folder]
    decoys = sum(library[kind] for kind in KINDS[1:])
    expected = own[own.KIND != "entrapment"].ABOVE.sum() / decoys * library["entrapment"]
    found = own[own.KIND == "entrapment"].ABOVE.sum()
    factor = 1 + library["sample"] / library["entrapment"]
    accepted = library["accepted sample"]
    # combined FDP N_e * factor / (N_t + N_e) above 1% once N_e exceeds this
    bound = 0.01 * accepted / (factor - 0.01)
    print(f"| {folder} | {accepted} | {found} ({found * factor / (accepted + found):.2%}) | {expected:.1f} "
          f"({expected * factor / (accepted + expected):.2%}) | {poisson.sf(bound, expected):.2f} |")


def kind_table(best, library):
    print("| kind | library entries | with a peak group | at or above the 1% threshold | entrapment's share against "
          "it, one-sided Fisher p | meeting >= 2 / >= 3 ions of a present peptide: all | of those above the threshold |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    above_e = best[(best.KIND == "entrapment") & best.ABOVE].shape[0]
    for kind in KINDS:
        own = best[best.KIND == kind]
        above = own[own.ABOVE]
        against = "" if kind == "entrapment" else (
            f"{above_e / library['entrapment'] / max(len(above) / library[kind], 1e-12):.2f}, "
            f"{upper_tail(above_e, library['entrapment'], len(above), library[kind]):.3g}")
        print(f"| {kind} | {library[kind]} | {len(own)} | {len(above)} ({len(above) / library[kind]:.2%}) | {against} | "
              f"{(own.SHARED_IONS >= 2).sum()} / {(own.SHARED_IONS >= 3).sum()} | "
              f"{(above.SHARED_IONS >= 2).sum()} / {(above.SHARED_IONS >= 3).sum()} |")


def column_differences(decoys, entrapment, title):
    rows = []
    for column in decoys.columns:
        if column in NOT_COMPARED or not pd.api.types.is_numeric_dtype(decoys[column]):
            continue
        a, b = decoys[column].dropna(), entrapment[column].dropna()
        if len(a) >= 5 and len(b) >= 5:
            test = ks_2samp(a, b)
            rows.append((test.pvalue, column, len(a), len(b), a.median(), b.median(), test.statistic))
    print(f"\n{title}: decoys of entrapment against entrapment (medians), KS statistic, p")
    for p, column, n_a, n_b, med_a, med_b, statistic in sorted(rows)[:SHOWN]:
        print(f"  {column}: n {n_a} / {n_b}, median {med_a:.4g} / {med_b:.4g}, KS {statistic:.3f}, p {p:.3g}")


def top_share(frame):
    return frame.groupby("RUN", group_keys=False).apply(lambda run: run[run.SCORE >= run.SCORE.quantile(1 - TOP_SHARE)])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", default="default_mzML")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    measured = [measure(folder, args.run) for folder in args.folders]
    print("| run | accepted sample precursors | entrapment at the threshold (combined FDP) | expected from the decoys' "
          "share (combined FDP) | chance of a combined FDP above 1% |")
    print("| --- | --- | --- | --- | --- |")
    for frame, counts in measured:
        expected_entrapment(frame, counts, frame.RUN.iloc[0])
    print()
    best = pd.concat([frame for frame, _ in measured])
    library = sum((counts for _, counts in measured), collections.Counter())
    kind_table(best, library)
    decoys, entrapment = best[best.KIND == "decoy of entrapment"], best[best.KIND == "entrapment"]
    column_differences(decoys, entrapment, "all best peak groups")
    column_differences(top_share(decoys), top_share(entrapment), f"best-scoring {TOP_SHARE:.0%} of each kind per run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
