"""Error control checked by entrapment: simulated runs whose library holds, besides the present
precursors, entrapment precursors that are never in the run; a default SweepPipeline analysis of
each, and the peer AlphaDIA on the same mzML and library when it is installed.

Variants (the project's run simulator, one run each):
  adversarial  every present peptide gets a shuffled twin (same composition, so the same precursor
               m/z, co-eluting) in the library
  absent       entrapment precursors from proteins absent from the run, as many as the targets
  dense        as absent, with a dense MS1 background of unidentified precursors and many noise
               peaks (fragment interference)
  im           half shuffled twins, half absent-protein entrapment, every ion a mobility peak
               (sd 0.012 1/K0) whose points below a detection limit are lost, abundances from
               10^2 (near that limit) to 10^6, library mobilities off by 0.01 (sd), about one
               interfering peptide per library peptide, co-isolated and co-eluting with it at
               0.01-0.1 1/K0 from it, 2,000 noise peaks per spectrum across the mobility range;
               SweepPipeline with and without the ion-mobility scores
  realistic    absent-protein entrapment on a harder run (the simulator's -realistic): 30 min
               gradient, 4,000 target precursors, abundances over four orders of magnitude, run
               fragment intensities and RTs that deviate from the library, varying peak widths,
               chemical background, missing low signals, co-eluting peptides sharing fragments
               (--transitions does not apply to it); SweepPipeline with the default linear RT
               model and with lowess
  imperfect    the realistic run (same seed, same mzML) searched with an imperfect library
               (the simulator's -imperfect_library: RTs on another, curved scale with 1.5% noise
               and 3% outliers, intensity noise, dropped and wrong fragments), SweepPipeline with
               the default linear RT model and with lowess, both with min_transitions 3 (the
               library lists 6 fragments less the dropped ones; the default 6 would drop most
               precursors); its "exact" rows are the realistic variant's
  realistic_d  the realistic run with its ion mobility (every ion a peak of sd 0.012 1/K0), written as
               an mzML with mobility arrays and as a diaPASEF .d folder holding the same points (the
               simulator's -im -out_d), searched in both forms with the linear RT model and with lowess
  imperfect_d  the same two forms searched with the imperfect library (as "imperfect")
  proteome     real proteomes: 2,000 target precursors from yeast proteins (one missed cleavage allowed)
               and as many entrapment precursors from other organisms' real proteins (Leishmania,
               heat shock 70 kDa proteins of many species, mouse and human entries; homologues of
               yeast proteins among them), both from the shared data (tests/python/entrapment_proteomes.py);
               library RTs predicted from the sequence (so homologues elute close together); the
               realistic run with its ion mobility in both forms (mzML and .d), searched with the
               imperfect library (mobility offset +0.01 included) and min_transitions 3
  proteome_exact  the same run searched with the exact library at default settings
  proteome_irt  the same run searched with a library of iRT values made elsewhere (the simulator's
               -irt_library): library RTs on a curved iRT-like scale, -20 + 140 h(t/G) with
               h(x) = x + 0.6 x(1-x)(1-2x), with 1.5% of the gradient noise and 3% outliers 5-10% off,
               log-normal intensity noise (sd 0.5), 15% of fragments dropped (at least 4 kept), a wrong
               fragment in 10% of the precursors, mobility offset +0.01; targets and entrapment alike;
               both forms, min_transitions 3
  proteome_ions  the proteome run with fragment intensities from the sequence (the simulator's -ion_model):
               every peptide of the run, listed or not, shows all its b and y ions with a fragmentation
               model's intensities, and every library entry lists its 6 most intense ions, as a predicted
               library does; searched with the iRT-value library (as proteome_irt)
  proteome_ions_exact  the same run searched with the exact library
  proteome_ions_one, proteome_ions_one_exact  the same two with one other organism's proteome as the
               entrapment (the Leishmania proteins alone, up to 60 peptides each): the proteome variants'
               entrapment holds heat shock 70 kDa proteins of dozens of species, near-twins of the sample's
               own, far more often than one organism's proteome does
  proteome_ions_one_profile  proteome_ions_one with its .d form recorded as profile points (as proteome_profile)
  proteome_slanted  the proteome run (same seed, same peptides) acquired as a slanted diaPASEF method (the
               simulator's -slanted 2: two sub-windows per MS2 frame, each a mobility box along the
               precursors' m/z-mobility trend), both forms, searched with the imperfect library and
               min_transitions 3 as "proteome"
  proteome_narrow  as proteome_slanted, with boxes that hug the trend (the simulator's -slanted_margin 0):
               the library mobilities of about 45% of the entries lie outside their window's box while
               part of most peptides' mobility peaks lies inside, as with a real method's boxes
  proteome_profile  the proteome run with its .d form recorded as a timsTOF records the signal (the
               simulator's -tims_profile 2000): each point over three TOF indices and the scans up to the
               next point of its mobility peak, whole counts drawn (Poisson), 2,000 single-count noise
               points per spectrum; the mzML keeps the simulated points with their mobilities (centroids)

Not in the default list: proteome, proteome_exact, proteome_irt, proteome_ions, proteome_ions_exact,
proteome_ions_one, proteome_ions_one_exact, proteome_ions_one_profile, proteome_slanted, proteome_narrow,
proteome_profile (--variants proteome,proteome_exact --seeds 3).

--summed-form adds to every variant with a .d form a third form of the same run: the mzML a converter
that sums each frame's scans writes (the simulator's -out_mzml_summed: the points of one TOF index summed
over the scans, no mobility arrays, no mobility limits of the windows), searched as its mzML run is
("<run>, mzML without IM").

Each SweepPipeline row of a run is followed by the run's fitted RT calibration as its log gives it
(kept calibrants of those found, line slope and intercept, RT window, model), and by the decoy-tail
check (tests/python/check_decoy_tail.py): over the best peak group of each precursor, the share of
decoys at or above the 1% q-value threshold against the share of entrapment precursors there, with a
one-sided Fisher exact test. At the end a markdown table of every run (levels by their own q-value),
a table of each run's errors (precursors at 1% by their own q-value: targets, entrapment, targets
present in the run whose apex lies more than 30 s from the simulated one, the combined FDP, the true
false share, the entrapment-to-decoy ratio of pass shares and the RT extraction window) and the
decoy-tail check over all seeds of each variant and run together.

Per level (precursor, peptide, protein; as the results table holds them, and the tool's own peptide
list at 1% global peptide FDR before the table's precursor filter, and its precursors at 1% by their
own q-value alone, as the peer's precursors are counted) the table gives the targets
accepted at 1% FDR that are not entrapment (N_t), the entrapment ones (N_e), the lower-bound entrapment FDP
N_e / (N_t + N_e) and the combined estimate N_e (1 + 1/r) / (N_t + N_e), r the entrapment-to-target
ratio of library sizes at that level; at precursor level also the true identifications (present in
the run, apex within 30 s of the simulated RT). Every library peptide has 6 fragments within the
default assay limits, so library preparation keeps all of them. The peer's rows are given at its 1%
FDR and, at precursor level, at the largest q-value cut that keeps its combined FDP at or below 1%.

usage: bench/run_entrapment_bench.py [--build DIR] [--work DIR] [--variants a,b] [--threads N]
    [--peer VENV] [--transitions N] [--seed N] [--seeds N] [--data DIR] [--pipeline-args ARGS] [--summed-form]
"""
import argparse
import shlex
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
import check_decoy_tail  # noqa: E402

