"""Which settings change an output: every setting a DIA tool shows is changed alone (one run per
key and value) on two small simulated runs (gradients of 10 and 15 minutes, fragment interference,
searched with an imperfect library: curved RT scale, RT and intensity noise, dropped and wrong
fragments), and the outputs are compared with those of the default run. A key whose every change leaves every output as it was does nothing on this input.

Values tried per key: the other value of a yes/no setting, every other valid text, and for numbers
a tenth and twice the default (1 and 10 above a default of 0 or below), kept within the key's
bounds. Lists without valid texts and file options are not changed (files
need inputs of their own); the framework's common options are left out.

Outputs compared: every file the run writes (the working file is kept), tables by their content
(SQLite tables and Parquet files row by row, in a fixed order, so the order rows were written in does
not count); run-dependent stamps are fixed by -test.

usage: bench/run_option_sweep.py [--build DIR] [--work DIR] [--tools A,B] [--jobs N] [--keys REGEX]
    [--markdown FILE]
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COMMON = {"log", "debug", "threads", "no_progress", "force", "test", "ini", "version", "write_ini", "write_ctd",
          "write_cwl", "write_nested_cwl", "write_json", "write_nested_json", "help", "helphelp"}
RESULT_TOOLS_INPUT = "workflow.grz"


def parse_ini(path):
    """(key, type, value, valid texts, bounds, is list) of every item of a written parameter file."""
    items = []

    def walk(node, prefix):
        for child in node:
            if child.tag == "NODE":
                walk(child, prefix + child.get("name") + ":")
            elif child.tag in ("ITEM", "ITEMLIST"):
                restrictions = child.get("restrictions", "")
                items.append(dict(key=prefix + child.get("name"), type=child.get("type"),
                                  value=child.get("value", ""), restrictions=restrictions,
                                  is_list=child.tag == "ITEMLIST"))

    root = ET.parse(path).getroot()
    tool_node = root.find("NODE")
    instance = tool_node.find("NODE")
    walk(instance, "")
    return items


def bounds(restrictions):
    if ":" not in restrictions:
        return None, None
    low, high = restrictions.split(":", 1)
    to_number = lambda text: float(text) if text.strip() else None
    return to_number(low), to_number(high)


def alternatives(item):
    """The values to try for one key, as command-line texts."""
    kind, value, restrictions = item["type"], item["value"], item["restrictions"]
    if item["key"] in COMMON or item["key"].split(":")[-1] in COMMON:
        return []
    if kind in ("input-file", "output-file", "output-prefix"):
        return []
    if item["is_list"]:
        if kind == "string" and restrictions:
            return [restrictions.split(",")[0]]
        return []
    if kind == "string":
        if restrictions and not restrictions.startswith("*"):
            return [v for v in restrictions.split(",") if v != value]
        return []
    if kind in ("int", "double"):
        low, high = bounds(restrictions)
        number = float(value) if value not in ("", "nan") else 0.0
        # One value below and one above the default (a default of 0 or below: 1 and 10 above it).
        candidates = [number / 10, number * 2] if number > 0 else [number + 1, number + 10]
        texts = []
        for candidate in candidates:
            if high is not None:
                candidate = min(candidate, high)
            if low is not None:
                candidate = max(candidate, low)
            text = str(int(round(candidate))) if kind == "int" else repr(candidate)
            if float(text) != number and text not in texts:
                texts.append(text)
        return texts
    if kind == "bool":
        return ["false" if value == "true" else "true"]
    return []


def table_digest(path):
    """Digest of a file: SQLite tables and Parquet files by sorted rows, other files by bytes."""
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        head = f.read(16)
    if head.startswith(b"SQLite format 3"):
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
            rows = sorted(repr(r) for r in db.execute(f'SELECT * FROM "{name}"'))
            digest.update(name.encode())
            for r in rows:
                digest.update(r.encode())
        db.close()
    elif head.startswith(b"PAR1"):
        import pyarrow.parquet as pq
        table = pq.read_table(path)
        for r in sorted(repr(row) for row in table.to_pylist()):
            digest.update(r.encode())
    else:
        digest.update(Path(path).read_bytes())
    return digest.hexdigest()


def output_digests(folder):
    digests = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and path.name not in ("run.log", "unread.txt"):
            digests[str(path.relative_to(folder))] = table_digest(path)
    return digests


def simulate(build, work):
    sim = build / "test-bin" / "DiaRunSimulator"
    runs = []
    for name, gradient, seed in (("runA", "600", "5"), ("runB", "900", "6")):
        mzml = work / f"{name}.mzML"
        if not mzml.exists():
            subprocess.run([str(sim), "-out_mzml", str(mzml), "-out_tsv", str(work / "library.tsv"), "-out_truth",
                            str(work / f"{name}.truth.tsv"), "-windows", "8", "-gradient", gradient, "-transitions",
                            "1500", "-seed", "5", "-imperfect_library", "-noise_peaks", "100", "-interferences",
                            "200"], check=True, capture_output=True)
        runs.append(mzml)
    return runs


def tool_cases(build, work, runs):
    """Per tool: arguments for a run into a folder, and the input it needs made first."""
    library = str(work / "library.tsv")
    grz = work / "pipeline" / "SweepPipeline_intermediates" / RESULT_TOOLS_INPUT

    def copy_result(out):
        shutil.copy(grz, out / "in.grz")
        return str(out / "in.grz")

    return {
        "SweepPipeline": lambda out: ["-in", *map(str, runs), "-tr", library, "-out_dir", str(out),
                                      "-workflow:keep_intermediate_files", "true"],
        "TargetedMapSlicer": lambda out: ["-in", *map(str, runs), "-tr", library, "-out", str(out / "maps.xipm")],
        "PrecursorEvidenceScreen": lambda out: ["-in", str(runs[0]), "-tr", library, "-out", str(out / "kept.tsv")],
        "ResultRescorer": lambda out: ["-in", copy_result(out)],
        "ResultInference": lambda out: ["-in", copy_result(out)],
        "ResultTableExport": lambda out: ["-in", str(grz), "-out_dir", str(out)],
    }


def run_case(build, tool, arguments, out, extra):
    out.mkdir(parents=True, exist_ok=True)
    command = [str(build / "bin" / tool), *arguments(out), *extra, "-threads", "2", "-no_progress", "-test"]
    result = subprocess.run(command, capture_output=True, text=True)
    (out / "run.log").write_text(result.stdout + result.stderr)
    return result.returncode, (output_digests(out) if result.returncode == 0 else {})


def sweep(build, work, tool, arguments, jobs, key_filter):
    ini = work / f"{tool}.ini"
    subprocess.run([str(build / "bin" / tool), "-write_ini", str(ini)], check=True, capture_output=True)
    items = [i for i in parse_ini(ini) if re.search(key_filter, i["key"])]
    base_code, base = run_case(build, tool, arguments, work / tool / "default", [])
    if base_code != 0:
        sys.exit(f"{tool}: the default run failed with exit {base_code} (see {work / tool / 'default' / 'run.log'})")
    cases = [(item["key"], value) for item in items for value in alternatives(item)]
    skipped = [item["key"] for item in items if not alternatives(item) and item["key"] not in COMMON]

    def one(case):
        key, value = case
        folder = work / tool / f"{len(key)}-{abs(hash((key, value))) % 10**8}"
        code, digests = run_case(build, tool, arguments, folder, ["-" + key, value])
        changed = sorted(name for name in set(base) | set(digests) if base.get(name) != digests.get(name))
        shutil.rmtree(folder, ignore_errors=True)
        return key, value, code, changed

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        rows = list(pool.map(one, cases))
    return rows, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--work", type=Path, default=Path("/tmp/zelvor-option-sweep"))
    parser.add_argument("--tools", default="SweepPipeline,TargetedMapSlicer,PrecursorEvidenceScreen,ResultRescorer,"
                                           "ResultInference,ResultTableExport")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--keys", default=".", help="only keys matching this regular expression")
    parser.add_argument("--markdown", type=Path, help="also write the table as Markdown")
    args = parser.parse_args()
    build, work = args.build.resolve(), args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    runs = simulate(build, work)
    cases = tool_cases(build, work, runs)
    tools = args.tools.split(",")
    if any(t.startswith("Result") for t in tools):
        code, _ = run_case(build, "SweepPipeline", cases["SweepPipeline"], work / "pipeline", [])
        if code != 0:
            sys.exit("the SweepPipeline run that makes the result file failed")
    lines = ["| tool | key | value | exit | changed outputs |", "|---|---|---|---|---|"]
    summary = []
    for tool in tools:
        rows, skipped = sweep(build, work, tool, cases[tool], args.jobs, args.keys)
        acting = {key for key, _, code, changed in rows if changed or code != 0}
        keys = {key for key, *_ in rows}
        summary.append(f"{tool}: {len(acting)} of {len(keys)} changed keys act; not changed here: {len(skipped)} "
                       f"(files and free lists)")
        for key, value, code, changed in rows:
            shown = ", ".join(changed[:4]) + (f" (+{len(changed) - 4})" if len(changed) > 4 else "")
            lines.append(f"| {tool} | `{key}` | {value} | {code} | {shown if changed else '**none**'} |")
        print(summary[-1], flush=True)
    table = "\n".join(lines)
    print(table)
    print("\n".join(summary))
    if args.markdown:
        args.markdown.write_text("\n".join(summary) + "\n\n" + table + "\n")


if __name__ == "__main__":
    main()
