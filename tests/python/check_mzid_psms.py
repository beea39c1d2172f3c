"""Compares PSMs listed by our mzIdentML reader with those pyteomics reads from the same file.

Usage: check_mzid_psms.py <file.mzid[.gz]> <ours.tsv> [<file> <ours.tsv> ...]
ours.tsv columns: spectrumID, rank, charge, sequence, accessions (';'-joined, sorted), score_type, score.
"""
import gzip
import math
import shutil
import sys
import tempfile

from pyteomics import mzid
from psims.controlled_vocabulary.controlled_vocabulary import load_psims


def plain_copy(path, folder):
    """An indexed reader needs a seekable plain file: gzipped input is unpacked first."""
    if not path.endswith(".gz"):
        return path
    target = folder + "/unpacked.mzid"
    with gzip.open(path, "rb") as source, open(target, "wb") as sink:
        shutil.copyfileobj(source, sink)
    return target


def check(path, ours_path, cv):
    theirs = {}
    with tempfile.TemporaryDirectory() as folder, \
            mzid.MzIdentML(plain_copy(path, folder), retrieve_refs=True, iterative=True, use_index=True, cv=cv) as reader:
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
            # The same PSM may come from several searches (engines): take the item whose score matches.
            def score_of(item):
                for k, v in item.items():
                    name = str(k)
                    if name == score_type:
                        return v
                return None

            chosen = None
            if score_type:
                for i, candidate in enumerate(items):
                    value = score_of(candidate)
                    if value is not None and math.isclose(float(value), float(score), rel_tol=1e-12, abs_tol=0.0):
                        chosen = i
                        break
                if chosen is None:
                    problems.append("score %s differs for %r: ours %s, pyteomics %r" %
                                    (score_type, key, score, [score_of(c) for c in items]))
                    chosen = 0
            items.pop(chosen or 0)
            if not items:
                del theirs[key]
    for key, items in theirs.items():
        problems.append("missing in ours (%d): %r" % (len(items), key))
    if count == 0:
        problems.append("no PSM read")
    for p in problems[:20]:
        print(p)
    print("%s: %d PSMs compared, %d problems" % (path, count, len(problems)))
    return 1 if problems else 0


def main():
    cv = load_psims()  # parsed once for all files
    args = sys.argv[1:]
    failures = 0
    for i in range(0, len(args), 2):
        failures += check(args[i], args[i + 1], cv)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
