/*
 * Defines the ExtendedFastaBuilder command-line tool. It registers the options and, in main_,
 * copies them into an ExtendedFastaBuilderSettings record, checks and completes that record, and
 * hands it to runExtendedFastaBuilder. Each omit_ flag is stored inverted as an enable switch. An
 * invalid prefix or dbversion throws ToolFailure with BAD_PARAMETERS, and a PTM list that can't be
 * found throws with INPUT_NOT_FOUND. Any code from the run other than SUCCESS is rethrown as a
 * ToolFailure carrying that code.
 */
#include "DRUVExtendedFastaBuilder.h"

#include "ExtendedFastaBuilderOutput.h"
#include "ExtendedFastaBuilderRun.h"

#include <zelvor/base/File.h>

using namespace Zelvor;

DRUVExtendedFastaBuilder::DRUVExtendedFastaBuilder() :
    DRUVBase("ExtendedFastaBuilder", "Convert a UniProtKB XML protein database to PEFF 1.0 with rich annotations.", {},
             true)
{
}

void DRUVExtendedFastaBuilder::registerToolOptions_()
{
  registerInputFile_("in", "<file>", "", "Input UniProtKB XML file (plain or gzip; gzip is auto-detected).", true, false);
  setValidFormats_("in", {"xml"}, true);
  registerOutputFile_("out", "<file>", "", "Output PEFF 1.0 file.", true, false);
  setValidFormats_("out", {"peff"}, true);
  registerInputFile_("ptmlist", "<file>", "", "UniProt ptmlist.txt; defaults to the bundled snapshot.", false, false);
  setValidFormats_("ptmlist", {"txt"}, true);
  registerInputFile_("psimod_obo", "<file>", "",
                     "PSI-MOD.obo for canonical modification names; defaults to the bundled Zelvor PSI-MOD.obo.", false,
                     false);
  setValidFormats_("psimod_obo", {"obo"}, true);
  registerInputFile_("unimod_obo", "<file>", "",
                     "Optional unimod.obo for canonical Unimod names; if absent, names fall back to the UniProt ptmlist "
                     "IDs.",
                     false, false);
  setValidFormats_("unimod_obo", {"obo"}, true);
  registerStringOption_("prefix", "<string>", "",
                        "Force a single PEFF prefix for every entry (e.g. 'sp'); if empty, sp/tr is derived from the "
                        "UniProt dataset.",
                        false, false);
  registerStringOption_(
      "dbversion", "<string>", "",
      "Value for the mandatory '# DbVersion=' PEFF header line. If empty, the download date in the input file name is "
      "used (e.g. '2025_07_05' for 'uniprotkb_proteome_UP000005640_2025_07_05.xml.gz'), or 'unknown' if it has none.",
      false, false);
  // Example of the default numbering with K=2 bonds: bond 0 labels its half-cystines 0 and 1, bond
  // 1 labels 2 and 3, and the bonds themselves get 4 and 5. finalizeAnnotations applies this rule.
  registerFlag_("annotation_identifiers",
                "Emit PEFF Option B: assign a global sequential id: prefix to every annotation tuple, referenced by "
                "\\DisulfideBond. By default only the \\DisulfideBond tuples and the half-cystines they reference get "
                "ids: of K bonds, bond k (counting from 0) labels its half-cystines 2k and 2k+1 and is itself labeled "
                "2K+k.",
                false);
  registerFlag_("omit_molecular_processing",
                "Skip the \\Processed annotations (initiator methionine, signal/transit peptide, propeptide, chain).",
                false);
  registerFlag_("omit_amino_acid_modifications",
                "Skip \\ModResPsi / \\ModResUnimod / \\ModRes and \\DisulfideBond; ptmlist is not read.", false);
  registerFlag_("omit_sequence_variations", "Skip \\VariantSimple and \\VariantComplex annotations.", false);
  registerFlag_("omit_isoforms",
                "Skip the additional PEFF entries for UniProt isoforms (alternative products whose sequences are "
                "reconstructed from splice-variant features).",
                false);
  registerFlag_(
      "omit_canonical_features",
      "Do not annotate the isoform entries with the canonical entry's annotations. By default they are mapped to "
      "isoform coordinates through the isoform's splice variants (UniProt does not assert them for the isoform): "
      "annotations in a deleted or replaced region are not mapped, nor are regions overlapping one, except processed "
      "regions (e.g. chains), which are mapped if their cleavage sites are kept, nor N- or C-terminal modifications "
      "next to one, and UniProt's own annotations of the isoform win over mapped ones they contradict. The annotations "
      "UniProt makes on an isoform itself are written either way. No effect with -omit_isoforms.",
      false);
}

