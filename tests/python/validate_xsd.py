"""Validates XML files against an XML schema: validate_xsd.py SCHEMA.xsd FILE...

Exits 0 when every file is valid, 1 with the validator's message otherwise."""
import sys

import xmlschema


def main(argv):
    if len(argv) < 3:
        print("usage: validate_xsd.py SCHEMA.xsd FILE...", file=sys.stderr)
        return 2
    schema = xmlschema.XMLSchema(argv[1])
    failed = False
    for path in argv[2:]:
        errors = list(schema.iter_errors(path))
        for error in errors:
            print(f"{path}: {error.reason} (at {error.path})")
        failed = failed or bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
