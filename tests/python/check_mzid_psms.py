"""Compares PSMs listed by our mzIdentML reader with those pyteomics reads from the same file.

Usage: check_mzid_psms.py <file.mzid[.gz]> <ours.tsv>
ours.tsv columns: spectrumID, rank, charge, sequence, accessions (';'-joined, sorted), score_type, score.
"""
import gzip
import math
import sys

from pyteomics import mzid


def open_any(path):
    return gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb")


def main():
    path, ours_path = sys.argv[1], sys.argv[2]
    theirs = {}
    with open_any(path) as handle:
        with mzid.MzIdentML(handle, retrieve_refs=True, iterative=True, use_index=False) as reader:
            for result in reader:
                for item in result.get("SpectrumIdentificationItem", []):
                    evidences = item.get("PeptideEvidenceRef", [])
                    accessions = sorted({e.get("accession", "") for e in evidences})
                    key = (result["spectrumID"], str(item.get("rank", "")), str(item.get("chargeState", "")),
                           item.get("PeptideSequence", ""), ";".join(accessions))
                    theirs.setdefault(key, []).append(item)
    problems = []
    count = 0
    with open(ours_path) as handle:
        for line in handle:
            spectrum, rank, charge, sequence, accessions, score_type, score = line.rstrip("\n").split("\t")
            count += 1
            key = (spectrum, rank, charge, sequence, accessions)
            items = theirs.get(key)
            if not items:
                problems.append("not in pyteomics: %r" % (key,))
                continue
            item = items.pop()
            if not items:
                del theirs[key]
            if score_type:
                expected = item.get(score_type)
                if expected is None or not math.isclose(float(expected), float(score), rel_tol=1e-12, abs_tol=0.0):
                    problems.append("score %s differs for %r: ours %s, pyteomics %r" % (score_type, key, score, expected))
    for key, items in theirs.items():
        problems.append("missing in ours (%d): %r" % (len(items), key))
    if count == 0:
        problems.append("no PSM read")
    for p in problems[:20]:
        print(p)
    print("%d PSMs compared, %d problems" % (count, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
