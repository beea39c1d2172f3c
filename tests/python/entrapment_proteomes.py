"""Real protein sequences of two kinds of organism for the entrapment benchmark: the sample's proteome
(yeast) and an entrapment proteome of other organisms (never in the sample). Written as two FASTA files
from the shared data (read by path, never copied into the repository).

  sample       dda_yeast/smalldb.fasta (Saccharomyces cerevisiae)
  entrapment   the Leishmania infantum proteins of mzidentml/1.1/55merge_tandem.mzid.gz (its "Rnd"
               entries are randomised sequences and are left out), the non-yeast heat shock 70 kDa
               proteins of mzidentml/1.1/Mascot_MSMS_example.mzid (vertebrates, insects, nematodes),
               the mouse FASTA files of tmt/ and the human and mouse UniProt entries of uniprot/

The entrapment set holds homologues of sample proteins (actin, heat shock 70 kDa, GAPDH, histones), as
a real proteome of another organism does: some of their peptides differ from a sample peptide by a few
residues. With --one-organism the entrapment holds the Leishmania infantum proteins only, as one other
organism's proteome does: its homologues of sample proteins are as rare as in a whole proteome.

usage: entrapment_proteomes.py DATA_DIR OUT_SAMPLE_FASTA OUT_ENTRAPMENT_FASTA [--one-organism]
"""
import gzip
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

YEAST = ("_YEAST", "Saccharomyces")


def read_fasta(path):
    entries, name, parts = [], None, []
    with open(path) as handle:
        for line in handle:
            line = line.strip()
            if line.startswith(">"):
                if name is not None:
                    entries.append((name, "".join(parts)))
                name, parts = line[1:], []
            elif line:
                parts.append(line)
    if name is not None:
        entries.append((name, "".join(parts)))
    return entries


def local(tag):
    return tag.rsplit("}", 1)[-1]


def mzid_sequences(path):
    """(accession, description, sequence) of every DBSequence holding its sequence."""
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rb") as handle:
        root = ET.parse(handle).getroot()
    for element in root.iter():
        if local(element.tag) != "DBSequence":
            continue
        sequence = description = ""
        for child in element:
            if local(child.tag) == "Seq":
                sequence = (child.text or "").strip()
            elif local(child.tag) == "cvParam" and child.get("name") == "protein description":
                description = child.get("value", "")
        if sequence:
            yield element.get("accession", ""), description, sequence


def uniprot_sequences(path):
    root = ET.parse(path).getroot()
    for entry in (e for e in root if local(e.tag) == "entry"):
        names = [c.text for c in entry if local(c.tag) == "name"]
        sequences = [c.text for c in entry if local(c.tag) == "sequence"]
        if names and sequences:
            yield names[0], "".join(sequences[0].split())


def entrapment_entries(data, one_organism=False):
    entries = []
    for accession, _, sequence in mzid_sequences(data / "mzidentml/1.1/55merge_tandem.mzid.gz"):
        if not accession.startswith("Rnd"):
            entries.append((accession.replace("|", "_"), sequence))
    if one_organism:
        return entries
    for accession, description, sequence in mzid_sequences(data / "mzidentml/1.1/Mascot_MSMS_example.mzid"):
        if not any(mark in accession or mark in description for mark in YEAST):
            entries.append((accession, sequence))
    for fasta in ("tmt/ms3_tmt11_mouse/MUS_snip.fasta", "tmt/ms2_tmt11_mouse/mouseTmt.fasta"):
        entries += [(name.split()[0].replace("|", "_"), seq) for name, seq in read_fasta(data / fasta)]
    for xml in sorted((data / "uniprot").glob("*.xml")):
        entries += [(name, seq) for name, seq in uniprot_sequences(xml) if not name.endswith("_YEAST")]
    return entries


def write_fasta(path, entries):
    with open(path, "w") as handle:
        for name, sequence in entries:
            handle.write(f">{name}\n")
            for i in range(0, len(sequence), 60):
                handle.write(sequence[i:i + 60] + "\n")


def main():
    paths = [a for a in sys.argv[1:] if a != "--one-organism"]
    one_organism = len(paths) < len(sys.argv) - 1
    if len(paths) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    data = Path(paths[0])
    sample = [(name.split()[0].replace("|", "_"), seq) for name, seq in read_fasta(data / "dda_yeast/smalldb.fasta")]
    write_fasta(paths[1], sample)
    write_fasta(paths[2], entrapment_entries(data, one_organism))
    return 0


if __name__ == "__main__":
    sys.exit(main())
