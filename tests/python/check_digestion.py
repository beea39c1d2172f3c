"""Compares our FASTA reading and digestion with pyteomics.

usage: check_digestion.py <fasta> <ours.tsv>
ours.tsv: regex, missed cleavages, min length, max length, semi (0/1), identifier, sorted peptides (",").
Prints one line per mismatch; exit code 1 when any.
"""
import sys

from pyteomics import fasta, parser


def main():
    fasta_path, ours_path = sys.argv[1], sys.argv[2]
    proteins = [(desc.split()[0] if desc.split() else "", seq) for desc, seq in fasta.read(fasta_path)]
    ours = [line.rstrip("\n").split("\t") for line in open(ours_path) if line.strip()]
    configs = {}
    for row in ours:
        configs.setdefault(tuple(row[:5]), []).append(row)
    errors = 0
    for (regex, mc, min_len, max_len, semi), rows in configs.items():
        if len(rows) != len(proteins):
            print(f"{regex}: {len(rows)} proteins read, pyteomics read {len(proteins)}")
            errors += 1
            continue
        for row, (identifier, sequence) in zip(rows, proteins):
            if row[5] != identifier:
                print(f"identifier {row[5]!r} != {identifier!r}")
                errors += 1
                continue
            expected = parser.cleave(sequence, regex, int(mc), min_length=int(min_len),
                                     max_length=int(max_len), semi=semi == "1")
            got = set(row[6].split(",")) if len(row) > 6 and row[6] else set()
            if got != expected:
                print(f"{regex} mc={mc} semi={semi} {identifier}: only ours {sorted(got - expected)[:5]}, "
                      f"only pyteomics {sorted(expected - got)[:5]}")
                errors += 1
    print(f"checked {len(configs)} digestions of {len(proteins)} proteins, {errors} mismatches")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
