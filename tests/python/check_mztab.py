"""Reads an mzTab file with pyteomics and checks its sections.

Usage: check_mztab.py <file.mzTab> <type> <proteins> <peptides> <psms>
(type "Quantification" or "Identification"; the counts are the expected numbers of rows).
"""
import sys

from pyteomics import mztab


def rows(table):
    """Rows of a raw pyteomics table as dictionaries (no pandas needed, no collapsing by key)."""
    if table is None or not table.header:
        return []
    return [dict(zip(table.header, row)) for row in table.rows]


def main():
    path, kind = sys.argv[1], sys.argv[2]
    expected = [int(x) for x in sys.argv[3:6]]
    tab = mztab.MzTab(path, table_format=lambda table: table)
    problems = []
    if tab.version != "1.0.0":
        problems.append("version %r" % tab.version)
    if tab.variant != "P":
        problems.append("variant %r" % tab.variant)
    meta = tab.metadata
    if meta.get("mzTab-type") != kind:
        problems.append("mzTab-type %r" % meta.get("mzTab-type"))
    for key in ("mzTab-mode", "description", "ms_run[1]-location", "psm_search_engine_score[1]", "fixed_mod[1]", "variable_mod[1]"):
        if key not in meta:
            problems.append("metadata lacks " + key)
    proteins, peptides, psms = rows(tab.protein_table), rows(tab.peptide_table), rows(tab.spectrum_match_table)
    for name, got, want in (("proteins", proteins, expected[0]), ("peptides", peptides, expected[1]), ("psms", psms, expected[2])):
        if len(got) != want:
            problems.append("%s: %d rows, expected %d" % (name, len(got), want))
    if kind == "Quantification":
        if "study_variable[1]-description" not in meta or "assay[1]-ms_run_ref" not in meta:
            problems.append("quantification metadata missing")
        for row in peptides:
            if "peptide_abundance_study_variable[1]" not in row:
                problems.append("peptide row without abundance columns")
                break
    for row in psms:
        if not str(row.get("spectra_ref", "")).startswith("ms_run[") and row.get("spectra_ref") not in (None, "null"):
            problems.append("bad spectra_ref %r" % row.get("spectra_ref"))
    for p in problems:
        print(p)
    print("%d proteins, %d peptides, %d PSMs" % (len(proteins), len(peptides), len(psms)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