RT_TOLERANCE = 30.0
ENTRAPMENT_GROUPS = ("ENTS_", "ENTA_")
ENTRAPMENT_PROTEIN = "ENTRAP_"
IM_SCORES = "-TargetedDataExtraction:Scoring:Scores:use_ion_mobility_scores"
LOWESS = "-TargetedDataExtraction:Calibration:RTNormalization:alignmentMethod"
MIN_FRAGMENTS = "-PeptideQueryParameters:AssayGenerator:min_transitions"
SUMMED_FORM = "mzML without IM"
# Library peptides the yeast proteins give within the simulated run's limits, with some left unlisted.
PROTEOME_TRANSITIONS = 12000

VARIANTS = {
    "adversarial": dict(sim=["-entrapment_shuffled", "1"], runs=[("default", [])]),
    "absent": dict(sim=["-entrapment_absent", "{targets}"], runs=[("default", [])]),
    "dense": dict(sim=["-entrapment_absent", "{targets}", "-interferences", "{dense}", "-noise_peaks", "300"],
                  runs=[("default", [])]),
    "im": dict(sim=["-im", "-entrapment_shuffled", "0.5", "-entrapment_absent", "{half}", "-im_peak_width", "0.012",
                    "-im_library_error", "0.01", "-im_interferences", "{twice}", "-noise_peaks", "2000", "-min_log_abundance", "2",
                    "-im_detection_limit", "30"],
               runs=[("IM scores on", [IM_SCORES, "true"]), ("IM scores off", [IM_SCORES, "false"])]),
    "realistic": dict(sim=["-realistic", "-entrapment_absent", "{targets}", "-interferences", "{dense}",
                           "-noise_peaks", "300"],
                      runs=[("default", []), ("lowess", [LOWESS, "lowess"])], gradient=1800, transitions=24000),
    "imperfect": dict(sim=["-realistic", "-entrapment_absent", "{targets}", "-interferences", "{dense}",
                           "-noise_peaks", "300", "-imperfect_library"],
                      runs=[("default", [MIN_FRAGMENTS, "3"]), ("lowess", [MIN_FRAGMENTS, "3", LOWESS, "lowess"])],
                      gradient=1800, transitions=24000,
                      seed_of="realistic"),
}
# The diaPASEF forms: the realistic run (same seed), every ion a mobility peak, as mzML and as .d.
D_FORM_SIM = ["-realistic", "-im", "-im_peak_width", "0.012", "-entrapment_absent", "{targets}", "-interferences", "{dense}", "-noise_peaks", "300"]
VARIANTS["realistic_d"] = dict(sim=D_FORM_SIM, d_form=True, gradient=1800, transitions=24000, seed_of="realistic",
                               runs=[(f"{model}, {form}", extra, form) for form in ("mzML", ".d")
                                     for model, extra in (("default", []), ("lowess", [LOWESS, "lowess"]))])
