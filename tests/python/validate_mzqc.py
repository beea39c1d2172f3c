"""Validates mzQC documents against the mzQC JSON schema and, optionally, against an OBO vocabulary.

Usage: validate_mzqc.py SCHEMA.json FILE.mzQC [OBO]
The document is read strictly (no NaN/Infinity literals) and checked with jsonschema
(draft 7, with the "uri" and "date-time" format checks). With OBO given, every object that
carries an "accession" must name a term of the vocabulary, with the vocabulary's name, and a
"version" of a controlled vocabulary must be the OBO file's data-version.
Prints one line per problem; exit status 0 when the document is valid, 1 otherwise.
"""
import json
import sys

import jsonschema


def reject_constant(name):
    raise ValueError(f"non-standard JSON constant {name}")


def read_obo(path):
    names = {}
    version = ""
    term_id = None
    in_term = False
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.rstrip("\n")
            if line.startswith("["):
                in_term = line.startswith("[Term]")
                term_id = None
                continue
            if not in_term:
                if line.startswith("data-version:") and not version:
                    version = line.split(":", 1)[1].strip()
                continue
            if line.startswith("id:"):
                term_id = line[3:].strip()
            elif line.startswith("name:") and term_id:
                names[term_id] = line[5:].strip()
    return names, version


def terms(node, where="$"):
    if isinstance(node, dict):
        if "accession" in node:
            yield where, node
        for key, value in node.items():
            yield from terms(value, f"{where}.{key}")
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from terms(value, f"{where}[{index}]")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as handle:
        schema = json.load(handle)
    with open(argv[2], encoding="utf-8") as handle:
        document = json.load(handle, parse_constant=reject_constant)
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    problems = [f"schema: {'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(document)]
    if len(argv) == 4:
        names, version = read_obo(argv[3])
        for where, term in terms(document):
            accession = term["accession"]
            if accession not in names:
                problems.append(f"{where}: {accession} is not in the vocabulary")
            elif term.get("name") != names[accession]:
                problems.append(f"{where}: {accession} is named '{names[accession]}', not '{term.get('name')}'")
        for vocabulary in document.get("mzQC", {}).get("controlledVocabularies", []):
            if "version" in vocabulary and vocabulary["version"] != version:
                problems.append(f"vocabulary version {vocabulary['version']} is not {version}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
