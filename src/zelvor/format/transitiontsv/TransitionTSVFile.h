// Transition lists as tab-separated text (a comma- or semicolon-separated header is
// recognised too), read into and written from the light transition list.
//
// Columns (header names; aliases in brackets are accepted as well, matched exactly first,
// then without regard to case). Required:
//   PrecursorMz [Q1]
//   ProductMz [FragmentMz, Q3]
//   LibraryIntensity [RelativeIntensity, RelativeFragmentIntensity]
//   NormalizedRetentionTime [RetentionTime, Tr_recalibrated, iRT]
//   PeptideSequence [Sequence, StrippedPeptide] or ModifiedPeptideSequence or CompoundName
// Optional:
//   ModifiedPeptideSequence [FullUniModPeptideName, FullPeptideName, ModifiedPeptide,
//     ModifiedSequence]: modifications as "(UniMod:N)" after their residue, N-terminal ones
//     first or after a leading "."; surrounding "_" are dropped. Other bracketed texts are
//     kept in the name and not interpreted.
//   PrecursorCharge [Charge], ProductCharge [FragmentCharge], FragmentType [FragmentIonType],
//   FragmentSeriesNumber [FragmentNumber], FragmentLossType (into the annotation),
//   Annotation, ProteinId [ProteinName, ProteinGroup, ProteinGroups, UniprotID, UniProtIds]
//     (";"-separated), GeneName [Genes], PeptideGroupLabel,
//   TransitionGroupId [transition_group_id, PrecursorId] (default: modified sequence, "_",
//     charge), TransitionId [transition_name, TransitionName] (default: group id, "_", row),
//   Decoy [decoy, IsDecoy] (1/true), PrecursorIonMobility [IonMobility, PrecursorIM],
//   DetectingTransition [detecting_transition], IdentifyingTransition
//     [identifying_transition], QuantifyingTransition [quantifying_transition] (1/true or 0/false),
//   ExcludeFromAssay (true: neither detecting nor quantifying).
// Other columns are ignored. Values may be enclosed in double quotes; text values must be UTF-8
// without control bytes. A group's proteins may be listed in any order on its rows.
//
// Parameters: retentionTimeInterpretation ("iRT", "seconds", "minutes": minutes are turned
// into seconds), override_group_label_check (accept a group whose rows disagree on the
// precursor, its sequences or proteins), force_invalid_mods (accept a modified sequence that does not match the
// unmodified one).
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/ProgressLogger.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class TransitionTSVFile : public DefaultParamHandler, public ProgressLogger
  {
  public:
    TransitionTSVFile();

    // Throws FileNotFound, FileEmpty, ParseError (missing column named with its aliases,
    // values that do not parse, texts with control bytes or invalid UTF-8, groups whose rows
    // disagree, named with both lines).
    void convertTSVToTargetedExperiment(const std::string& filename, FileTypes::Type filetype,
                                        Glimra::LightTargetedExperiment& experiment);

    // Writes the list with the columns above, through a temporary name.
    void convertLightTargetedExperimentToTSV(const std::string& filename,
                                             const Glimra::LightTargetedExperiment& experiment);

    // The accepted names of each column, the canonical name first.
    static const std::vector<std::vector<std::string>>& columnNames();

  protected:
    void updateMembers_() override;

  private:
    std::string rt_interpretation_ = "iRT";
    bool override_group_label_check_ = false;
    bool force_invalid_mods_ = false;
  };
} // namespace Zelvor
