"""Peer of the peptide indexing benchmark, the usual scripted approach: pyteomics digests every protein
(trypsin, up to 2 missed cleavages, 7-30 residues) into a dictionary, then the peptides are looked up.
Prints "matched M evidences E". usage: indexing_pyteomics.py PROTEOME.fasta PEPTIDES.txt"""
import sys

from pyteomics import fasta, parser

index = {}
for description, sequence in fasta.read(sys.argv[1]):
    accession = description.split()[0]
    for start, peptide in set(parser.icleave(sequence, r"(?<=[KR])(?!P)", 2, min_length=7, max_length=30)):
        index.setdefault(peptide, []).append((accession, start))
matched = evidences = 0
with open(sys.argv[2]) as peptides:
    for line in peptides:
        hits = index.get(line.strip())
        if hits:
            matched += 1
            evidences += len(hits)
print(f"matched {matched} evidences {evidences}")
