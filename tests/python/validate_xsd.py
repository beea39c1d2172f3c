"""Validates XML files against an XML Schema with the independent xmlschema package.

Usage: validate_xsd.py SCHEMA.xsd FILE.xml [FILE.xml ...]
Prints one line per file and exits 1 when any file is invalid.
"""
import sys

import xmlschema


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    schema = xmlschema.XMLSchema(argv[1])
    failed = False
    for path in argv[2:]:
        errors = list(schema.iter_errors(path))
        if errors:
            failed = True
            print(f"INVALID {path}: {len(errors)} error(s)")
            for error in errors[:10]:
                print(f"  {error.reason} at {error.path}")
        else:
            print(f"valid {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