VARIANTS["imperfect_d"] = dict(sim=D_FORM_SIM + ["-imperfect_library"], d_form=True, gradient=1800, transitions=24000,
                               seed_of="realistic",
                               runs=[(f"{model}, {form}", [MIN_FRAGMENTS, "3"] + extra, form) for form in ("mzML", ".d")
                                     for model, extra in (("default", []), ("lowess", [LOWESS, "lowess"]))])
# Real proteomes: sample peptides from yeast proteins, entrapment from other organisms' proteins (see
# tests/python/entrapment_proteomes.py), library RTs predicted from the sequence; the imperfect library, both forms.
PROTEOME_SIM = D_FORM_SIM + ["-sequence_rt", "-missed_cleavages", "1", "-fasta", "{sample_fasta}", "-entrapment_fasta", "{entrapment_fasta}"]
VARIANTS["proteome"] = dict(sim=PROTEOME_SIM + ["-imperfect_library"], proteomes=True, d_form=True, gradient=1800,
                            transitions=PROTEOME_TRANSITIONS, entrapment=PROTEOME_TRANSITIONS // 6,
                            runs=[(f"default, {form}", [MIN_FRAGMENTS, "3"], form) for form in ("mzML", ".d")])
VARIANTS["proteome_exact"] = dict(sim=PROTEOME_SIM, proteomes=True, d_form=True, gradient=1800, seed_of="proteome",
                                  transitions=PROTEOME_TRANSITIONS, entrapment=PROTEOME_TRANSITIONS // 6,
                                  runs=[(f"default, {form}", [], form) for form in ("mzML", ".d")])
VARIANTS["proteome_irt"] = dict(VARIANTS["proteome"], sim=PROTEOME_SIM + ["-irt_library"], seed_of="proteome")
# The proteome run with fragment intensities from the sequence (the simulator's -ion_model): every peptide
# shows all its b and y ions, the library lists each entry's 6 most intense; searched with the iRT library
# (as proteome_irt) and with the exact one.
VARIANTS["proteome_ions"] = dict(VARIANTS["proteome_irt"], sim=PROTEOME_SIM + ["-ion_model", "-irt_library"])
VARIANTS["proteome_ions_exact"] = dict(VARIANTS["proteome_exact"], sim=PROTEOME_SIM + ["-ion_model"])
# The same with one other organism's proteins as entrapment (Leishmania; its 43 proteins give up to 60
# peptides each to reach as many entrapment precursors as targets).
VARIANTS["proteome_ions_one"] = dict(VARIANTS["proteome_ions"], proteome_args=["--one-organism"],
                                     sim=VARIANTS["proteome_ions"]["sim"] + ["-entrapment_per_protein", "60"])
VARIANTS["proteome_ions_one_exact"] = dict(VARIANTS["proteome_ions_exact"], proteome_args=["--one-organism"],
                                           sim=VARIANTS["proteome_ions_exact"]["sim"] + ["-entrapment_per_protein", "60"])
VARIANTS["proteome_slanted"] = dict(sim=PROTEOME_SIM + ["-imperfect_library", "-slanted", "2"], proteomes=True, d_form=True,
                                    gradient=1800, seed_of="proteome", transitions=PROTEOME_TRANSITIONS,
                                    entrapment=PROTEOME_TRANSITIONS // 6,
                                    runs=[(f"default, {form}", [MIN_FRAGMENTS, "3"], form) for form in ("mzML", ".d")])
