"""Checks a SweepPipeline results table against the run simulator's truth tables.

check_sweep_results.py RESULTS.tsv RUN=TRUTH.tsv [RUN=TRUTH.tsv ...] [--min-recovery X] [--max-fdp X]
    [--prepared LIBRARY.pqp]

RUN is the file name of a run as the table writes it (column "run"). A target row at q-value
<= 0.01 is a true identification when its precursor is in the library, present in that run and
its apex lies within 30 s of the simulated retention time; every other target row at 1% is
false. Every row must carry a quantity. Prints, per run and overall, the present library precursors, those identified at 1%
and the empirical false discovery proportion; exits 1 when the recovery is below --min-recovery
or the proportion above --max-fdp. With --prepared (the prepared target/decoy library of the
run, read with sqlite3), the recovery is also given over the present precursors that library
preparation kept as assays.
"""
import argparse
import csv
import sqlite3
import sys

RT_TOLERANCE = 30.0


def read_tsv(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle, delimiter="\t"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("truths", nargs="+")
    parser.add_argument("--min-recovery", type=float, default=0.0)
    parser.add_argument("--max-fdp", type=float, default=1.0)
    parser.add_argument("--prepared")
    args = parser.parse_args()
    kept = None
    if args.prepared:
        db = sqlite3.connect(f"file:{args.prepared}?mode=ro", uri=True)
        kept = {row[0] for row in db.execute("SELECT TRAML_ID FROM PRECURSOR WHERE DECOY = 0")}
        db.close()

    rows = read_tsv(args.results)
    if rows and "qvalue" not in rows[0]:
        print("results table has no qvalue column", file=sys.stderr)
        return 1
    # Every exported peak group carries a quantity (never an empty cell).
    empty = [row["precursor"] for row in rows if row["quantity"] in ("", "NA")]
    if empty:
        print(f"{len(empty)} rows without a quantity, e.g. {empty[:3]}", file=sys.stderr)
        return 1
    total_present = total_true = total_false = total_kept = 0
    for item in args.truths:
        run, truth_path = item.split("=", 1)
        truth = {t["TransitionGroupId"]: t for t in read_tsv(truth_path)}
        present = {k for k, t in truth.items() if t["InLibrary"] == "1" and t["Present"] == "1"}
        identified, false = set(), 0
        for row in rows:
            if row["run"] != run or row["decoy"] != "0" or float(row["qvalue"]) > 0.01:
                continue
            t = truth.get(row["precursor"])
            if row["precursor"] in present and abs(float(row["rt"]) - float(t["RunRT"])) <= RT_TOLERANCE:
                identified.add(row["precursor"])
            else:
                false += 1
        accepted = len(identified) + false
        print(f"{run}: {len(present)} present library precursors, {len(identified)} identified at 1% FDR "
              f"({len(identified) / max(len(present), 1):.1%}), {false} false, "
              f"empirical FDR {false / max(accepted, 1):.4f}")
        if kept is not None:
            assayable = present & kept
            print(f"{run}: {len(assayable)} of them kept as assays by library preparation, "
                  f"{len(identified & assayable) / max(len(assayable), 1):.1%} of these identified")
            total_kept += len(assayable)
        total_present += len(present)
        total_true += len(identified)
        total_false += false
    recovery = total_true / max(total_present, 1)
    fdp = total_false / max(total_true + total_false, 1)
    print(f"overall: {total_true} of {total_present} present precursors at 1% estimated FDR "
          f"(recovery {recovery:.1%}), {total_false} false, empirical FDR {fdp:.4f}")
    if kept is not None:
        print(f"overall: {total_true / max(total_kept, 1):.1%} of the {total_kept} present precursors kept as assays")
    if recovery < args.min_recovery:
        print(f"recovery {recovery:.3f} below {args.min_recovery}", file=sys.stderr)
        return 1
    if fdp > args.max_fdp:
        print(f"empirical FDR {fdp:.4f} above {args.max_fdp}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
