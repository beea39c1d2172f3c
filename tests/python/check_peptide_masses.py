"""Compares peptide and fragment ion m/z values with pyteomics.

usage: check_peptide_masses.py <ours.tsv>
ours.tsv: sequence, ion type (M, a, b, c, x, y, z), charge, m/z. For ion types the sequence is the
fragment's residues. Exit code 1 when any value differs by more than 1e-6.
"""
import sys

from pyteomics import mass


def main():
    errors = 0
    rows = 0
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        sequence, ion, charge, mz = line.rstrip("\n").split("\t")
        charge, mz = int(charge), float(mz)
        if ion == "M":
            expected = mass.fast_mass(sequence, charge=charge) if charge else mass.fast_mass(sequence)
        else:
            expected = mass.fast_mass(sequence, ion_type=ion, charge=charge)
        rows += 1
        if abs(expected - mz) > 1e-6:
            print(f"{sequence} {ion}{charge}+: ours {mz:.7f}, pyteomics {expected:.7f}")
            errors += 1
    print(f"checked {rows} values, {errors} mismatches")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