# The proteome run (same seed, same peptides, imperfect library) with its .d form recorded as a timsTOF
# does (the simulator's -tims_profile): each point over three TOF indices and the scans of its share
# of the mobility peak, Poisson counts, single-count noise points; the mzML keeps the centroids.
PROFILE_NOISE = "2000"
VARIANTS["proteome_profile"] = dict(sim=PROTEOME_SIM + ["-imperfect_library", "-tims_profile", PROFILE_NOISE], proteomes=True,
                                    d_form=True, gradient=1800, seed_of="proteome", transitions=PROTEOME_TRANSITIONS,
                                    entrapment=PROTEOME_TRANSITIONS // 6,
                                    runs=[(f"default, {form}", [MIN_FRAGMENTS, "3"], form) for form in ("mzML", ".d")])
VARIANTS["proteome_ions_one_profile"] = dict(VARIANTS["proteome_ions_one"],
                                             sim=VARIANTS["proteome_ions_one"]["sim"] + ["-tims_profile", PROFILE_NOISE])

# The slanted run with boxes that hug the precursors' trend (no margin): the library mobilities of about
# 45% of the entries lie outside their window's box, while part of most peptides' mobility peaks lies inside.
VARIANTS["proteome_narrow"] = dict(VARIANTS["proteome_slanted"],
                                   sim=PROTEOME_SIM + ["-imperfect_library", "-slanted", "2", "-slanted_margin", "0"],
                                   runs=VARIANTS["proteome"]["runs"])


def read_tsv(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle, delimiter="\t"))


def is_entrapment_group(group):
    return group.startswith(ENTRAPMENT_GROUPS)


def proteins_of(text):
    return [p for p in text.replace(";", "/").split("/") if p and not p.isdigit()]


class Truth:
    def __init__(self, path):
        rows = [r for r in read_tsv(path) if r["InLibrary"] == "1" and r["IsIRT"] == "0"]
        self.by_group = {r["TransitionGroupId"]: r for r in rows}
        self.present = {g for g, r in self.by_group.items() if r["Present"] == "1"}
        self.entrapment_sequences = {r["PeptideSequence"] for r in rows if is_entrapment_group(r["TransitionGroupId"])}
        target_rows = [r for r in rows if not is_entrapment_group(r["TransitionGroupId"])]
        entrapment_rows = [r for r in rows if is_entrapment_group(r["TransitionGroupId"])]
        self.ratio = {
            "precursor": len(entrapment_rows) / max(len(target_rows), 1),
            "peptide": len({r["PeptideSequence"] for r in entrapment_rows}) /
                       max(len({r["PeptideSequence"] for r in target_rows}), 1),
            "protein": len({r["ProteinId"] for r in entrapment_rows}) / max(len({r["ProteinId"] for r in target_rows}), 1),
        }
        self.targets = len(target_rows)
        self.entrapments = len(entrapment_rows)

    def true_hit(self, group, rt):
        return group in self.present and rt is not None and abs(rt - float(self.by_group[group]["RunRT"])) <= RT_TOLERANCE

    def wrong_apex(self, group, rt):
        return group in self.present and abs(rt - float(self.by_group[group]["RunRT"])) > RT_TOLERANCE


def fdp_row(accepted_targets, accepted_entrapments, ratio):
    nt, ne = accepted_targets, accepted_entrapments
    total = max(nt + ne, 1)
    return nt, ne, ne / total, ne * (1 + 1 / ratio) / total if ratio > 0 else float("nan")


def ours_counts(results_tsv, truth):
    rows = [r for r in read_tsv(results_tsv) if r["decoy"] == "0"]
    precursors, true_hits = {}, set()
    peptides, proteins = {}, {}
    for r in rows:
        group = r["precursor"]
        if group.startswith("iRT_"):
            continue
        if float(r["qvalue"]) <= 0.01:
            precursors[group] = is_entrapment_group(group)
            if truth.true_hit(group, float(r["rt"])):
                true_hits.add(group)
        if r.get("peptide_qvalue") not in (None, "", "NA") and float(r["peptide_qvalue"]) <= 0.01:
            peptides[r["sequence"]] = r["sequence"] in truth.entrapment_sequences
        if r.get("protein_qvalue") not in (None, "", "NA") and float(r["protein_qvalue"]) <= 0.01:
            members = proteins_of(r["proteins"])
            if members:
                proteins["/".join(sorted(members))] = all(p.startswith(ENTRAPMENT_PROTEIN) for p in members)
    return summarise(precursors, peptides, proteins, truth, len(true_hits))


