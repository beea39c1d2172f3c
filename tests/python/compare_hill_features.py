"""Runs biosaur2 (the public hill-based feature detector) on an mzML file and compares its features
with ours, side by side.

usage: compare_hill_features.py RUN.mzML OUR_FEATURES.tsv WORK_DIR MIN_SHARE
Both tables have the columns mz, charge, rtStart, rtEnd, rtApex (minutes). A feature matches when the
other table has one of the same charge within 10 ppm whose retention-time range holds its apex
(3 s of slack). Prints counts and the shares matched each way; exits 1 when fewer than MIN_SHARE of
biosaur2's features are matched by ours.
"""
import csv
import os
import shutil
import subprocess
import sys


def load(path):
    with open(path, newline="") as f:
        return [
            (float(r["mz"]), int(r["charge"]), float(r["rtStart"]), float(r["rtEnd"]), float(r["rtApex"]))
            for r in csv.DictReader(f, delimiter="\t")
        ]


def matched(feature, others):
    mz, charge, _, _, apex = feature
    return any(
        o[1] == charge and abs(o[0] - mz) / mz * 1e6 <= 10 and o[2] - 0.05 <= apex <= o[3] + 0.05 for o in others
    )


def main():
    run, ours_path, work, min_share = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    os.makedirs(work, exist_ok=True)
    copy = os.path.join(work, os.path.basename(run))
    shutil.copyfile(run, copy)
    peer_path = os.path.join(work, "peer.features.tsv")
    exe = os.path.join(os.path.dirname(sys.executable), "biosaur2")
    done = subprocess.run([exe, copy, "-o", peer_path], capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout, done.stderr)
        return 1
    ours, peer = load(ours_path), load(peer_path)
    ours_in_peer = sum(matched(f, peer) for f in ours)
    peer_in_ours = sum(matched(f, ours) for f in peer)
    share = peer_in_ours / len(peer) if peer else 1.0
    print(f"ours: {len(ours)} features, {ours_in_peer} also in biosaur2; "
          f"biosaur2: {len(peer)} features, {peer_in_ours} also in ours ({share:.1%})")
    return 0 if share >= min_share else 1


if __name__ == "__main__":
    sys.exit(main())
