"""Checks generated SILAC runs against their truth table with independent readers.

usage: check_silac_runs.py <dir> <plex>
- pyteomics: the m/z of every labelled peptide in the truth table (light mass plus the Unimod label deltas).
- pymzml: every MS1 envelope is where the table says, with the table's channel ratio at the apex and an
  M+1/M ratio that fits the labelled peptide's composition (pyteomics' isotope abundances; label atoms are of one
  isotope); every MS2 scan has its precursor.
- pyteomics FASTA reader: every identified peptide is in a target protein, and the decoys carry DECOY_.
"""
import collections
import csv
import os
import sys

import pymzml
from pyteomics import fasta, mass

PROTON = 1.007276466812
LABEL_DELTA = {  # Unimod monoisotopic deltas
    "Label:2H(4)": 4.025107,
    "Label:13C(6)": 6.020129,
    "Label:13C(6)15N(2)": 8.014199,
    "Label:13C(6)15N(4)": 10.008269,
}
CHANNELS = {2: [("", ""), ("Label:13C(6)15N(2)", "Label:13C(6)15N(4)")],
            3: [("", ""), ("Label:2H(4)", "Label:13C(6)"), ("Label:13C(6)15N(2)", "Label:13C(6)15N(4)")]}


def expected_mz(sequence, charge, channel, plex):
    k_label, r_label = CHANNELS[plex][channel - 1]
    m = mass.fast_mass(sequence)
    m += sequence.count("K") * LABEL_DELTA.get(k_label, 0.0) + sequence.count("R") * LABEL_DELTA.get(r_label, 0.0)
    return (m + charge * PROTON) / charge


# Atoms of one isotope that each label puts in place of natural ones (they add no isotope peaks).
LABEL_ATOMS = {"Label:2H(4)": {"H": 4}, "Label:13C(6)": {"C": 6}, "Label:13C(6)15N(2)": {"C": 6, "N": 2}, "Label:13C(6)15N(4)": {"C": 6, "N": 4}}
ELEMENTS = (("C", 13), ("H", 2), ("N", 15), ("O", 17), ("S", 33))


def natural_atoms(sequence, channel, plex):
    """The atoms of natural isotope abundance of the labelled peptide."""
    composition = mass.Composition(sequence=sequence)
    k_label, r_label = CHANNELS[plex][channel - 1]
    counts = {element: composition.get(element, 0) for element, _ in ELEMENTS}
    for residue, label in (("K", k_label), ("R", r_label)):
        for element, n in LABEL_ATOMS.get(label, {}).items():
            counts[element] -= sequence.count(residue) * n
    return counts


def lightest_abundance(element):
    isotopes = mass.nist_mass[element]
    return max(isotopes[i][1] for i in isotopes if i != 0)


def m1_ratio(counts):
    """M+1/M: the sum over the natural atoms of the heavier isotope's abundance relative to the lightest."""
    return sum(counts[element] * mass.nist_mass[element][heavier][1] / lightest_abundance(element) for element, heavier in ELEMENTS)


def m0_share(counts):
    """The monoisotopic peak's share of the envelope: every natural atom at its lightest isotope."""
    share = 1.0
    for element, _ in ELEMENTS:
        share *= lightest_abundance(element) ** counts[element]
    return share


def peak_near(spectrum, mz, ppm=10.0):
    best = 0.0
    for peak_mz, intensity in spectrum.peaks("centroided"):
        if abs(peak_mz - mz) <= mz * ppm * 1e-6:
            best = max(best, intensity)
    return best


def main():
    directory, plex = sys.argv[1], int(sys.argv[2])
    errors = []
    rows = list(csv.DictReader(open(os.path.join(directory, "truth.tsv")), delimiter="\t"))
    if not rows:
        errors.append("empty truth table")
    proteins = {entry.description.split()[0]: entry.sequence for entry in fasta.read(os.path.join(directory, "proteins.fasta"))}
    runs = collections.defaultdict(list)
    for row in rows:
        runs[row["run"]].append(row)
    for run, run_rows in runs.items():
        spectra = list(pymzml.run.Reader(os.path.join(directory, run + ".mzML")))
        ms1 = [s for s in spectra if s.ms_level == 1]
        ms2 = [s for s in spectra if s.ms_level == 2]
        by_peptide = collections.defaultdict(dict)
        for row in run_rows:
            seq, charge, channel = row["sequence"], int(row["charge"]), int(row["channel"])
            mz = expected_mz(seq, charge, channel, plex)
            if abs(mz - float(row["mz"])) > mz * 1e-6:
                errors.append(f"{run} {seq} ch{channel}: table m/z {row['mz']} vs pyteomics {mz:.6f}")
            if not any(seq in p for name, p in proteins.items() if not name.startswith("DECOY_")):
                errors.append(f"{seq} is in no target protein")
            if not any(abs(s.selected_precursors[0]["mz"] - mz) < 1e-4 for s in ms2):
                errors.append(f"{run} {seq} ch{channel}: no MS2 scan with its precursor")
            apex_rt = float(row["apex_rt"])
            apex = min(ms1, key=lambda s: abs(s.scan_time_in_minutes() * 60.0 - apex_rt))
            by_peptide[(seq, charge)][channel] = (float(row["ratio"]), peak_near(apex, mz), apex, mz, natural_atoms(seq, channel, plex), charge)
        for (seq, charge), channels in by_peptide.items():
            light = channels.get(1)
            for channel, (ratio, intensity, apex, mz, atoms, _) in channels.items():
                if intensity <= 0:
                    errors.append(f"{run} {seq} ch{channel}: no peak at {mz:.5f}")
                    continue
                # The envelopes stand in the abundance ratio; their monoisotopic peaks differ by their shares.
                if light and light[1] > 0 and ratio > 0:
                    observed = intensity / light[1]
                    expected_ratio = ratio / light[0] * m0_share(atoms) / m0_share(light[4])
                    if abs(observed - expected_ratio) > 0.2 * expected_ratio:
                        errors.append(f"{run} {seq} ch{channel}: ratio {observed:.3f} vs {expected_ratio:.3f}")
                # Isotope envelope: M+1/M from the labelled peptide's composition and pyteomics' isotope abundances.
                expected = m1_ratio(atoms)
                first = peak_near(apex, mz)
                second = peak_near(apex, mz + 1.00335483507 / charge)
                if first > 0 and abs(second / first - expected) > 0.15 * expected + 0.02:
                    errors.append(f"{run} {seq} ch{channel}: M+1/M {second / first:.3f} vs pyteomics {expected:.3f}")
    for name in proteins:
        if not name.startswith("PROT_") and not name.startswith("DECOY_"):
            errors.append(f"unexpected protein {name}")
    if errors:
        print("\n".join(errors[:30]))
        sys.exit(1)
    print(f"ok: {len(rows)} truth rows in {len(runs)} runs")


if __name__ == "__main__":
    main()
