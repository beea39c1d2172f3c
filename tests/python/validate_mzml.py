"""Validates an mzML file against the PSI XSD and checks its index and checksum.

usage: validate_mzml.py <file.mzML> <schema dir>
An empty schema dir (the shared data with the PSI schemas is absent) skips the XSD check only.
For indexedmzML: the root validates against mzML1.1.0_idx.xsd, every index offset points at
the element it names, indexListOffset points at <indexList>, and fileChecksum is the SHA-1 of
the file up to and including the opening <fileChecksum> tag.
"""
import hashlib
import os
import re
import sys

import xmlschema


def main():
    path, schema_dir = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    indexed = b"<indexedmzML" in data[:2000]
    if schema_dir:
        schema = xmlschema.XMLSchema(os.path.join(schema_dir, "mzML1.1.0_idx.xsd" if indexed else "mzML1.1.0.xsd"))
        errors = list(schema.iter_errors(path))
        for e in errors[:5]:
            print("XSD:", str(e).splitlines()[0])
        if errors:
            sys.exit(1)
    else:
        print("XSD check skipped: no schema folder")
    if indexed:
        m = re.search(rb"<indexListOffset>(\d+)</indexListOffset>", data)
        if not m or not data[int(m.group(1)):].startswith(b"<indexList"):
            print("indexListOffset does not point at <indexList>")
            sys.exit(1)
        for kind, body in re.findall(rb'(?s)<index name="(\w+)">(.*?)</index>', data):
            for idref, off in re.findall(rb'<offset idRef="([^"]*)">(\d+)</offset>', body):
                at = data[int(off):int(off) + 200]
                if not at.startswith(b"<" + kind):
                    print(f"offset of {idref!r} does not point at <{kind.decode()}>")
                    sys.exit(1)
                if b'id="' + idref + b'"' not in at:
                    print(f"offset of {idref!r} points at another element")
                    sys.exit(1)
        tag = b"<fileChecksum>"
        pos = data.find(tag)
        want = re.search(rb"<fileChecksum>([0-9a-f]{40})</fileChecksum>", data)
        if pos < 0 or not want:
            print("no fileChecksum")
            sys.exit(1)
        got = hashlib.sha1(data[:pos + len(tag)]).hexdigest().encode()
        if got != want.group(1):
            print(f"checksum {want.group(1).decode()} but SHA-1 is {got.decode()}")
            sys.exit(1)
    print("valid")


if __name__ == "__main__":
    main()
