"""Do decoys model absent library entries at the 1% threshold? Reads a SweepPipeline working file
(workflow.grz, with sqlite3) and compares, over the best peak group of each precursor and run, the
share of decoy precursors whose score reaches the 1% q-value threshold with the share of entrapment
precursors (library entries never in the run, "ENTA_"/"ENTS_" groups) that reach it.

The threshold is the lowest score of a best target peak group at q-value <= 0.01. Precursors without
any peak group count as below it. Calibrant precursors (iRT) and their decoys are left out.

Tolerance: a one-sided Fisher exact test of "the entrapment share is larger than the decoy share"
(the direction in which the q-value understates the error). It is exact for the few counts of a
tail, where a normal approximation is not, and needs no assumption on how the shares relate; the
check fails when its p-value is below --alpha (default 0.01). A lower entrapment share is not a
failure: then the estimate is conservative.

usage: check_decoy_tail.py WORKFLOW.grz [--alpha X]
Prints one line: decoys above / all, entrapment above / all, both shares, their ratio and the p-value;
exits 1 when the check fails, 2 on unusable input.
"""
import argparse
import math
import sqlite3
import sys

ENTRAPMENT = ("ENTA_", "ENTS_")


def upper_tail(above_e, total_e, above_d, total_d):
    """P(X >= above_e) for X hypergeometric: total_e entrapment and total_d decoys, above_e + above_d
    of them above the threshold (one-sided Fisher exact test)."""
    above = above_e + above_d
    total = total_e + total_d
    denominator = math.comb(total, above)
    return sum(math.comb(total_e, k) * math.comb(total_d, above - k)
               for k in range(above_e, min(above, total_e) + 1)) / denominator


def tail_counts(grz):
    """(decoys above, decoys, entrapment above, entrapment, threshold) over (run, precursor) pairs."""
    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    runs = [run for run, in db.execute("SELECT ID FROM RUN")]
    precursors = [(pid, group, decoy) for pid, group, decoy in db.execute("SELECT ID, TRAML_ID, DECOY FROM PRECURSOR")
                  if "iRT" not in group]
    best = {(run, pid): (score, q) for run, pid, score, q in db.execute(
        "SELECT f.RUN_ID, f.PRECURSOR_ID, s.SCORE, s.QVALUE FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
        "WHERE s.RANK = 1")}
    db.close()
    kinds = {pid: ("decoy" if decoy else "entrapment" if group.startswith(ENTRAPMENT) else "target")
             for pid, group, decoy in precursors}
    accepted = [score for (run, pid), (score, q) in best.items() if kinds.get(pid) in ("target", "entrapment")
                and q is not None and q <= 0.01]
    threshold = min(accepted) if accepted else math.inf
    counts = {"decoy": [0, 0], "entrapment": [0, 0]}
    for run in runs:
        for pid, kind in kinds.items():
            if kind not in counts:
                continue
            counts[kind][1] += 1
            score = best.get((run, pid), (None, None))[0]
            counts[kind][0] += score is not None and score >= threshold
    return counts["decoy"][0], counts["decoy"][1], counts["entrapment"][0], counts["entrapment"][1], threshold


def verdict(above_d, total_d, above_e, total_e, alpha=0.01):
    """(passes, text) for counts of decoys and entrapment above the threshold."""
    if total_d == 0 or total_e == 0:
        raise ValueError("no decoy or no entrapment precursors")
    share_d, share_e = above_d / total_d, above_e / total_e
    p = upper_tail(above_e, total_e, above_d, total_d)
    ratio = f"{share_e / share_d:.2f}" if share_d > 0 else ("inf" if share_e > 0 else "n/a")
    return p >= alpha, (f"decoys {above_d}/{total_d} ({share_d:.2%}), entrapment {above_e}/{total_e} ({share_e:.2%}) "
                        f"above the 1% threshold; ratio {ratio}; one-sided Fisher p {p:.3g} "
                        f"({'within' if p >= alpha else 'OUTSIDE'} the tolerance, alpha {alpha})")


def check(grz, alpha=0.01):
    """(passes, text, counts) of the check on one working file; counts as tail_counts gives them."""
    counts = tail_counts(grz)
    passes, text = verdict(*counts[:4], alpha)
    return passes, f"decoy tail: {text} (threshold score {counts[4]:.4g})", counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("grz")
    parser.add_argument("--alpha", type=float, default=0.01)
    args = parser.parse_args()
    try:
        passes, text, _ = check(args.grz, args.alpha)
    except (sqlite3.Error, ValueError) as error:
        print(f"check_decoy_tail: {error}", file=sys.stderr)
        return 2
    print(text)
    return 0 if passes else 1


if __name__ == "__main__":
    sys.exit(main())
