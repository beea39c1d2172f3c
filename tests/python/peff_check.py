#!/usr/bin/env python3
"""Checks a file against the PEFF 1.0 rules (PSI Extended FASTA Format).

usage: peff_check.py FILE.peff [--require-annotation-ids]

Checks the file header and the database header blocks (required keys, key syntax, values,
unique prefixes, NumberOfEntries against the entries), every entry header line (declared
prefix, unique accession, key syntax, escapes, tuple syntax of the annotation keys,
positions inside the sequence, annotation identifiers and their references, residues of
well-known modifications), and the sequence lines. Prints one line per problem and exits
with 1 when there is any. Can be imported: parse_peff() returns the parsed file.
"""
import re
import sys

KEY_RE = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
PREFIX_RE = re.compile(r"^[A-Za-z0-9_]+$")
INT_RE = re.compile(r"^[0-9]+$")
RESIDUES_RE = re.compile(r"^[A-Z*]+$")
SEQUENCE_TEXT_RE = re.compile(r"^[A-Za-z*]*$")

BLOCK_REQUIRED = ["DbName", "Prefix", "DbVersion", "NumberOfEntries", "SequenceType"]
BLOCK_KNOWN = set(BLOCK_REQUIRED) | {
    "DbDescription", "Decoy", "DbSource", "DbDate", "SpecificKey", "SpecificValue",
    "DatabaseDescription", "HasAnnotationIdentifiers", "ProteoformDb", "OptionalTagDef",
    "CustomKeyDef", "GeneralComment", "Comment", "SpecificKeyDef"}
ENTRY_KNOWN = {
    "DbUniqueId", "PName", "NcbiTaxId", "TaxName", "GName", "Length", "SV", "EV", "PE", "ID",
    "AltAC", "ModResPsi", "ModResUnimod", "ModRes", "VariantSimple", "VariantComplex",
    "Processed", "DisulfideBond", "Comment", "CrossRef", "Keyword", "Function", "Conflict",
    "Proteoform", "SeqStatus", "SpliceVariant", "Isoforms"}
TUPLE_KEYS = {"ModResPsi", "ModResUnimod", "ModRes", "VariantSimple", "VariantComplex",
              "Processed", "DisulfideBond", "AltAC"}
# PSI-MOD accessions whose residue is fixed: a cheap check that positions are right.
MOD_RESIDUE = {"MOD:00798": "C", "MOD:00046": "S", "MOD:00047": "T", "MOD:00048": "Y",
               "MOD:00064": "K"}


class Entry:
    def __init__(self, line_no, prefix, accession, keys):
        self.line_no = line_no
        self.prefix = prefix
        self.accession = accession
        self.keys = keys  # list of (key, raw value)
        self.sequence = ""


class PeffFile:
    def __init__(self):
        self.file_block = []    # (key, value) of the file header block
        self.blocks = []        # list of ordered lists of (key, value)
        self.entries = []
        self.errors = []


def split_entry_keys(text, error):
    """Splits ' \\Key=value \\Key=value' honouring backslash escapes inside values."""
    keys = []
    i = 0
    n = len(text)
    if text and not text.startswith(" \\"):
        error("text after the accession does not start with ' \\Key='")
        return keys
    while i < n:
        # at " \Key="
        assert text[i] == " " and text[i + 1] == "\\"
        eq = text.find("=", i + 2)
        if eq < 0:
            error("key without '=' at column %d" % i)
            return keys
        key = text[i + 2:eq]
        j = eq + 1
        value = []
        while j < n:
            c = text[j]
            if c == "\\":
                if j + 1 < n and text[j + 1] in "\\|()":
                    value.append(text[j:j + 2])
                    j += 2
                    continue
                if value and value[-1] == " ":
                    value.pop()
                    j -= 1
                    break
                error("stray backslash in value of \\%s" % key)
                j += 1
                continue
            value.append(c)
            j += 1
        keys.append((key, "".join(value)))
        i = j
    return keys


