"""Reads our featureXML, idXML or trafoXML with pyteomics' independent readers and checks the counts.

Usage: check_openms_xml.py featurexml <file> <features>
       check_openms_xml.py idxml <file> <identifications> <hits>
       check_openms_xml.py trafoxml <file> <pairs>
"""
import sys

from pyteomics.openms import featurexml, idxml, trafoxml


def main():
    kind, path = sys.argv[1], sys.argv[2]
    expected = [int(x) for x in sys.argv[3:]]
    problems = []
    if kind == "featurexml":
        features = list(featurexml.read(path))
        if len(features) != expected[0]:
            problems.append("%d features, expected %d" % (len(features), expected[0]))
        for f in features:
            if "position" not in f and "RT" not in f:
                problems.append("feature without position: %r" % sorted(f))
                break
    elif kind == "idxml":
        ids = list(idxml.read(path))
        hits = sum(len(i.get("PeptideHit", [])) for i in ids)
        if len(ids) != expected[0] or hits != expected[1]:
            problems.append("%d identifications with %d hits, expected %d and %d" % (len(ids), hits, expected[0], expected[1]))
    elif kind == "trafoxml":
        pairs = list(trafoxml.read(path))
        if len(pairs) != expected[0]:
            problems.append("%d pairs, expected %d" % (len(pairs), expected[0]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
