// idXML: identification runs with their search parameters, protein hits and groups, and the
// peptide identifications of each run.
//
// Layout (version 1.5):
//   <IdXML version="1.5">
//     <SearchParameters id="SP_n" db=".." db_version=".." taxonomy=".." mass_type="monoisotopic|average"
//        charges=".." enzyme=".." enzyme_term_specificity=".." missed_cleavages=".."
//        precursor_peak_tolerance=".." precursor_peak_tolerance_ppm="true|false"
//        peak_mass_tolerance=".." peak_mass_tolerance_ppm="true|false">
//       <FixedModification name=".."/> <VariableModification name=".."/> <UserParam .../>
//     </SearchParameters>
//     <IdentificationRun identifier=".." date=".." search_engine=".." search_engine_version=".." search_parameters_ref="SP_n">
//       <ProteinIdentification score_type=".." higher_score_better=".." significance_threshold="..">
//         <ProteinHit id="PH_n" accession=".." score=".." rank=".." sequence=".." coverage=".."> <UserParam/> </ProteinHit>
//         <UserParam name="protein_group_n" / "indistinguishable_proteins_n" type="stringList" value="[probability, PH_a, PH_b]"/>
//         <UserParam .../>
//       </ProteinIdentification>
//       <PeptideIdentification score_type=".." higher_score_better=".." significance_threshold=".." RT=".." MZ=".."
//          spectrum_reference=".." base_name=".." experiment_label="..">
//         <PeptideHit score=".." rank=".." sequence=".." charge=".." protein_refs="PH_a PH_b" aa_before="K R"
//            aa_after="A -" start="10 4" end="17 11"> <UserParam/> </PeptideHit>
//         <UserParam/>
//       </PeptideIdentification>
//     </IdentificationRun>
//   </IdXML>
// Peptide evidences are the parallel lists of a hit: an evidence whose accession has no protein hit in the run is
// referenced as "acc:" followed by the accession. Identifications whose identifier names no run are written in an
// IdentificationRun with placeholder="true", which the reader does not turn into a protein identification.
// Within a run, identifications keep their order; across runs they are grouped by run.
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class IdXMLFile : public Internal::XMLFile
  {
  public:
    IdXMLFile();
    // Throws FileNotFound, FileNotReadable, ParseError.
    void load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids);
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
               const PeptideIdentificationList& peptide_ids);
  };
} // namespace Zelvor
