"""Reads a JSON file strictly (no NaN/Infinity literals) and compares its member paths.

Usage: check_json_keys.py FILE.json [EXPECTED_PATH ...]
Member paths of nested objects are joined with "/"; CWL File objects count as values.
With expected paths given, the file's paths must be exactly those, in that order.
"""
import json
import sys


def reject_constant(name):
    raise ValueError(f"non-standard JSON constant {name}")


def paths(node, prefix=""):
    for key, value in node.items():
        path = prefix + key
        if isinstance(value, dict) and value.get("class") not in ("File", "Directory"):
            yield from paths(value, path + "/")
        else:
            yield path


def main(argv):
    with open(argv[1], encoding="utf-8") as handle:
        document = json.load(handle, parse_constant=reject_constant)
    if not isinstance(document, dict):
        print("top level is not an object")
        return 1
    found = list(paths(document))
    expected = argv[2:]
    if expected and found != expected:
        print("paths differ:\n  found    " + " ".join(found) + "\n  expected " + " ".join(expected))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