DRUVBase::ExitCodes DRUVExtendedFastaBuilder::main_(int, const char**)
{
  ExtendedFastaBuilderSettings settings;
  settings.input = getStringOption_("in");
  settings.output = getStringOption_("out");
  settings.prefix = getStringOption_("prefix");
  settings.db_version = getStringOption_("dbversion");
  settings.annotation_identifiers = getFlag_("annotation_identifiers");
  // The flag is inverted, so an annotation kind is built unless its omit_ flag is given.
  settings.processing = !getFlag_("omit_molecular_processing");
  settings.modifications = !getFlag_("omit_amino_acid_modifications");
  settings.variations = !getFlag_("omit_sequence_variations");
  settings.isoforms = !getFlag_("omit_isoforms");
  settings.canonical_features_on_isoforms = !getFlag_("omit_canonical_features");

  // Both end up in header lines (and the prefix in every accession): refuse what would break them.
  if (!settings.prefix.empty() && !isValidPeffPrefix(settings.prefix))
  {
    // The check runs only on a non-empty prefix, because an empty prefix means sp or tr is chosen
    // per entry.
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "ExtendedFastaBuilder: invalid -prefix: a PEFF prefix may hold only letters, digits and '_' "
                      "(for example 'sp').");
  }
  // The test runs before resolveDbVersion, so it sees only the text the user gave. An empty value
  // passes here and is filled in on the next step, and a value derived there does not go through
  // this test.
  if (hasControlCharacters(settings.db_version))
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "ExtendedFastaBuilder: invalid -dbversion: control characters (such as line breaks or tabs) are "
                      "not allowed.");
  }

  settings.db_version = resolveDbVersion(settings.db_version, settings.input);

  settings.ptmlist = getStringOption_("ptmlist");
  // The bundled list is searched for only when modifications are enabled and -ptmlist is empty. A
  // -ptmlist given with -omit_amino_acid_modifications is still stored. If the bundled file can't
  // be found, the tool fails.
  if (settings.modifications && settings.ptmlist.empty())
  {
    try
    {
      settings.ptmlist = File::find("CHEMISTRY/UniProt_ptmlist.txt");
    }
    catch (...)
    {
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INPUT_NOT_FOUND,
                        "ExtendedFastaBuilder: cannot locate bundled CHEMISTRY/UniProt_ptmlist.txt and -ptmlist not "
                        "given.");
    }
  }
  settings.psimod_obo = getStringOption_("psimod_obo");
  // This follows the same lookup as the PTM list, except that a failed search only clears the path
  // and the run goes on.
  if (settings.modifications && settings.psimod_obo.empty())
  {
    try
    {
      settings.psimod_obo = File::find("CHEMISTRY/PSI-MOD.obo");
    }
    catch (...)
    {
      settings.psimod_obo.clear(); // optional: names then come from the PTM list
    }
  }
  // No bundled default is searched for here, so an empty value stays empty.
  settings.unimod_obo = getStringOption_("unimod_obo");

  // The run reports its failures through the callback as it finds them.
  const int code = runExtendedFastaBuilder(settings, [this](const std::string& text) { writeLogError_(text); });
  // The integer code is cast straight to ExitCodes, so the run must return one of those values.
  // The message is empty because the details were already logged through the callback.
  if (code != SUCCESS) throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, static_cast<ExitCodes>(code), "");
  return SUCCESS;
}
