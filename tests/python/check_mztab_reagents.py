"""Checks the assay quantification reagents of an mzTab file (which pyteomics must read) against the
PSI-MS ontology: every reagent is a CV parameter whose accession the ontology defines under the
same name, and the assays' reagents are the expected accessions.

usage: check_mztab_reagents.py FILE.mzTab psi-ms.obo ACCESSION1 ACCESSION2 ...
"""
import re
import sys

from pyteomics import mztab


def ontology_names(path):
    names, current = {}, None
    with open(path, encoding="utf-8") as obo:
        for line in obo:
            if line.startswith("id: "):
                current = line[4:].strip()
            elif line.startswith("name: ") and current:
                names[current] = line[6:].strip()
    return names


def main():
    table_path, obo_path, expected = sys.argv[1], sys.argv[2], sys.argv[3:]
    names = ontology_names(obo_path)
    mztab.MzTab(table_path)
    reagents = []
    with open(table_path, encoding="utf-8") as table:
        for line in table:
            match = re.fullmatch(r"MTD\tassay\[(\d+)\]-quantification_reagent\t\[(.*)\]\n?", line)
            if match:
                reagents.append((int(match.group(1)), [part.strip() for part in match.group(2).split(",", 3)]))
    reagents.sort()
    problems, accessions = [], []
    for assay, (cv, accession, name, _value) in reagents:
        accessions.append(accession)
        if cv != "MS" or names.get(accession) != name:
            problems.append(f"assay {assay}: [{cv}, {accession}, {name}] (ontology: {names.get(accession)})")
    if accessions != expected:
        problems.append(f"accessions {accessions} instead of {expected}")
    print(f"{len(reagents)} assay reagents checked")
    if problems or not reagents:
        print("\n".join(problems) or "no reagent")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
