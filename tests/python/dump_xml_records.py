"""An independent reader of our idXML, featureXML and trafoXML files (Python's own XML parser),
written from the layouts documented at the top of the format headers. Prints every field of
every record as JSON, for the tests to compare with the objects that were stored.

Usage: dump_xml_records.py idxml|featurexml|trafoxml <file>
"""
import json
import sys
import xml.etree.ElementTree as ET
from urllib.parse import unquote


def number(text):
    """Numbers as written: integers stay integers, the rest are floats (nan/inf included)."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def split_list(text, escaped):
    """'[a, b]' into its items; in string lists '\\,' and '\\\\' are escapes."""
    inner = text.strip()
    if not (inner.startswith("[") and inner.endswith("]")):
        raise ValueError("not a list: %r" % text)
    inner = inner[1:-1]
    if inner == "":
        return []
    if not escaped:
        return [item.strip() for item in inner.split(",")]
    items, current, i = [], [], 0
    while i < len(inner):
        c = inner[i]
        if c == "\\" and i + 1 < len(inner):
            current.append(inner[i + 1])
            i += 2
            continue
        if c == "," and inner[i + 1:i + 2] == " ":
            items.append("".join(current))
            current = []
            i += 2
            continue
        current.append(c)
        i += 1
    items.append("".join(current))
    return items


def user_param(element):
    kind = element.get("type", "string")
    text = element.get("value", "")
    if kind == "int":
        value = int(text)
    elif kind == "float":
        value = float(text)
    elif kind == "intList":
        value = [int(x) for x in split_list(text, False)]
    elif kind == "floatList":
        value = [float(x) for x in split_list(text, False)]
    elif kind == "stringList":
        value = split_list(text, True)
    else:
        value = text
    return {"type": kind, "value": value}


def meta(element):
    """The UserParam children of an element, by name."""
    return {p.get("name"): user_param(p) for p in element.findall("UserParam")}


def flag(text):
    return text == "true" if text is not None else None


# --- idXML ---

def search_parameters(element):
    record = dict(element.attrib)
    record["fixed"] = [m.get("name") for m in element.findall("FixedModification")]
    record["variable"] = [m.get("name") for m in element.findall("VariableModification")]
    record["meta"] = meta(element)
    return record


def peptide_identification(element, accessions):
    record = dict(element.attrib)
    record["meta"] = meta(element)
    hits = []
    for hit in element.findall("PeptideHit"):
        h = dict(hit.attrib)
        refs = hit.get("protein_refs", "").split()
        h["accessions"] = [unquote(r[4:]) if r.startswith("acc:") else accessions[r] for r in refs]
        h["meta"] = meta(hit)
        hits.append(h)
    record["hits"] = hits
    return record


def identification_runs(root):
    parameters = {p.get("id"): search_parameters(p) for p in root.findall("SearchParameters")}
    runs = []
    for run in root.findall("IdentificationRun"):
        record = dict(run.attrib)
        ref = run.get("search_parameters_ref")
        record["search_parameters"] = parameters.get(ref) if ref else None
        accessions = {}
        protein = run.find("ProteinIdentification")
        if protein is not None:
            record["proteins"] = dict(protein.attrib)
            hits = []
            for hit in protein.findall("ProteinHit"):
                h = dict(hit.attrib)
                h["meta"] = meta(hit)
                accessions[hit.get("id")] = hit.get("accession")
                hits.append(h)
            record["proteins"]["hits"] = hits
            record["proteins"]["meta"] = meta(protein)
        record["peptides"] = [peptide_identification(p, accessions) for p in run.findall("PeptideIdentification")]
        runs.append(record)
    return runs


def read_idxml(path):
    root = ET.parse(path).getroot()
    if root.tag != "IdXML":
        raise ValueError("root element is %s, not IdXML" % root.tag)
    return {"version": root.get("version"), "runs": identification_runs(root)}


# --- featureXML ---

def feature(element):
    record = {"id": element.get("id")}
    positions = {p.get("dim"): number(p.text) for p in element.findall("position")}
    record["rt"] = positions.get("0")
    record["mz"] = positions.get("1")
    record["intensity"] = number(element.findtext("intensity"))
    record["quality"] = {q.get("dim"): number(q.text) for q in element.findall("quality")}
    for name in ("overallquality", "charge", "width"):
        text = element.findtext(name)
        record[name] = number(text) if text is not None else None
    record["convex_hulls"] = [
        {"nr": int(h.get("nr")), "points": [[number(pt.get("x")), number(pt.get("y"))] for pt in h.findall("pt")]}
        for h in element.findall("convexhull")]
    record["peptide_identifications"] = [dict(p.attrib) for p in element.findall("PeptideIdentification")]
    record["meta"] = meta(element)
    sub = element.find("subordinate")
    record["subordinates"] = [feature(f) for f in sub.findall("feature")] if sub is not None else []
    return record


def read_featurexml(path):
    root = ET.parse(path).getroot()
    if root.tag != "featureMap":
        raise ValueError("root element is %s, not featureMap" % root.tag)
    processing = []
    for dp in root.findall("dataProcessing"):
        software = dp.find("software")
        processing.append({
            "completion_time": dp.get("completion_time"),
            "software": {"name": software.get("name"), "version": software.get("version"), "meta": meta(software)},
            "actions": [a.get("name") for a in dp.findall("processingAction")],
            "meta": meta(dp)})
    feature_list = root.find("featureList")
    features = [feature(f) for f in feature_list.findall("feature")]
    if int(feature_list.get("count")) != len(features):
        raise ValueError("featureList count %s, %d features" % (feature_list.get("count"), len(features)))
    return {
        "version": root.get("version"),
        "id": root.get("id"),
        "document_id": root.get("document_id"),
        "data_processing": processing,
        "runs": identification_runs(root),
        "unassigned": [dict(p.attrib) for p in root.findall("UnassignedPeptideIdentification")],
        "meta": meta(root),
        "features": features,
    }


# --- trafoXML ---

def read_trafoxml(path):
    root = ET.parse(path).getroot()
    if root.tag != "TrafoXML":
        raise ValueError("root element is %s, not TrafoXML" % root.tag)
    transformation = root.find("Transformation")
    params = {}
    for p in transformation.findall("Param"):
        kind, text = p.get("type"), p.get("value")
        params[p.get("name")] = int(text) if kind == "int" else float(text) if kind == "float" else text
    pairs_element = transformation.find("Pairs")
    pairs = []
    if pairs_element is not None:
        for pair in pairs_element.findall("Pair"):
            pairs.append({"from": float(pair.get("from")), "to": float(pair.get("to")), "note": pair.get("note", "")})
        if int(pairs_element.get("count")) != len(pairs):
            raise ValueError("Pairs count %s, %d pairs" % (pairs_element.get("count"), len(pairs)))
    return {"version": root.get("version"), "model": transformation.get("name"), "params": params, "pairs": pairs}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("idxml", "featurexml", "trafoxml"):
        print(__doc__, file=sys.stderr)
        return 2
    reader = {"idxml": read_idxml, "featurexml": read_featurexml, "trafoxml": read_trafoxml}[sys.argv[1]]
    try:
        records = reader(sys.argv[2])
    except (ET.ParseError, ValueError, KeyError, TypeError, AttributeError) as e:
        print("cannot read %s: %s" % (sys.argv[2], e), file=sys.stderr)
        return 1
    json.dump(records, sys.stdout, indent=1, allow_nan=True)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
