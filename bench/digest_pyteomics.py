"""Peer of the digestion benchmark: pyteomics reads the FASTA and cleaves every protein with trypsin
(2 missed cleavages, lengths 7-40). icleave repeats products that end at a C-terminal site, so each
(start, peptide) is counted once. Prints "proteins N peptides P". usage: digest_pyteomics.py FILE"""
import sys

from pyteomics import fasta, parser

proteins = peptides = 0
for description, sequence in fasta.read(sys.argv[1]):
    proteins += 1
    peptides += len(set(parser.icleave(sequence, r"(?<=[KR])(?!P)", 2, min_length=7, max_length=40)))
print(f"proteins {proteins} peptides {peptides}")
