"""Checks CWL documents with cwltool: validate_cwl.py FILE...

Exits 0 when cwltool accepts every file, 1 with cwltool's message otherwise, and 3 when
cwltool is not installed. Without node the JavaScript expressions are not checked."""
import importlib.util
import shutil
import subprocess
import sys

# cwltool's entry point; "python -m cwltool" does not pass its exit code on.
CWLTOOL = "import sys, cwltool.main; sys.exit(cwltool.main.main(sys.argv[1:]))"


def main(argv):
    if len(argv) < 2:
        print("usage: validate_cwl.py FILE...", file=sys.stderr)
        return 2
    if importlib.util.find_spec("cwltool") is None:
        print("cwltool is not installed")
        return 3
    options = ["--validate"]
    if shutil.which("node") is None and shutil.which("nodejs") is None:
        print("node is not installed: JavaScript expressions are not checked")
        options.append("--disable-js-validation")
    failed = False
    for path in argv[1:]:
        result = subprocess.run([sys.executable, "-c", CWLTOOL, *options, path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"{path}: cwltool --validate failed:\n{result.stdout}{result.stderr}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