def peptide_list_counts(grz, truth):
    """Peptides the tool accepts at 1% global peptide FDR (its peptide statistics, before the results
    table's precursor filter): N_t, N_e and the FDPs."""
    import sqlite3

    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    entrapment, calibrants = set(), set()
    for peptide, accession in db.execute("SELECT m.PEPTIDE_ID, p.PROTEIN_ACCESSION FROM PEPTIDE_PROTEIN_MAPPING m "
                                         "JOIN PROTEIN p ON p.ID = m.PROTEIN_ID"):
        if accession.startswith(ENTRAPMENT_PROTEIN):
            entrapment.add(peptide)
        if accession.startswith("iRT"):
            calibrants.add(peptide)
    accepted = [peptide for peptide, in db.execute(
        "SELECT s.PEPTIDE_ID FROM SCORE_PEPTIDE s JOIN PEPTIDE p ON p.ID = s.PEPTIDE_ID "
        "WHERE s.CONTEXT = 'global' AND p.DECOY = 0 AND s.QVALUE <= 0.01") if peptide not in calibrants]
    ne = sum(1 for peptide in accepted if peptide in entrapment)
    return fdp_row(len(accepted) - ne, ne, truth.ratio["peptide"])


def precursor_list_counts(grz, truth):
    """Precursors the tool accepts at 1% by their own q-value (the best peak group of each), before the
    results table's peptide and protein filters: N_t, N_e and the FDPs, the true identifications and
    the present precursors identified away from their apex."""
    import sqlite3

    db = sqlite3.connect(f"file:{grz}?mode=ro", uri=True)
    rows = [(group, rt) for group, rt in db.execute(
        "SELECT p.TRAML_ID, f.EXP_RT FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID "
        "JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE p.DECOY = 0 AND s.RANK = 1 AND s.QVALUE <= 0.01")
        if not group.startswith("iRT_")]
    ne = sum(is_entrapment_group(group) for group, _ in rows)
    true_hits = sum(truth.true_hit(group, rt) for group, rt in rows)
    wrong_apex = sum(truth.wrong_apex(group, rt) for group, rt in rows)
    return fdp_row(len(rows) - ne, ne, truth.ratio["precursor"]), true_hits, wrong_apex


def summarise(precursors, peptides, proteins, truth, true_hits):
    levels = {}
    for name, accepted in (("precursor", precursors), ("peptide", peptides), ("protein", proteins)):
        ne = sum(1 for e in accepted.values() if e)
        levels[name] = fdp_row(len(accepted) - ne, ne, truth.ratio[name])
    return levels, true_hits


def peer_counts(outdir, truth, library_rows, max_combined_fdp=None):
    """The peer's counts at 1% FDR, or with `max_combined_fdp` at the largest precursor q-value cut
    whose combined precursor entrapment FDP stays at or below it (precursor level only)."""
    import pyarrow.parquet as pq

    psm = next(Path(outdir).glob("quant/*/psm.parquet"), None)
    if psm is None:
        return None
    table = sorted(pq.read_table(psm).to_pylist(), key=lambda r: float(r.get("qval", 0)))
    cut = 0.01
    if max_combined_fdp is not None:
        # Cuts between distinct q-values only: rows of equal q-value are taken or left together.
        cut, nt, ne = -1.0, 0, 0
        groups = {(r["PeptideSequence"], int(r["PrecursorCharge"])): r["TransitionGroupId"] for r in library_rows}
        kept = [r for r in table if int(r.get("decoy", 0)) == 0 and float(r.get("qval", 0)) <= 0.01]
        for i, r in enumerate(kept):
            group = groups.get((r["sequence"], int(r["charge"])), "")
            if not group.startswith("iRT_"):
                entrapment = is_entrapment_group(group)
                nt, ne = nt + (not entrapment), ne + entrapment
            last_of_tie = i + 1 == len(kept) or float(kept[i + 1].get("qval", 0)) != float(r.get("qval", 0))
            if last_of_tie and fdp_row(nt, ne, truth.ratio["precursor"])[3] <= max_combined_fdp:
                cut = float(r.get("qval", 0))
    group_of = {(r["PeptideSequence"], int(r["PrecursorCharge"])): r["TransitionGroupId"] for r in library_rows}
    precursors, true_hits, peptides = {}, set(), {}
    for r in table:
        if int(r.get("decoy", 0)) != 0 or float(r.get("qval", 0)) > cut:
            continue
        group = group_of.get((r["sequence"], int(r["charge"])))
        if group is None or group.startswith("iRT_"):
            continue
        precursors[group] = is_entrapment_group(group)
        # The peer reads the run's retention times (seconds) as minutes: its RTs are 60 times ours.
        rt = r.get("rt_observed")
        if truth.true_hit(group, float(rt) / 60 if rt is not None else None):
            true_hits.add(group)
        peptides[r["sequence"]] = r["sequence"] in truth.entrapment_sequences
    proteins = {}
    final = Path(outdir) / "precursors.parquet"
    if final.exists():
        for r in pq.read_table(final).to_pylist():
            if int(r.get("decoy", 0)) != 0 or float(r.get("pg.qval", 0)) > 0.01:
                continue
            members = proteins_of(r.get("pg.proteins") or r.get("pg") or "")
            if members:
                proteins["/".join(sorted(members))] = all(p.startswith(ENTRAPMENT_PROTEIN) for p in members)
    return summarise(precursors, peptides, proteins, truth, len(true_hits))


