"""Reads a simulated DIA run with pymzml and checks it against its transition list and truth table.

usage: check_dia_run.py <run.mzML> <library.tsv> <truth.tsv> <windows>
"""
import sys

import pyarrow.csv as pacsv
import pymzml


def main():
    mzml, tsv, truth_path, windows = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    ms1 = ms2 = 0
    targets = set()
    for spectrum in pymzml.run.Reader(mzml):
        if spectrum.ms_level == 1:
            ms1 += 1
        else:
            ms2 += 1
            targets.add(round(float(spectrum.selected_precursors[0]["mz"]), 3))
        assert len(spectrum.mz) == len(spectrum.i), "m/z and intensity arrays differ in length"
    assert ms1 > 0 and ms2 == ms1 * windows, (ms1, ms2)
    assert len(targets) == windows, targets
    options = pacsv.ParseOptions(delimiter="\t")
    library = pacsv.read_csv(tsv, parse_options=options)
    truth = pacsv.read_csv(truth_path, parse_options=options)
    groups = set(library.column("TransitionGroupId").to_pylist())
    in_library = {g for g, flag in zip(truth.column("TransitionGroupId").to_pylist(), truth.column("InLibrary").to_pylist()) if flag}
    assert groups == in_library, "library and truth disagree"
    assert sum(truth.column("IsIRT").to_pylist()) == 11
    assert 0 < sum(truth.column("Present").to_pylist()) < truth.num_rows, "expected absent peptides"
    print(f"ok: {ms1} MS1, {ms2} MS2, {library.num_rows} transitions")


if __name__ == "__main__":
    main()
