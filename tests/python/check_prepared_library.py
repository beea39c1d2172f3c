"""Checks a prepared target/decoy PQP library with Python's sqlite3 and pyteomics' masses.

Usage: check_prepared_library.py [--identifying] LIBRARY.pqp
- as many decoy precursors as target precursors, and at least one of each;
- no decoy peptide sequence equals a target peptide sequence;
- every b/y fragment m/z equals the value pyteomics computes from the peptide (1e-4 Th), less the
  neutral loss its annotation names ("y4-H2O", "b5-NH3^2");
- every identifying-only transition maps to at least one peptidoform (TRANSITION_PEPTIDE_MAPPING),
  its m/z is that fragment of each of them (0.025 Th) and of none of the other site isomers of
  the same peptide in the library; a precursor-ion transition ("MS2_Precursor_i<k>") is the
  precursor's isotope k (pyteomics' mass of each form, 0.01 Th) and maps to every site isomer.
With --identifying only the identifying transitions are checked (a library without decoys).
Prints one line per failed check; exits 1 on any failure.
"""
import re
import sqlite3
import sys

from pyteomics import mass

UNIMOD_DELTAS = {"4": 57.021464, "35": 15.994915, "21": 79.966331, "1": 42.010565}


def residues(modified):
    """Split "PEPC(UniMod:4)K" into residues with their extra mass."""
    out = []
    for m in re.finditer(r"([A-Z])(\((?:UniMod|UNIMOD):(\d+)\))?", modified.lstrip(".")):
        out.append((m.group(1), UNIMOD_DELTAS.get(m.group(3), 0.0) if m.group(3) else 0.0))
    return out


def fragment_mz(modified, ion, ordinal, charge):
    res = residues(modified)
    part = res[:ordinal] if ion == "b" else res[len(res) - ordinal:]
    seq = "".join(r for r, _ in part)
    extra = sum(d for _, d in part)
    neutral = mass.fast_mass(seq, ion_type=ion, charge=0) + extra
    return (neutral + charge * mass.nist_mass["H+"][0][0]) / charge


def loss_mass(annotation):
    """Mass of the neutral loss an annotation names ("y4-H2O^2"), 0 for none."""
    m = re.search(r"-(H2O|NH3|18|17)", annotation or "")
    if not m:
        return 0.0
    return mass.calculate_mass(formula="H2O" if m.group(1) in ("H2O", "18") else "NH3")


def precursor_mz(modified, charge, isotope):
    neutral = sum(mass.fast_mass(r, ion_type="M", charge=0) - mass.calculate_mass(formula="H2O") + d
                  for r, d in residues(modified)) + mass.calculate_mass(formula="H2O")
    return (neutral + isotope * 1.0033548378 + charge * mass.nist_mass["H+"][0][0]) / charge


def check_identifying(con, failures):
    """Identifying-only transitions against the peptidoforms they are mapped to."""
    forms = {}
    for pid, unmodified, modified in con.execute("SELECT ID, UNMODIFIED_SEQUENCE, MODIFIED_SEQUENCE FROM PEPTIDE"):
        forms.setdefault(unmodified, {})[pid] = modified
    mapped = {}
    for tid, pid in con.execute("SELECT TRANSITION_ID, PEPTIDE_ID FROM TRANSITION_PEPTIDE_MAPPING"):
        mapped.setdefault(tid, set()).add(pid)
    rows = con.execute(
        "SELECT t.ID, t.TRAML_ID, t.PRODUCT_MZ, t.CHARGE, t.TYPE, t.ORDINAL, t.ANNOTATION, p.UNMODIFIED_SEQUENCE "
        "FROM TRANSITION t JOIN TRANSITION_PRECURSOR_MAPPING tp ON tp.TRANSITION_ID = t.ID "
        "JOIN PRECURSOR_PEPTIDE_MAPPING pp ON pp.PRECURSOR_ID = tp.PRECURSOR_ID "
        "JOIN PEPTIDE p ON p.ID = pp.PEPTIDE_ID WHERE t.IDENTIFYING = 1 AND t.DETECTING = 0 AND t.DECOY = 0"
    ).fetchall()
    for tid, traml_id, mz, charge, ion, ordinal, annotation, unmodified in rows:
        peptides = mapped.get(tid, set())
        if not peptides:
            failures.append(f"identifying transition {traml_id} maps to no peptidoform")
            continue
        isotope = re.fullmatch(r"MS2_Precursor_i(\d+)", annotation or "")
        for pid, modified in forms.get(unmodified, {}).items():
            if isotope:
                fits = abs(precursor_mz(modified, charge, int(isotope.group(1))) - mz) <= 0.01
            else:
                fits = abs(fragment_mz(modified, ion, ordinal, charge) - loss_mass(annotation) / charge - mz) <= 0.025
            if fits != (pid in peptides):
                failures.append(f"identifying transition {traml_id} ({ion}{ordinal}, {mz:.4f}): {modified} "
                                f"{'fits but is not mapped' if fits else 'is mapped but does not fit'}")
    return len(rows)


def main(argv):
    only_identifying = "--identifying" in argv
    argv = [a for a in argv if a != "--identifying"]
    con = sqlite3.connect(argv[1])
    failures = []
    identifying = check_identifying(con, failures)
    if only_identifying:
        for f in failures[:20]:
            print(f)
        print(f"identifying transitions checked {identifying}")
        return 1 if failures or identifying == 0 else 0
    counts = dict(con.execute("SELECT DECOY, COUNT(*) FROM PRECURSOR GROUP BY DECOY").fetchall())
    if counts.get(0, 0) == 0 or counts.get(0, 0) != counts.get(1, 0):
        failures.append(f"target/decoy precursor counts differ or are zero: {counts}")
    targets = {r[0] for r in con.execute("SELECT MODIFIED_SEQUENCE FROM PEPTIDE WHERE DECOY = 0")}
    decoys = {r[0] for r in con.execute("SELECT MODIFIED_SEQUENCE FROM PEPTIDE WHERE DECOY = 1")}
    same = targets & decoys
    if same:
        failures.append(f"{len(same)} decoy sequences equal a target, e.g. {sorted(same)[0]}")
    rows = con.execute(
        "SELECT t.TRAML_ID, t.PRODUCT_MZ, t.CHARGE, t.TYPE, t.ORDINAL, t.ANNOTATION, p.MODIFIED_SEQUENCE "
        "FROM TRANSITION t JOIN TRANSITION_PRECURSOR_MAPPING tp ON tp.TRANSITION_ID = t.ID "
        "JOIN PRECURSOR_PEPTIDE_MAPPING pp ON pp.PRECURSOR_ID = tp.PRECURSOR_ID "
        "JOIN PEPTIDE p ON p.ID = pp.PEPTIDE_ID WHERE t.TYPE IN ('b', 'y') AND NOT (t.IDENTIFYING = 1 AND t.DETECTING = 0)"
    ).fetchall()
    checked = 0
    for traml_id, mz, charge, ion, ordinal, annotation, modified in rows:
        expected = fragment_mz(modified, ion, ordinal, charge) - loss_mass(annotation) / charge
        checked += 1
        if abs(expected - mz) > 1e-4:
            failures.append(f"{traml_id} {modified} {ion}{ordinal}^{charge}: {mz} != {expected:.6f}")
            if len(failures) > 10:
                break
    if checked == 0:
        failures.append("no b/y transitions")
    for f in failures:
        print(f)
    print(f"targets {counts.get(0, 0)}, decoys {counts.get(1, 0)}, fragments checked {checked}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