def split_tuples(value):
    """Splits '(a|b)(c|d)' into [['a','b'],['c','d']]; None when malformed. Fields keep escapes."""
    tuples = []
    i = 0
    n = len(value)
    while i < n:
        if value[i] != "(":
            return None
        i += 1
        fields = [""]
        depth = 0
        closed = False
        while i < n:
            c = value[i]
            if c == "\\" and i + 1 < n and value[i + 1] in "\\|()":
                fields[-1] += value[i:i + 2]
                i += 2
                continue
            if c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    closed = True
                    i += 1
                    break
                depth -= 1
            elif c == "|" and depth == 0:
                fields.append("")
                i += 1
                continue
            fields[-1] += c
            i += 1
        if not closed:
            return None
        tuples.append(fields)
    return tuples


def parse_peff(path):
    peff = PeffFile()
    with open(path, "rb") as handle:
        data = handle.read()
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as exc:
        peff.errors.append("file is not ASCII: %s" % exc)
        text = data.decode("ascii", "replace")
    if not text.endswith("\n"):
        peff.errors.append("file does not end with a line feed")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    peff.crlf = any(line.endswith("\r") for line in lines)
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not lines or lines[0] != "# PEFF 1.0":
        peff.errors.append("line 1 is not '# PEFF 1.0'")
        return peff
    # Header: blocks closed by "# //"; the first block is the file header.
    i = 1
    current = []
    blocks = []
    while i < len(lines) and lines[i].startswith("#"):
        line = lines[i]
        if line == "# //":
            blocks.append(current)
            current = []
        elif not line.startswith("# ") or "=" not in line:
            peff.errors.append("line %d: header line is not '# Key=Value'" % (i + 1))
        else:
            key, value = line[2:].split("=", 1)
            if not KEY_RE.match(key):
                peff.errors.append("line %d: bad header key %r" % (i + 1, key))
            current.append((key, value))
        i += 1
    if current:
        peff.errors.append("header block not closed by '# //'")
    if not blocks:
        peff.errors.append("no header block")
        return peff
    peff.file_block = blocks[0]
    peff.blocks = blocks[1:]
    for key, _ in peff.file_block:
        if key != "GeneralComment":
            peff.errors.append("file header holds %r (only GeneralComment belongs there)" % key)
    # Entries.
    entry = None
    while i < len(lines):
        line = lines[i]
        if line.startswith(">"):
            m = re.match(r"^>([^:\s]+):(\S+)(.*)$", line)
            if not m:
                peff.errors.append("line %d: entry line is not '>prefix:accession ...'" % (i + 1))
                entry = None
            else:
                def err(msg, ln=i + 1):
                    peff.errors.append("line %d: %s" % (ln, msg))
                entry = Entry(i + 1, m.group(1), m.group(2), split_entry_keys(m.group(3), err))
                peff.entries.append(entry)
        elif line.startswith("#"):
            peff.errors.append("line %d: header line after the first entry" % (i + 1))
        else:
            if entry is None:
                peff.errors.append("line %d: sequence line outside an entry" % (i + 1))
            elif not RESIDUES_RE.match(line):
                peff.errors.append("line %d: sequence line with characters other than A-Z and '*'" % (i + 1))
            else:
                if len(line) > 80:
                    peff.errors.append("line %d: sequence line longer than 80 characters" % (i + 1))
                entry.sequence += line
        i += 1
    return peff


def check_block(peff, index, block):
    where = "header block %d" % (index + 1)
    keys = [k for k, _ in block]
    values = {}
    for key, value in block:
        if key not in BLOCK_KNOWN:
            peff.errors.append("%s: unknown key %r" % (where, key))
        if key in values and key not in ("GeneralComment", "Comment", "SpecificKey", "SpecificValue"):
            peff.errors.append("%s: key %r repeated" % (where, key))
        values[key] = value
        if any(ord(c) < 32 for c in value):
            peff.errors.append("%s: control character in %r" % (where, key))
    for key in BLOCK_REQUIRED:
        if key not in values:
            peff.errors.append("%s: required key %r missing" % (where, key))
    if keys and keys[0] != "DbName":
        peff.errors.append("%s: does not start with DbName" % where)
    if "Prefix" in values and not PREFIX_RE.match(values["Prefix"]):
        peff.errors.append("%s: bad Prefix %r" % (where, values["Prefix"]))
    if values.get("SequenceType", "AA") not in ("AA", "NA"):
        peff.errors.append("%s: SequenceType must be AA or NA" % where)
    for key in ("Decoy", "HasAnnotationIdentifiers"):
        if key in values and values[key] not in ("true", "false"):
            peff.errors.append("%s: %s must be true or false" % (where, key))
    if "NumberOfEntries" in values and not INT_RE.match(values["NumberOfEntries"]):
        peff.errors.append("%s: NumberOfEntries is not a number" % where)
    return values


