"""Compares PSMs from a pepXML file (read by pyteomics) with our reading of its idconvert'ed mzIdentML.

Usage: check_pepxml_psms.py <file.pep.xml> <ours.tsv>
ours.tsv columns as for check_mzid_psms.py; only rank-1 hits are compared (spectrum, charge, sequence, proteins).
"""
import sys

from pyteomics import pepxml


def main():
    path, ours_path = sys.argv[1], sys.argv[2]
    theirs = set()
    with pepxml.read(path) as reader:
        for query in reader:
            for hit in query.get("search_hit", []):
                if hit.get("hit_rank", 1) != 1:
                    continue
                proteins = ";".join(sorted({p["protein"] for p in hit.get("proteins", [])}))
                theirs.add((query.get("spectrumNativeID", query["spectrum"]), str(query["assumed_charge"]), hit["peptide"], proteins))
    ours = set()
    with open(ours_path) as handle:
        for line in handle:
            spectrum, rank, charge, sequence, accessions, _, _ = line.rstrip("\n").split("\t")
            if rank == "1":
                ours.add((spectrum, charge, sequence, accessions))
    missing = theirs - ours
    extra = ours - theirs
    for item in sorted(missing)[:10]:
        print("missing in ours:", item)
    for item in sorted(extra)[:10]:
        print("not in pepXML:", item)
    print("%d pepXML PSMs, %d ours" % (len(theirs), len(ours)))
    return 1 if missing or extra or not theirs else 0


if __name__ == "__main__":
    sys.exit(main())
