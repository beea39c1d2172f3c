"""Runs a CWL tool description with cwltool against a stand-in executable.

run_cwl_tool.py TOOL.cwl JOB.json WORKDIR

The stand-in, named after the document's baseCommand, records its arguments and creates
the file named after every "-out*" option. Prints one JSON object:
{"argv": [...], "outputs": {output id: basename, list of basenames, or null}}.
Exits 1 with cwltool's message when the run fails, 3 when cwltool or node (needed for
JavaScript expressions) is missing."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys

# cwltool's entry point; "python -m cwltool" does not pass its exit code on.
CWLTOOL = "import sys, cwltool.main; sys.exit(cwltool.main.main(sys.argv[1:]))"

STAND_IN = """#!{python}
import json, os, sys
args = sys.argv[1:]
with open({record!r}, "w") as f:
    json.dump(args, f)
for i, arg in enumerate(args[:-1]):
    if arg.startswith("-out"):
        name = args[i + 1]
        if not name:
            continue
        if arg.endswith("dir"):
            os.makedirs(name, exist_ok=True)
        else:
            with open(name + ("_1.txt" if arg.endswith("prefix") else ""), "w") as out:
                out.write("x")
"""


def basenames(value):
    if value is None:
        return None
    if isinstance(value, list):
        return [basenames(v) for v in value]
    return value["basename"]


def main(argv):
    if len(argv) != 4:
        print("usage: run_cwl_tool.py TOOL.cwl JOB.json WORKDIR", file=sys.stderr)
        return 2
    tool, job, work = argv[1:]
    if importlib.util.find_spec("cwltool") is None or (shutil.which("node") is None and shutil.which("nodejs") is None):
        print("cwltool or node is not installed")
        return 3
    with open(tool) as f:
        command = json.load(f)["baseCommand"]
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    record = os.path.abspath(os.path.join(work, "argv.json"))
    exe = os.path.join(bin_dir, command)
    with open(exe, "w") as f:
        f.write(STAND_IN.format(python=sys.executable, record=record))
    os.chmod(exe, 0o755)
    env = dict(os.environ)
    env["PATH"] = os.path.abspath(bin_dir) + os.pathsep + env.get("PATH", "")
    out_dir = os.path.join(work, "out")
    result = subprocess.run([sys.executable, "-c", CWLTOOL, "--quiet", "--outdir", out_dir, tool, job],
                            capture_output=True, text=True, env=env)
    if result.returncode != 0:
        print(f"cwltool failed:\n{result.stdout}{result.stderr}")
        return 1
    outputs = json.loads(result.stdout)
    with open(record) as f:
        args = json.load(f)
    print(json.dumps({"argv": args, "outputs": {k: basenames(v) for k, v in outputs.items()}}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