def calibration_line(log):
    """The fitted RT calibration as the SweepPipeline log states it, without its leading words."""
    marker = "RT calibration of run 1: "
    with open(log, errors="replace") as handle:
        for line in handle:
            if marker in line:
                return line.split(marker, 1)[1].strip()
    return "not in the log"


def rt_window_of(calibration):
    """The RT extraction window of a calibration line, with its range along the run when it gives one."""
    match = re.search(r"RT extraction window ([^,]*?s)(?: \(along the run ([^)]*)\))?(?:,|$)", calibration)
    if not match:
        return "n/a"
    return match.group(1) + (f" ({match.group(2)})" if match.group(2) else "")


def timed(command, log):
    start = time.time()
    with open(log, "w") as handle:
        status = subprocess.run(command, stdout=handle, stderr=subprocess.STDOUT).returncode
    if status != 0:
        print(f"  failed ({status}): {' '.join(map(str, command))}; see {log}", file=sys.stderr)
        return None
    return time.time() - start


def peer_library(library_tsv, out_tsv):
    rows = read_tsv(library_tsv)
    with open(out_tsv, "w", newline="") as handle:
        fields = list(rows[0].keys()) + ([] if "GeneName" in rows[0] else ["GeneName"])
        writer = csv.DictWriter(handle, fieldnames=fields, delimiter="\t")
        writer.writeheader()
        for r in rows:
            writer.writerow({**r, "GeneName": r.get("GeneName") or r["ProteinId"]})
    return rows


def with_summed_form(setup):
    """The variant's runs with, after each mzML run of a variant with a .d form, the same run on the mzML
    summed over the mobility scans."""
    if not setup.get("d_form"):
        return setup
    runs = []
    for label, extra, *form in setup["runs"]:
        runs.append((label, extra, *form))
        if form == ["mzML"]:
            runs.append((label.replace("mzML", SUMMED_FORM), extra, SUMMED_FORM))
    return dict(setup, runs=runs)


def summed_mzml(mzml):
    """The run's mzML form without mobility, of the same name in a folder beside its mzML."""
    (mzml.parent / "summed").mkdir(exist_ok=True)
    return mzml.parent / "summed" / mzml.name


