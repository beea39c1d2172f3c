"""Runs a real program through its CWL description with Toil's CWL runner on the
single-machine batch system.

run_cwl_toil.py TOOL.cwl JOB.json WORKDIR BIN_DIR

BIN_DIR goes in front of PATH so that the document's baseCommand is found; the rest of the
environment is passed on. The outputs land in WORKDIR/out, Toil's job store is WORKDIR/jobstore.
Prints Toil's JSON result. Exits 3 when toil-cwl-runner or node (needed for JavaScript
expressions) is missing.
"""
import os
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    tool, job, workdir, bin_dir = argv[1:]
    runner = os.path.join(os.path.dirname(sys.executable), "toil-cwl-runner")
    if not os.path.exists(runner) or shutil.which("node") is None:
        print("toil-cwl-runner or node is not installed")
        return 3
    os.makedirs(workdir, exist_ok=True)
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    result = subprocess.run(
        [runner, "--batchSystem", "single_machine", "--jobStore", os.path.join(workdir, "jobstore"),
         "--workDir", workdir, "--outdir", os.path.join(workdir, "out"), "--no-container",
         "--preserve-entire-environment", "--clean", "always", "--logLevel", "WARNING", tool, job],
        env=env, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
