"""Runs a real program through its CWL description with cwltool.

run_cwl_program.py TOOL.cwl JOB.json OUTDIR BIN_DIR

BIN_DIR goes in front of PATH so that the document's baseCommand is found; the rest of
the environment is passed on. Prints cwltool's JSON result (the collected outputs).
Exits 3 when cwltool or node (needed for JavaScript expressions) is missing."""
import importlib.util
import os
import shutil
import subprocess
import sys

CWLTOOL = "import sys, cwltool.main; sys.exit(cwltool.main.main(sys.argv[1:]))"


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    tool, job, outdir, bin_dir = argv[1:]
    if importlib.util.find_spec("cwltool") is None or shutil.which("node") is None:
        print("cwltool or node is not installed")
        return 3
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    result = subprocess.run(
        [sys.executable, "-c", CWLTOOL, "--no-container", "--preserve-entire-environment",
         "--quiet", "--outdir", outdir, tool, job],
        env=env, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