def position(field, length, allow_unknown=False):
    if allow_unknown and field == "?":
        return 0
    if not INT_RE.match(field):
        return None
    p = int(field)
    return p if 1 <= p <= length else None


def check_entry(peff, e, block):
    def err(msg):
        peff.errors.append("line %d (%s:%s): %s" % (e.line_no, e.prefix, e.accession, msg))

    seen = set()
    for key, _ in e.keys:
        if not KEY_RE.match(key):
            err("bad key syntax %r" % key)
        elif key not in ENTRY_KNOWN:
            err("unknown key %r" % key)
        if key in seen:
            err("key %r repeated" % key)
        seen.add(key)
    values = dict(e.keys)
    if not e.sequence:
        err("no sequence")
    if "Length" in values and values["Length"] != str(len(e.sequence)):
        err("Length=%s but the sequence has %d residues" % (values["Length"], len(e.sequence)))
    for key in ("SV", "EV", "NcbiTaxId", "Length"):
        if key in values and not INT_RE.match(values[key]):
            err("%s is not a number" % key)
    if "PE" in values and values["PE"] not in ("1", "2", "3", "4", "5"):
        err("PE must be 1 to 5")
    if "PName" in values and values["PName"].startswith("(") and split_tuples(values["PName"]) is None:
        err("PName is not one parenthesised value")

    length = len(e.sequence)
    ids = {}          # identifier -> (key, first field)
    mod_ids = {}      # identifier -> position of a ModRes* tuple
    bonds = []
    for key, value in e.keys:
        if key not in TUPLE_KEYS:
            continue
        tuples = split_tuples(value)
        if tuples is None:
            err("\\%s is not a list of (...) tuples" % key)
            continue
        for fields in tuples:
            ident = None
            m = re.match(r"^([0-9]+):(.*)$", fields[0])
            if m and key != "AltAC":
                ident = int(m.group(1))
                fields = [m.group(2)] + fields[1:]
                if key != "DisulfideBond":
                    if ident in ids:
                        err("annotation identifier %d used twice" % ident)
                    ids[ident] = key
            shape = {"ModResPsi": 3, "ModResUnimod": 3, "ModRes": 3, "VariantSimple": 2,
                     "VariantComplex": 3, "Processed": 4, "AltAC": 1}.get(key)
            if key.startswith("ModRes") and len(fields) == 2:
                shape = 2  # name is optional
            if key == "Processed" and len(fields) == 3:
                # older files leave out the PEFF term
                fields = fields[:2] + ["PEFF:0000000"] + fields[2:]
            if shape is not None and len(fields) != shape:
                err("\\%s tuple %r has %d fields" % (key, fields, len(fields)))
                continue
            if key in ("ModResPsi", "ModResUnimod", "ModRes"):
                p = position(fields[0], length, allow_unknown=True)
                if p is None:
                    err("\\%s position %r outside 1..%d" % (key, fields[0], length))
                    continue
                acc = fields[1]
                if key == "ModResPsi" and not re.match(r"^MOD:[0-9]{5}$", acc):
                    err("\\ModResPsi accession %r" % acc)
                if key == "ModResUnimod" and not re.match(r"^UNIMOD:[0-9]+$", acc):
                    err("\\ModResUnimod accession %r" % acc)
                if acc in MOD_RESIDUE and p and e.sequence[p - 1] != MOD_RESIDUE[acc]:
                    err("%s at %d but residue is %s" % (acc, p, e.sequence[p - 1]))
                if ident is not None:
                    mod_ids[ident] = (acc, p)
            elif key == "VariantSimple":
                if position(fields[0], length) is None:
                    err("\\VariantSimple position %r outside 1..%d" % (fields[0], length))
                if not re.match(r"^[A-Za-z*]$", fields[1]):
                    err("\\VariantSimple residue %r" % fields[1])
            elif key == "VariantComplex":
                b, en = position(fields[0], length), position(fields[1], length)
                if b is None or en is None or b > en:
                    err("\\VariantComplex range %s-%s outside 1..%d" % (fields[0], fields[1], length))
                if not SEQUENCE_TEXT_RE.match(fields[2]):
                    err("\\VariantComplex sequence %r" % fields[2])
            elif key == "Processed":
                b, en = position(fields[0], length), position(fields[1], length)
                if b is None or en is None or b > en:
                    err("\\Processed range %s-%s outside 1..%d" % (fields[0], fields[1], length))
                if not re.match(r"^PEFF:[0-9]{7}$", fields[2]):
                    err("\\Processed term %r" % fields[2])
            elif key == "DisulfideBond":
                m2 = re.match(r"^([0-9]+):([0-9]+),([0-9]+)$", "|".join(fields)) if ident is None else \
                    re.match(r"^()([0-9]+),([0-9]+)$", "|".join(fields))
                if ident is None or not m2:
                    err("\\DisulfideBond tuple %r is not (id:ref,ref)" % fields)
                    continue
                if ident in ids:
                    err("annotation identifier %d used twice" % ident)
                ids[ident] = key
                bonds.append((ident, int(m2.group(2)), int(m2.group(3))))
    for ident, a, b in bonds:
        for ref in (a, b):
            if ref not in mod_ids:
                err("\\DisulfideBond %d refers to %d, which is no modified residue of this entry" % (ident, ref))
            elif mod_ids[ref][0] not in ("MOD:00798", "UNIMOD:374", ""):
                err("\\DisulfideBond %d refers to %s, not a half-cystine" % (ident, mod_ids[ref][0]))
    if ids and block is not None and block.get("HasAnnotationIdentifiers") != "true":
        err("annotation identifiers present but the block lacks HasAnnotationIdentifiers=true")


