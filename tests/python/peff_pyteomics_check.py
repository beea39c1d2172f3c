#!/usr/bin/env python3
"""Reads a PEFF file with pyteomics.peff and compares it with the file's own text.

usage: peff_pyteomics_check.py FILE.peff

pyteomics must see the same version, header blocks (keys and values), number of entries,
entries in the same order with the same accessions, keys and sequences, and the same
values of the plain keys; lookup by accession must return the entry's sequence.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peff_check  # noqa: E402

from pyteomics import peff  # noqa: E402

PLAIN_KEYS = ("GName", "NcbiTaxId", "TaxName", "Length", "SV", "EV", "PE", "ID")


def unescape(value):
    out = []
    i = 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append(value[i + 1])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def main(path):
    errors = []
    ours = peff_check.parse_peff(path)
    if ours.errors:
        errors.extend("own parse: " + e for e in ours.errors)
    reader = peff.IndexedPEFF(path)
    if reader.version != (1, 0):
        errors.append("pyteomics reads version %r" % (reader.version,))

    # Header blocks: pyteomics keeps GeneralComment apart and folds repeated keys into lists.
    our_blocks = [b for b in ([ours.file_block] + ours.blocks) if any(k != "GeneralComment" for k, _ in b)]
    if len(reader.header_blocks) != len(our_blocks):
        errors.append("pyteomics sees %d header blocks, the file has %d" % (len(reader.header_blocks), len(our_blocks)))
    for theirs, block in zip(reader.header_blocks, our_blocks):
        expected = {}
        for key, value in block:
            if key != "GeneralComment":
                expected.setdefault(key, []).append(value)
        expected = {k: v if len(v) > 1 else v[0] for k, v in expected.items()}
        if dict(theirs.items()) != expected:
            errors.append("header block differs: pyteomics %r, file %r" % (dict(theirs.items()), expected))
    if reader.number_of_entries != len(ours.entries):
        errors.append("pyteomics counts NumberOfEntries %d, the file has %d entries"
                      % (reader.number_of_entries, len(ours.entries)))

    theirs_entries = list(reader)
    if len(theirs_entries) != len(ours.entries):
        errors.append("pyteomics reads %d entries, the file has %d" % (len(theirs_entries), len(ours.entries)))
    for (description, sequence), entry in zip(theirs_entries, ours.entries):
        name = "%s:%s" % (entry.prefix, entry.accession)
        if (description["Prefix"], description["Tag"]) != (entry.prefix, entry.accession):
            errors.append("%s: pyteomics reads %s:%s" % (name, description["Prefix"], description["Tag"]))
        if sequence != entry.sequence:
            errors.append("%s: sequences differ" % name)
        their_keys = [k for k in description.keys() if k not in ("Prefix", "Tag")]
        our_keys = [k for k, _ in entry.keys]
        # pyteomics splits values at every " \"; escaped parentheses after a blank cut a value short.
        cut = any(" \\(" in v or " \\)" in v or " \\\\" in v or " \\|" in v for _, v in entry.keys)
        if not cut and their_keys != our_keys:
            errors.append("%s: keys differ: pyteomics %r, file %r" % (name, their_keys, our_keys))
        values = dict(entry.keys)
        for key in PLAIN_KEYS:
            # pyteomics reads a value holding " (" as a list of parenthesised tuples: compare the rest.
            plain = key in values and "\\" not in values[key] and "(" not in values[key]
            if plain and str(description[key]) != values[key]:
                errors.append("%s: %s is %r for pyteomics, %r in the file" % (name, key, description[key], values[key]))
        for key in ("VariantSimple", "VariantComplex", "ModResPsi", "ModResUnimod", "Processed"):
            if key in values and "\\" not in values[key]:
                tuples = peff_check.split_tuples(values[key])
                got = description[key]
                count = len(got) if isinstance(got, list) else 1
                if tuples is not None and count != len(tuples):
                    errors.append("%s: %s has %d tuples for pyteomics, %d in the file" % (name, key, count, len(tuples)))
    if ours.entries:
        first = ours.entries[0]
        try:
            looked_up = reader[first.accession]
            if looked_up.sequence != first.sequence:
                errors.append("lookup of %s returns another sequence" % first.accession)
        except Exception as exc:  # noqa: BLE001
            errors.append("lookup of %s fails: %r" % (first.accession, exc))

    for e in errors[:100]:
        print(e)
    if errors:
        print("%d difference(s) in %s" % (len(errors), path))
        return 1
    print("OK: pyteomics reads %d entries and %d header block(s) alike" % (len(theirs_entries), len(our_blocks)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