def simulate(args, simulator, setup, variant, seed, folder, mzml, library, truth_tsv, d_folder):
    """Writes the variant's simulated run (and its .d form), library and truth; False on failure."""
    transitions = setup.get("transitions", args.transitions)
    targets = transitions // 6
    fill = {"targets": str(setup.get("entrapment", targets)), "half": str(targets // 2), "twice": str(targets * 2),
            "dense": str(targets * 3)}
    proteomes = []
    if setup.get("proteomes"):
        fill["sample_fasta"], fill["entrapment_fasta"] = str(folder / "sample.fasta"), str(folder / "entrapment.fasta")
        proteomes = [sys.executable, str(ROOT / "tests" / "python" / "entrapment_proteomes.py"), args.data,
                     fill["sample_fasta"], fill["entrapment_fasta"]] + setup.get("proteome_args", [])
        if timed(proteomes, folder / "proteomes.log") is None:
            return False
    sim = [str(simulator), "-out_mzml", str(mzml), "-out_tsv", str(library), "-out_truth", str(truth_tsv),
           "-seed", str(seed), "-windows", "24",
           "-gradient", str(setup.get("gradient", 900)), "-transitions", str(transitions),
           "-absent_fraction", "0", "-min_fragment_mz", "350", "-min_fragments", "6"] + \
          [a.format(**fill) for a in setup["sim"]] + \
          (["-out_d", str(d_folder)] if setup.get("d_form") else []) + \
          (["-out_mzml_summed", str(summed_mzml(mzml))] if any(SUMMED_FORM in run[2:] for run in setup["runs"]) else [])
    return timed(sim, folder / "simulate.log") is not None


def run_ours(args, pipeline, setup, variant, folder, mzml, d_folder, truth, summary, seed):
    for label, extra, *form in setup["runs"]:
        run_input = d_folder if form == [".d"] else summed_mzml(mzml) if form == [SUMMED_FORM] else mzml
        out = folder / ("ours_" + label.replace(", ", "_").replace(" ", "_").replace(".", ""))
        results = out / f"{variant}.results.tsv"
        if not (args.keep and results.exists()):
            shutil.rmtree(out, ignore_errors=True)
            seconds = timed([str(pipeline), "-in", str(run_input), "-tr", str(folder / "library.tsv"), "-out_dir",
                             str(out), "-threads", str(args.threads), "-no_progress", "-workflow:keep_intermediate_files",
                             "true", "-workflow:intermediate_dir", str(out / "work")] + extra +
                            shlex.split(args.pipeline_args),
                            folder / f"{out.name}.log")
            if seconds is None:
                continue
        levels, true_hits = ours_counts(results, truth)
        grz = out / "work" / "workflow.grz"
        q_true = wrong_apex = None
        if grz.exists():
            levels["peptide list"] = peptide_list_counts(grz, truth)
            levels["precursor q"], q_true, wrong_apex = precursor_list_counts(grz, truth)
        print_rows(variant, "SweepPipeline" + ("" if label == "default" else f" ({label})"), levels, true_hits, truth)
        calibration = calibration_line(folder / f"{out.name}.log")
        print(f"{variant:12s}   calibration: {calibration}")
        tail = None
        if grz.exists():
            _, text, tail = check_decoy_tail.check(grz)
            print(f"{variant:12s}   {text}")
        summary.append((variant, label, seed, truth, levels, q_true, tail, wrong_apex, rt_window_of(calibration)))


def print_summary(summary):
    """The runs as a markdown table: accepted targets and entrapment (N_t / N_e) and the combined FDP per
    level, each level by its own q-value at 1% (precursors and peptides as the tool's lists hold them,
    proteins as the results table does), and the results table's precursors (every level's filter).
    "precursor q lower / actual": the lower-bound FDP, and the FDP of entrapment plus accepted targets
    that are not true identifications. Then the decoy-tail check over each variant's runs together."""
    print("\n| variant | run | seed | library targets / entrapment | precursor q | precursor q lower / actual | "
          "peptide q | protein q | results table precursors |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    pooled = {}
    for variant, label, seed, truth, levels, q_true, tail, _, _ in summary:
        cells = [f"{levels[level][0]} / {levels[level][1]} ({levels[level][3]:.2%})" if level in levels else "n/a"
                 for level in ("precursor q", "peptide list", "protein", "precursor")]
        if "precursor q" in levels:
            nt, ne, lower, _ = levels["precursor q"]
            cells.insert(1, f"{lower:.2%} / {(ne + nt - q_true) / max(nt + ne, 1):.2%}")
        else:
            cells.insert(1, "n/a")
        print(f"| {variant} | {label} | {seed} | {truth.targets} / {truth.entrapments} | " + " | ".join(cells) + " |")
        if tail is not None:
            total = pooled.setdefault((variant, label), [0, 0, 0, 0])
            for i in range(4):
                total[i] += tail[i]
    print_error_table(summary)
    for (variant, label), counts in pooled.items():
        print(f"decoy tail, {variant} {label}, all seeds: {check_decoy_tail.verdict(*counts)[1]}")


def print_error_table(summary):
    """Per run, the precursors at 1% by their own q-value: targets, entrapment, present targets identified
    more than RT_TOLERANCE s from their apex (the simulated peaks tail, so true peak groups' apexes lie up
    to about 25 s off), the combined FDP, the true false share ((entrapment + wrong
    apex) / accepted), the entrapment-to-decoy ratio of the shares passing the threshold at the best peak
    group (the decoy-tail check) and the RT extraction window."""
    print(f"\n| variant | run | seed | targets | entrapment | wrong-apex targets (> {RT_TOLERANCE:g} s) | combined FDP | "
          "true false share | entrapment / decoy pass ratio | RT extraction window |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for variant, label, seed, _, levels, _, tail, wrong_apex, window in summary:
        if "precursor q" not in levels:
            continue
        nt, ne, _, combined = levels["precursor q"]
        false_share = (ne + wrong_apex) / max(nt + ne, 1)
        ratio = "n/a"
        if tail is not None and tail[0] > 0 and tail[1] > 0 and tail[3] > 0:
            ratio = f"{(tail[2] / tail[3]) / (tail[0] / tail[1]):.2f}"
        print(f"| {variant} | {label} | {seed} | {nt} | {ne} | {wrong_apex} | {combined:.2%} | {false_share:.2%} | "
              f"{ratio} | {window} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default=str(ROOT / "build" / "entrapment-bench"))
    parser.add_argument("--variants", default="adversarial,absent,dense,im,realistic,imperfect,realistic_d,imperfect_d")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--transitions", type=int, default=9000,
                        help="library transitions (6 per peptide); 36000 gives about 500 proteins")
    parser.add_argument("--seed", type=int, default=31, help="simulator seed of the first variant of the default list (each next one adds 1)")
    parser.add_argument("--seeds", type=int, default=1,
                        help="runs per variant: seed, seed + 100, seed + 200, ... (each in a folder seed_N)")
    parser.add_argument("--data", default=str(ROOT.parent / "shared" / "data"),
                        help="the shared data folder (the proteome variants read their protein sequences there)")
    parser.add_argument("--peer", default="/work/peers/alphadia-venv", help="virtual environment of AlphaDIA")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--summed-form", action="store_true",
                        help="every variant with a .d form also searched as an mzML summed over the mobility scans")
    parser.add_argument("--keep", action="store_true", help="reuse simulated runs and results already in --work")
    parser.add_argument("--pipeline-args", default="",
                        help="further SweepPipeline arguments for every run, e.g. "
                             "'-PeptideQueryParameters:DecoyGenerator:switchKR false'")
    args = parser.parse_args()
    build, work = Path(args.build), Path(args.work)
    simulator, pipeline = build / "test-bin" / "DiaRunSimulator", build / "bin" / "SweepPipeline"
    peer = Path(args.peer) / "bin" / "alphadia"
    run_peer = not args.no_peer and peer.exists()
    if not args.no_peer and not run_peer:
        print(f"peer skipped: AlphaDIA is not installed at {args.peer} (see the peers' README for its install)")
    print(f"entrapment benchmark; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, load {os.getloadavg()[0]:.1f}")
    print("variant      side                        level        N_t(1%)  N_e  FDP_lower FDP_comb   r     true")
    summary = []
    for repeat in range(args.seeds):
        for variant in (v for v in args.variants.split(",") if v):
            setup = with_summed_form(VARIANTS[variant]) if args.summed_form else VARIANTS[variant]
            seed = args.seed + list(VARIANTS).index(setup.get("seed_of", variant)) + 100 * repeat
            folder = work / variant / f"seed_{seed}" if args.seeds > 1 else work / variant
            folder.mkdir(parents=True, exist_ok=True)
            mzml, library, truth_tsv = folder / f"{variant}.mzML", folder / "library.tsv", folder / "truth.tsv"
            d_folder = folder / f"{variant}.d"
            kept = mzml.exists() and (summed_mzml(mzml).exists() or not any(SUMMED_FORM in r[2:] for r in setup["runs"]))
            if not (args.keep and kept) and \
                    not simulate(args, simulator, setup, variant, seed, folder, mzml, library, truth_tsv, d_folder):
                return 1
            truth = Truth(truth_tsv)
            print(f"{variant:12s} seed {seed}")
            run_ours(args, pipeline, setup, variant, folder, mzml, d_folder, truth, summary, seed)
            if run_peer:
                run_peer_side(args, peer, variant, folder, mzml, library, truth)
            print(f"{variant:12s} library: {truth.targets} target and {truth.entrapments} entrapment precursors")
    print_summary(summary)
    return 0


def run_peer_side(args, peer, variant, folder, mzml, library, truth):
    out = folder / "peer"
    if not (args.keep and (out / "precursors.parquet").exists()):
        shutil.rmtree(out, ignore_errors=True)
        peer_library(library, folder / "library_peer.tsv")
        config = {"general": {"use_gpu": False, "thread_count": args.threads, "random_state": 42}}
        timed([str(peer), "-o", str(out), "-f", str(mzml), "-l", str(folder / "library_peer.tsv"),
               "--config-dict", json.dumps(config)], folder / "peer.log")
    counts = peer_counts(out, truth, read_tsv(library))
    if counts is None:
        print(f"{variant:12s} AlphaDIA                    no result (see {folder / 'peer.log'})")
        return
    print_rows(variant, "AlphaDIA", counts[0], counts[1], truth)
    equal = peer_counts(out, truth, read_tsv(library), max_combined_fdp=0.01)
    levels = {"precursor": equal[0]["precursor"]}
    print_rows(variant, "AlphaDIA at comb. FDP<=1%", levels, equal[1], truth)


def print_rows(variant, side, levels, true_hits, truth):
    for level, (nt, ne, lower, combined) in levels.items():
        true_text = str(true_hits) if level == "precursor" else ""
        ratio = truth.ratio[level.split()[0]]
        print(f"{variant:12s} {side[:27]:27s} {level[:12]:12s} {nt:7d} {ne:5d} {lower:8.2%} {combined:8.2%} "
              f"{ratio:5.2f} {true_text:>6s}")


if __name__ == "__main__":
    sys.exit(main())