def check(path, require_ids=False):
    peff = parse_peff(path)
    blocks = {}
    for index, block in enumerate(peff.blocks):
        values = check_block(peff, index, block)
        prefix = values.get("Prefix")
        if prefix in blocks:
            peff.errors.append("prefix %r declared twice" % prefix)
        blocks[prefix] = values
    counts = {}
    accessions = set()
    for e in peff.entries:
        block = blocks.get(e.prefix)
        if block is None:
            peff.errors.append("line %d: prefix %r not declared in a header block" % (e.line_no, e.prefix))
        if (e.prefix, e.accession) in accessions:
            peff.errors.append("line %d: accession %s:%s repeated" % (e.line_no, e.prefix, e.accession))
        accessions.add((e.prefix, e.accession))
        counts[e.prefix] = counts.get(e.prefix, 0) + 1
        check_entry(peff, e, block)
    for prefix, values in blocks.items():
        stated = values.get("NumberOfEntries")
        if stated is not None and INT_RE.match(stated) and int(stated) != counts.get(prefix, 0):
            peff.errors.append("prefix %s: NumberOfEntries=%s but %d entries" % (prefix, stated, counts.get(prefix, 0)))
        if require_ids and values.get("HasAnnotationIdentifiers") != "true":
            peff.errors.append("prefix %s: HasAnnotationIdentifiers=true expected" % prefix)
    return peff


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    peff = check(argv[1], "--require-annotation-ids" in argv[2:])
    for error in peff.errors[:200]:
        print(error)
    if peff.errors:
        print("%d problem(s) in %s" % (len(peff.errors), argv[1]))
        return 1
    print("OK: %d entries in %d block(s)" % (len(peff.entries), len(peff.blocks)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
