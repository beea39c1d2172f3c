"""Helper of run_rescoring_bench.sh: writes the synthetic feature table as a GRZ file, or runs
mokapot on it (so that each side is measured as its own process).

Usage: rescoring_bench.py write GRZ ROWS | mokapot GRZ ROWS
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
import compare_rescoring_with_mokapot as sim  # noqa: E402


def main():
    mode, path, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = np.random.default_rng(sim.SEED)
    x, decoy, true = sim.simulate(rng, rows // 2, rows // 2)
    if mode == "write":
        sim.write_grz(path, x, decoy)
        return
    q = sim.theirs(x, decoy, os.path.dirname(path))
    sim.summary("mokapot", q, decoy, true)


if __name__ == "__main__":
    main()
