#!/usr/bin/env python3
"""Rebuilds the described isoforms of a UniProtKB XML file on its own and compares them with
the isoform entries of a PEFF file converted from it.

usage: peff_isoform_check.py UNIPROT.xml[.gz] FILE.peff [EXPECTED.fasta]

Each "described" isoform is the canonical sequence with its splice variants (the features
that its sequence/@ref names) applied. Every such isoform must stand in the PEFF with this
sequence and its Length; the PEFF must hold no other isoform entries. With EXPECTED.fasta
(isoform sequences as UniProt publishes them, '>sp|P12345-2|...' headers), every isoform
found there must match too.
"""
import gzip
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peff_check  # noqa: E402

NS = "{http://uniprot.org/uniprot}"


def strip(text):
    return re.sub(r"\s+", "", text or "")


def rebuild(entry):
    canonical = strip(entry.find(NS + "sequence").text)
    variants = {}
    for feature in entry.findall(NS + "feature"):
        if feature.get("type") == "splice variant" and feature.get("id"):
            variants.setdefault(feature.get("id"), feature)
    isoforms = {}
    for comment in entry.findall(NS + "comment"):
        if comment.get("type") != "alternative products":
            continue
        for isoform in comment.findall(NS + "isoform"):
            ids = isoform.findall(NS + "id")
            sequence = isoform.find(NS + "sequence")
            if not ids or sequence is None or sequence.get("type") != "described":
                continue
            edits = []
            for ref in (sequence.get("ref") or "").split():
                feature = variants[ref]
                location = feature.find(NS + "location")
                begin = location.find(NS + "begin")
                position = location.find(NS + "position")
                if begin is not None:
                    start = int(begin.get("position"))
                    stop = int(location.find(NS + "end").get("position"))
                else:
                    start = stop = int(position.get("position"))
                original = feature.find(NS + "original")
                if original is not None:
                    assert canonical[start - 1:stop] == strip(original.text), ref
                variation = feature.find(NS + "variation")
                edits.append((start, stop, strip(variation.text) if variation is not None else ""))
            result = canonical
            for start, stop, replacement in sorted(edits, reverse=True):
                result = result[:start - 1] + replacement + result[stop:]
            isoforms[ids[0].text] = result
    return isoforms


def read_fasta(path):
    sequences = {}
    name = None
    with open(path) as handle:
        for line in handle:
            line = line.strip()
            if line.startswith(">"):
                parts = line[1:].split("|")
                name = parts[1] if len(parts) > 2 else parts[0].split()[0]
                sequences[name] = ""
            elif name:
                sequences[name] += line
    return sequences


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    opener = gzip.open if argv[1].endswith(".gz") else open
    with opener(argv[1], "rb") as handle:
        root = ET.parse(handle).getroot()
    expected = {}
    for entry in root.findall(NS + "entry"):
        expected.update(rebuild(entry))
    peff = peff_check.parse_peff(argv[2])
    accessions = {e.find(NS + "accession").text for e in root.findall(NS + "entry")}
    written = {e.accession: e for e in peff.entries if e.accession not in accessions}
    errors = []
    for isoform, sequence in expected.items():
        entry = written.get(isoform)
        if entry is None:
            errors.append("isoform %s is missing from the PEFF" % isoform)
            continue
        if entry.sequence != sequence:
            errors.append("isoform %s: PEFF sequence differs from the rebuilt one" % isoform)
        if dict(entry.keys).get("Length") != str(len(sequence)):
            errors.append("isoform %s: Length is not %d" % (isoform, len(sequence)))
    for accession in written:
        if accession not in expected:
            errors.append("PEFF entry %s is neither a canonical entry nor a described isoform" % accession)
    if len(argv) > 3:
        published = read_fasta(argv[3])
        for isoform, entry in written.items():
            if isoform in published and published[isoform] != entry.sequence:
                errors.append("isoform %s differs from the published sequence" % isoform)
    for e in errors:
        print(e)
    if errors:
        return 1
    print("OK: %d isoform(s) rebuilt alike" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
