/*
 * Reads a transition list (tab, comma or semicolon separated, with a header line) into a
 * LightTargetedExperiment, and writes such an experiment back as tab-separated text. readLayout
 * maps the header's names to the Column positions. TextBlockReader then hands out blocks of whole
 * lines, and worker threads turn each line into a ParsedRow: a transition, its precursor text and,
 * for rows that may start a group, a compound. addParsedRow then adds those rows on the calling
 * thread in file order, keeping the identifier indices in Assembly and TransitionNames. A fault
 * caught on a worker is stored in the ParsedRow and rethrown when that row is added, so the first
 * faulty line in the file is the one reported.
 */
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/format/transitiontsv/TextBlockReader.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/PositionsByHash.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/kernel/LibraryValueLimits.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {

    // The order must match columnNames(): readLayout looks up aliases[c] for each enumerator c,
    // and COLUMN_COUNT sizes ColumnLayout::position and Row::values_.
    enum Column
    {
      PRECURSOR_MZ,
      PRODUCT_MZ,
      LIBRARY_INTENSITY,
      NORMALIZED_RT,
      PEPTIDE_SEQUENCE,
      MODIFIED_SEQUENCE,
      COMPOUND_NAME,
      PRECURSOR_CHARGE,
      PRODUCT_CHARGE,
      FRAGMENT_TYPE,
      FRAGMENT_NUMBER,
      FRAGMENT_LOSS,
      ANNOTATION,
      PROTEIN_ID,
      GENE_NAME,
      PEPTIDE_GROUP_LABEL,
      GROUP_ID,
      TRANSITION_ID,
      DECOY,
      PRECURSOR_IM,
      DETECTING,
      IDENTIFYING,
      QUANTIFYING,
      EXCLUDE,
      COLUMN_COUNT
    };

    // Only "1" or "true" in any case count as true, so "0", "yes", an empty field and an absent
    // column all read as false.
    bool isTrue(std::string_view v)
    {
      return v == "1" || StringUtils::equalsIgnoreCase(v, "true");
    }

    // Trims the field first, then drops one pair of enclosing double quotes: '  "abc" ' gives abc,
    // while a lone '"' is kept because it has fewer than two characters.
    std::string_view unquote(std::string_view v)
    {
      v = StringUtils::trimView(v);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }

    // Gives one field more than there are separators, so an empty line yields one empty field and
    // "a\t\tb" yields "a", "", "b". The fields view `line`, which must outlive `out`.
    void splitLine(std::string_view line, char sep, std::vector<std::string_view>& out)
    {
      // Cleared rather than rebuilt, so the vector's capacity is reused from row to row.
      out.clear();
      std::size_t start = 0;
      while (true)
      {
        const std::size_t pos = line.find(sep, start);
        if (pos == std::string_view::npos)
        {
          out.push_back(line.substr(start));
          return;
        }
        out.push_back(line.substr(start, pos - start));
        start = pos + 1;
      }
    }
  } // namespace

  // One alias list per Column, in enum order. The first alias is the name that error messages
  // show.
  const std::vector<std::vector<std::string>>& TransitionTSVFile::columnNames()
  {
    static const std::vector<std::vector<std::string>> names = {
      {"PrecursorMz", "Q1"},
      {"ProductMz", "FragmentMz", "Q3"},
      {"LibraryIntensity", "RelativeIntensity", "RelativeFragmentIntensity"},
      {"NormalizedRetentionTime", "RetentionTime", "Tr_recalibrated", "iRT"},
      {"PeptideSequence", "Sequence", "StrippedPeptide"},
      {"ModifiedPeptideSequence", "FullUniModPeptideName", "FullPeptideName", "ModifiedPeptide", "ModifiedSequence"},
      {"CompoundName"},
      {"PrecursorCharge", "Charge"},
      {"ProductCharge", "FragmentCharge"},
      {"FragmentType", "FragmentIonType"},
      {"FragmentSeriesNumber", "FragmentNumber"},
      {"FragmentLossType"},
      {"Annotation"},
      {"ProteinId", "ProteinName", "ProteinGroup", "ProteinGroups", "UniprotID", "UniProtIds"},
      {"GeneName", "Genes"},
      {"PeptideGroupLabel"},
      {"TransitionGroupId", "transition_group_id", "PrecursorId"},
      {"TransitionId", "transition_name", "TransitionName"},
      {"Decoy", "decoy", "IsDecoy"},
      {"PrecursorIonMobility", "IonMobility", "PrecursorIM"},
      {"DetectingTransition", "detecting_transition"},
      {"IdentifyingTransition", "identifying_transition"},
      {"QuantifyingTransition", "quantifying_transition"},
      {"ExcludeFromAssay"}};
    return names;
  }

  // The defaults are declared here, before defaultsToParam_.
  TransitionTSVFile::TransitionTSVFile() : DefaultParamHandler("TransitionTSVFile")
  {
    defaults_.setValue("retentionTimeInterpretation", "iRT",
                       "How to read the retention time column: normalised (iRT), in seconds or in minutes.");
    defaults_.setValidStrings("retentionTimeInterpretation", {"iRT", "seconds", "minutes"});
    defaults_.setValue("override_group_label_check", "false",
                       "Accept transition groups whose rows disagree on precursor m/z, charge, peptide sequence or proteins "
                       "(the group keeps its first row's values).", {"advanced"});
    defaults_.setValidStrings("override_group_label_check", {"true", "false"});
    defaults_.setValue("force_invalid_mods", "false",
                       "Accept modified sequences whose residues differ from the unmodified sequence.", {"advanced"});
    defaults_.setValidStrings("force_invalid_mods", {"true", "false"});
    defaultsToParam_();
  }

  void TransitionTSVFile::updateMembers_()
  {
    // Any value other than "minutes" leaves the retention time factor at 1.0, so "iRT" and
    // "seconds" values are read unchanged.
    rt_interpretation_ = param_.getValue("retentionTimeInterpretation").toString();
    override_group_label_check_ = getFlag(param_, "override_group_label_check");
    force_invalid_mods_ = getFlag(param_, "force_invalid_mods");
  }

  namespace
  {
    // The header: separator and the position of every known column (-1 when absent).
    struct ColumnLayout
    {
      // Stays '\t' only when the header holds a tab; readLayout sets it for every file.
      char separator = '\t';
      std::size_t field_count = 0;
      // Indexed by Column; holds the header field index, or -1 when no header name matched.
      std::vector<int> position = std::vector<int>(COLUMN_COUNT, -1);
    };

    // Exact names first (in alias order), then without regard to case.
    ColumnLayout readLayout(const std::string& filename, std::string header)
    {
      // A trailing '\r' and a fixed three-byte prefix are removed before splitting, so neither
      // ends up in the first or last column name.
      if (!header.empty() && header.back() == '\r') header.pop_back();
      if (StringUtils::startsWith(header, "\xEF\xBB\xBF")) header.erase(0, 3);
      ColumnLayout layout;
      // Tab wins whenever the header holds one, then comma, then semicolon.
      // "PrecursorMz,ProductMz" gives ',', and a header with none of the three gives ';'.
      layout.separator =
        header.find('\t') != std::string::npos ? '\t' : (header.find(',') != std::string::npos ? ',' : ';');
      std::vector<std::string_view> fields;
      splitLine(header, layout.separator, fields);
      layout.field_count = fields.size();
      std::vector<std::string> names;
      for (auto f : fields) names.emplace_back(unquote(f));

      const auto& aliases = TransitionTSVFile::columnNames();
      // Pass 0 matches exactly and pass 1 ignores case. Within a pass the aliases are tried in
      // order, and for each alias the leftmost matching field wins. Example: with header
      // "q1\tPrecursorMz", pass 0 finds "PrecursorMz" at field 1, so the case-blind match of "q1"
      // is never reached.
      for (int c = 0; c < COLUMN_COUNT; ++c)
      {
        int& pos = layout.position[c];
        for (int pass = 0; pass < 2 && pos < 0; ++pass)
        {
          for (const auto& alias : aliases[c])
          {
            for (std::size_t k = 0; k < names.size() && pos < 0; ++k)
            {
              if (pass == 0 ? names[k] == alias : StringUtils::equalsIgnoreCase(names[k], alias)) pos = static_cast<int>(k);
            }
            if (pos >= 0) break;
          }
        }
      }
      // Throws a ParseError naming the column's first alias and listing every accepted alias.
      auto require = [&](int c) {
        if (layout.position[c] >= 0) return;
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                    "the transition list lacks the required column '" + aliases[c][0] +
                                      "' (accepted names: " + StringUtils::join(aliases[c], ", ") + ")");
      };
      // The four numeric columns are always required. A name is also required: any one of the
      // peptide sequence, modified sequence or compound name columns will do, and when all are
      // missing the error names PeptideSequence.
      for (int c : {PRECURSOR_MZ, PRODUCT_MZ, LIBRARY_INTENSITY, NORMALIZED_RT}) require(c);
      if (layout.position[PEPTIDE_SEQUENCE] < 0 && layout.position[MODIFIED_SEQUENCE] < 0 &&
          layout.position[COMPOUND_NAME] < 0)
      {
        require(PEPTIDE_SEQUENCE);
      }
      return layout;
    }

    using LibraryValueLimits::Quantity;

    // One data row: its fields and typed access that names the file, line and column of a refused value.
    class Row
    {
    public:
      // Keeps references to the file name and layout, and views into the assigned line, so all
      // three must outlive the row's use.
      Row(const std::string& filename, const ColumnLayout& layout) : filename_(filename), layout_(layout) {}

      // A row with fewer fields than the header is refused; extra fields are accepted and ignored.
      void assign(std::string_view line, std::size_t line_number)
      {
        line_number_ = line_number;
        splitLine(line, layout_.separator, fields_);
        if (fields_.size() < layout_.field_count)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(),
                                      "the row has " + std::to_string(fields_.size()) + " fields where the header has " +
                                        std::to_string(layout_.field_count) + " (is the file cut short?)");
        }
        for (int c = 0; c < COLUMN_COUNT; ++c)
        {
          const int pos = layout_.position[c];
          // An absent column gives an empty view, so has() is false for it and number() returns
          // its fallback.
          values_[c] = pos < 0 ? std::string_view() : unquote(fields_[static_cast<std::size_t>(pos)]);
        }
      }

      std::size_t lineNumber() const { return line_number_; }
      // True only when the column is in the header and its unquoted field is not empty.
      bool has(int c) const { return layout_.position[c] >= 0 && !text(c).empty(); }

      std::string_view text(int c) const { return values_[c]; }

      // An empty field returns `fallback` without parsing. Otherwise LibraryValueLimits::parse
      // sets `value` and returns a non-empty reason when it refuses the text, and that reason is
      // thrown with the text quoted.
      double number(int c, Quantity quantity, double fallback) const
      {
        const std::string_view v = text(c);
        if (v.empty()) return fallback;
        double value = 0.0;
        const std::string why = LibraryValueLimits::parse(quantity, v, value);
        if (!why.empty()) refuse(c, why + ": '" + std::string(v) + "'");
        return value;
      }

      // The double is truncated toward zero by the cast, so a value of 2.7 that passes the parse
      // would become 2.
      int integer(int c, Quantity quantity, int fallback) const
      {
        return static_cast<int>(number(c, quantity, fallback));
      }

      bool flag(int c) const { return isTrue(text(c)); }

      // The texts that reach the outputs hold neither control bytes nor invalid UTF-8.
      void checkTexts() const
      {
        // The numeric columns are not listed here, since number() checks them through its parse.
        for (int c : {PEPTIDE_SEQUENCE, MODIFIED_SEQUENCE, COMPOUND_NAME, FRAGMENT_TYPE, FRAGMENT_LOSS, ANNOTATION,
                      PROTEIN_ID, GENE_NAME, PEPTIDE_GROUP_LABEL, GROUP_ID, TRANSITION_ID})
        {
          if (StringUtils::firstUncleanTextByte(text(c)) != std::string_view::npos)
          {
            refuse(c, LibraryValueLimits::textProblem(text(c)));
          }
        }
      }

      // The line alone, for messages that concern the whole row or group.
      std::string where() const { return filename_ + " (line " + std::to_string(line_number_) + ")"; }
      std::string where(int c) const
      {
        return filename_ + " (line " + std::to_string(line_number_) + ", column " +
               TransitionTSVFile::columnNames()[c][0] + ")";
      }
      // Always throws, which lets callers skip the return that would otherwise follow.
      [[noreturn]] void refuse(int c, const std::string& message) const
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(c), message);
      }

    private:
      const std::string& filename_;
      const ColumnLayout& layout_;
      std::vector<std::string_view> fields_;
      std::string_view values_[COLUMN_COUNT]; // of each known column, unquoted
      std::size_t line_number_ = 0;
    };

    // Only the two m/z columns must have a value. The others fall back: intensity 0, fragment
    // charge 0, fragment number -1, ion mobility -1. The detecting, identifying and quantifying
    // flags change only when their column holds a value, and otherwise keep LightTransition's own
    // values.
    Glimra::LightTransition readTransition(const Row& row)
    {
      if (!row.has(PRECURSOR_MZ)) row.refuse(PRECURSOR_MZ, "no value");
      if (!row.has(PRODUCT_MZ)) row.refuse(PRODUCT_MZ, "no value");
      Glimra::LightTransition t;
      t.precursor_mz = row.number(PRECURSOR_MZ, Quantity::MZ, 0);
      t.product_mz = row.number(PRODUCT_MZ, Quantity::MZ, 0);
      t.library_intensity = row.number(LIBRARY_INTENSITY, Quantity::INTENSITY, 0);
      t.fragment_charge = row.integer(PRODUCT_CHARGE, Quantity::CHARGE, 0);
      t.fragment_type = std::string(row.text(FRAGMENT_TYPE));
      t.fragment_nr = row.integer(FRAGMENT_NUMBER, Quantity::ORDINAL, -1);
      t.decoy = row.flag(DECOY);
      t.precursor_im = row.number(PRECURSOR_IM, Quantity::ION_MOBILITY, -1);
      if (row.has(DETECTING)) t.detecting_transition = row.flag(DETECTING);
      if (row.has(IDENTIFYING)) t.identifying_transition = row.flag(IDENTIFYING);
      if (row.has(QUANTIFYING)) t.quantifying_transition = row.flag(QUANTIFYING);
      // Exclusion clears detecting and quantifying but leaves identifying as it was.
      if (row.flag(EXCLUDE))
      {
        t.detecting_transition = false;
        t.quantifying_transition = false;
      }
      t.annotation = std::string(row.text(ANNOTATION));
      // Built only when no annotation was given. Example: type "y", number 7, loss "H2O", charge 2
      // give "y7-H2O^2"; a "NoLoss" loss and a charge of 0 or 1 add nothing.
      if (t.annotation.empty() && !t.fragment_type.empty() && t.fragment_nr > 0)
      {
        t.annotation = t.fragment_type + std::to_string(t.fragment_nr);
        const std::string_view loss = row.text(FRAGMENT_LOSS);
        if (!loss.empty() && !StringUtils::equalsIgnoreCase(loss, "noloss")) t.annotation += "-" + std::string(loss);
        if (t.fragment_charge > 1) t.annotation += "^" + std::to_string(t.fragment_charge);
      }
      return t;
    }

    // The precursor of a row's transition group, as its first row describes it; the sequences
    // view the row's line.
    struct PrecursorText
    {
      std::string_view modified;
      std::string_view sequence;
      std::string_view proteins; // ";"-separated
      std::string group;
      int charge = 0;
    };

    // The views point into the row's current line, so they stay valid only while that line's text
    // lives.
    PrecursorText readPrecursorText(const Row& row, bool decoy)
    {
      PrecursorText p;
      // Underscores are removed at both ends, so "_PEPTIDE_" becomes "PEPTIDE".
      p.modified = row.text(MODIFIED_SEQUENCE);
      while (!p.modified.empty() && p.modified.front() == '_') p.modified.remove_prefix(1);
      while (!p.modified.empty() && p.modified.back() == '_') p.modified.remove_suffix(1);
      p.sequence = row.text(PEPTIDE_SEQUENCE);
      p.proteins = row.text(PROTEIN_ID);
      p.charge = row.integer(PRECURSOR_CHARGE, Quantity::CHARGE, 0);
      p.group = std::string(row.text(GROUP_ID));
      // Without a group column the group is named from the modified sequence, else the plain
      // sequence, else the compound name, followed by the charge and a decoy mark. "PEPTIDEK" with
      // charge 2 as a decoy gives "PEPTIDEK_2_decoy".
      if (p.group.empty())
      {
        const std::string_view name =
          !p.modified.empty() ? p.modified : (!p.sequence.empty() ? p.sequence : row.text(COMPOUND_NAME));
        if (name.empty()) row.refuse(PEPTIDE_SEQUENCE, "no peptide sequence or compound name");
        p.group = std::string(name) + "_" + std::to_string(p.charge) + (decoy ? "_decoy" : "");
      }
      return p;
    }

    struct ReadOptions
    {
      // 60 for minutes and 1 otherwise; buildCompound multiplies each retention time by it.
      double rt_factor = 1.0;
      bool override_group_label_check = false;
      bool force_invalid_mods = false;
    };

    // The list being read, with its indices by identifier.
    struct Assembly
    {
      Glimra::LightTargetedExperiment& experiment;
      // Maps the hash of a compound id to its position in experiment.compounds.
      PositionsByHash compound_index;
      // Accession to its position in experiment.proteins; used by listProteins so each accession
      // is listed once.
      std::unordered_map<std::string, std::size_t> protein_index;
      // Kept parallel to experiment.compounds: one entry is pushed with each compound.
      std::vector<std::size_t> first_line; // of each compound's group
    };

    // Calls `visit` with each non-empty accession of the ";"-separated `text`, trimmed.
    template <typename Visit>
    void forEachAccession(std::string_view text, Visit&& visit)
    {
      // Each round takes the text up to the next ';' (or the end) and drops that ';', so " P1;
      // ;P2;" visits "P1" and then "P2".
      while (!text.empty())
      {
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view accession = StringUtils::trimView(text.substr(0, end));
        if (!accession.empty()) visit(accession);
        text.remove_prefix(std::min(end + 1, text.size()));
      }
    }

    // The compound a group's first row describes, its proteins named but not yet listed.
    Glimra::LightCompound buildCompound(const Row& row, const PrecursorText& p, const Glimra::LightTransition& t,
                                        const ReadOptions& options)
    {
      Glimra::LightCompound c;
      c.id = p.group;
      c.charge = p.charge;
      c.precursor_mz = t.precursor_mz;
      c.rt = row.number(NORMALIZED_RT, Quantity::RETENTION_TIME, 0) * options.rt_factor;
      c.drift_time = t.precursor_im;
      c.decoy = t.decoy;
      c.peptide_group_label = std::string(row.text(PEPTIDE_GROUP_LABEL));
      c.gene_name = std::string(row.text(GENE_NAME));
      c.compound_name = std::string(row.text(COMPOUND_NAME));
      if (!p.modified.empty() || !p.sequence.empty())
      {
        const std::string modified(p.modified);
        // The modified sequence is parsed when present, else the plain sequence. The residues
        // returned are compared with the plain sequence, or stand in for it when it is absent.
        const std::string residues =
          GlimraDataAccessHelper::parseModifiedSequence(modified.empty() ? std::string(p.sequence) : modified,
                                                        c.modifications);
        std::string sequence = p.sequence.empty() ? residues : std::string(p.sequence);
        // A mismatch is refused unless force_invalid_mods is set, and only when a modified
        // sequence was given.
        if (!options.force_invalid_mods && !modified.empty() && residues != sequence)
        {
          row.refuse(MODIFIED_SEQUENCE, "modified sequence '" + modified + "' does not match sequence '" + sequence +
                                          "' (set force_invalid_mods to accept it)");
        }
        c.full_peptide_name = modified.empty() ? sequence : modified;
        c.sequence = std::move(sequence);
      }
      forEachAccession(p.proteins, [&](std::string_view accession) { c.protein_refs.emplace_back(accession); });
      return c;
    }

    // The compound's proteins join the list on first use.
    void listProteins(const Glimra::LightCompound& c, Assembly& assembly)
    {
      // emplace inserts only an unseen accession, and its index is the list size before the push,
      // so protein_index and proteins stay in step. Each new protein gets an empty second field.
      for (const auto& accession : c.protein_refs)
      {
        if (assembly.protein_index.emplace(accession, assembly.experiment.proteins.size()).second)
        {
          assembly.experiment.proteins.push_back(Glimra::LightProtein{accession, ""});
        }
      }
    }

    // The calling-thread path, for a group whose first row got no compound from its worker.
    Glimra::LightCompound makeCompound(const Row& row, const PrecursorText& p, const Glimra::LightTransition& t,
                                       const ReadOptions& options, Assembly& assembly)
    {
      Glimra::LightCompound c = buildCompound(row, p, t, options);
      listProteins(c, assembly);
      return c;
    }

    // Whether the ";"-separated accessions of `text` name the proteins `refs` (in any order); a
    // text that names none agrees.
    bool sameProteins(std::string_view text, const std::vector<std::string>& refs)
    {
      // Mostly the rows repeat the first row's list: compared in place before any copy.
      if (refs.size() == 1 && text == refs.front()) return true;
      // This pass counts how many leading accessions match refs in order. Only a full in-order
      // match, or a text naming none, returns early. Any other case is compared as sets of
      // distinct names: refs {A,B} with text "B;A;A" agrees, text "A" does not, and neither does
      // "A;B;C".
      std::size_t matched = 0, named_count = 0;
      bool in_order = true;
      forEachAccession(text, [&](std::string_view accession) {
        in_order = in_order && matched < refs.size() && refs[matched] == accession;
        matched += in_order;
        ++named_count;
      });
      if (named_count == 0 || (in_order && matched == refs.size())) return true;
      std::vector<std::string_view> named, listed(refs.begin(), refs.end());
      forEachAccession(text, [&](std::string_view accession) { named.push_back(accession); });
      for (auto* list : {&named, &listed})
      {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
      }
      return named == listed;
    }

    // What a later row of a group says otherwise than the group's first row ("" when it agrees):
    // the precursor m/z, charge, sequences and proteins; a text the row leaves empty agrees.
    std::string groupDisagreement(const Glimra::LightCompound& c, const PrecursorText& p,
                                  const Glimra::LightTransition& t)
    {
      // Formats both values as " ('first', then 'row')" for the message.
      const auto quoted = [](std::string_view first, std::string_view row) {
        return " ('" + StringUtils::shownText(first) + "', then '" + StringUtils::shownText(row) + "')";
      };
      // Absolute tolerance of 1e-4: 500.25 against 500.2503 disagrees.
      if (std::abs(c.precursor_mz - t.precursor_mz) > 1e-4)
      {
        return "precursor m/z" + quoted(StringUtils::toStr(c.precursor_mz, true), StringUtils::toStr(t.precursor_mz, true));
      }
      // A charge of 0 on either side means unknown and agrees.
      if (p.charge != 0 && c.charge != 0 && c.charge != p.charge)
      {
        return "precursor charge" + quoted(std::to_string(c.charge), std::to_string(p.charge));
      }
      if (!p.sequence.empty() && !c.sequence.empty() && p.sequence != c.sequence)
      {
        return "peptide sequence" + quoted(c.sequence, p.sequence);
      }
      // full_peptide_name holds the plain sequence when the first row had no modified sequence, so
      // a later row's modified text is compared against that.
      if (!p.modified.empty() && !c.full_peptide_name.empty() && p.modified != c.full_peptide_name)
      {
        return "modified peptide sequence" + quoted(c.full_peptide_name, p.modified);
      }
      // Checked only when the group's first row named proteins; a later row naming none agrees
      // inside sameProteins.
      if (!c.protein_refs.empty() && !sameProteins(p.proteins, c.protein_refs))
      {
        return "proteins" + quoted(StringUtils::join(c.protein_refs, ";"), p.proteins);
      }
      return {};
    }

    // A row parsed on a worker: its transition and precursor text, or the fault met first.
    struct ParsedRow
    {
      std::size_t line_number = 0;
      Glimra::LightTransition transition;
      PrecursorText precursor;
      // Computed on the worker, so addParsedRow only looks the hashes up.
      std::size_t name_hash = 0;         // of the transition identifier
      std::size_t group_hash = 0;        // of the precursor's group
      std::exception_ptr fault;          // in reading the transition or its precursor text
      std::exception_ptr time_fault;     // in reading the retention time
      // The compound of a row that may start its group (its group differs from the previous row's).
      std::optional<Glimra::LightCompound> compound;
      std::exception_ptr compound_fault;
    };

    // The transition identifiers met so far, with the line of each transition.
    class TransitionNames
    {
    public:
      // Both are sized to the expected transition count estimated from the first batch.
      void reserve(std::size_t names)
      {
        line_of_.reserve(names);
        positions_.reserve(names);
      }

      // Used by add() to fetch a slot several rows ahead of the row being added.
      void prefetch(std::size_t hash) const { positions_.prefetch(hash); }

      // The line of an earlier transition of this name, or 0 after noting this one at `index`.
      std::size_t earlier(const std::vector<Glimra::LightTransition>& transitions, const std::string& name,
                          std::size_t hash, std::size_t index, std::size_t line)
      {
        // findOrAdd returns NONE when it has just added `index`, and returns the matching earlier
        // position otherwise. line_of_ grows only on NONE, so it stays indexed like
        // experiment.transitions as long as each new name is followed by its transition's push.
        const std::size_t known = positions_.findOrAdd(
          hash, index, [&](std::size_t other) { return transitions[other].transition_name == name; });
        if (known != PositionsByHash::NONE) return line_of_[known];
        line_of_.push_back(line);
        return 0;
      }

    private:
      PositionsByHash positions_;
      std::vector<std::size_t> line_of_; // transition index -> line
    };

    // previous_group: the group of the row before (null when not known); a row of another group
    // gets its compound built here too.
    void parseRow(Row& row, std::string_view line, std::size_t line_number, const std::string* previous_group,
                  const ReadOptions& options, ParsedRow& parsed)
    {
      parsed = ParsedRow{}; // the previous batch's texts are released here, on the worker
      parsed.line_number = line_number;
      try
      {
        row.assign(line, parsed.line_number);
        row.checkTexts();
        parsed.transition = readTransition(row);
        parsed.precursor = readPrecursorText(row, parsed.transition.decoy);
        parsed.transition.transition_name = std::string(row.text(TRANSITION_ID));
        if (parsed.transition.transition_name.empty())
        {
          parsed.transition.transition_name = parsed.precursor.group + "_" + std::to_string(parsed.line_number - 1);
        }
        parsed.name_hash = std::hash<std::string_view>()(parsed.transition.transition_name);
        parsed.group_hash = std::hash<std::string_view>()(parsed.precursor.group);
      }
      catch (...)
      {
        parsed.fault = std::current_exception();
        return;
      }
      // The retention time is parsed here only to catch a refused value early; its value is read
      // again in buildCompound.
      try
      {
        (void)row.number(NORMALIZED_RT, Quantity::RETENTION_TIME, 0);
      }
      catch (...)
      {
        parsed.time_fault = std::current_exception();
        return;
      }
      // A row of the same group as the row before it in this chunk needs no compound of its own.
      if (previous_group && *previous_group == parsed.precursor.group) return;
      try
      {
        parsed.compound = buildCompound(row, parsed.precursor, parsed.transition, options);
      }
      catch (...)
      {
        parsed.compound_fault = std::current_exception();
      }
    }

    // Adds a row parsed on a worker, with the checks and refusals of the list in line order.
    void addParsedRow(ParsedRow& parsed, std::string_view line, Row& row, const ReadOptions& options,
                      Assembly& assembly, TransitionNames& names, std::size_t& last_compound)
    {
      // A fault in the transition or precursor text comes first, since nothing else about the row
      // is known.
      if (parsed.fault) std::rethrow_exception(parsed.fault);
      Glimra::LightTransition& t = parsed.transition;
      PrecursorText& p = parsed.precursor;
      auto& experiment = assembly.experiment;
      // Duplicate identifiers are refused before the group is looked at, naming the line of the
      // first transition with that identifier.
      if (const std::size_t first = names.earlier(experiment.transitions, t.transition_name, parsed.name_hash,
                                                  experiment.transitions.size(), parsed.line_number))
      {
        row.assign(line, parsed.line_number);
        row.refuse(TRANSITION_ID, "transition identifier '" + t.transition_name + "' occurs more than once (first on line " +
                                    std::to_string(first) + ")");
      }
      // A group's rows mostly follow each other: the previous row's compound is tried first.
      std::size_t compound = last_compound;
      bool inserted = false;
      // last_compound starts at the largest size_t, so the first row always goes to the index.
      // Later rows of the same group skip the lookup.
      if (compound >= experiment.compounds.size() || experiment.compounds[compound].id != p.group)
      {
        compound = assembly.compound_index.findOrAdd(parsed.group_hash, experiment.compounds.size(), [&](std::size_t i) {
          return experiment.compounds[i].id == p.group;
        });
        // On NONE the index has just recorded experiment.compounds.size() for this group, and the
        // push below fills that slot.
        inserted = compound == PositionsByHash::NONE;
        if (inserted) compound = experiment.compounds.size();
      }
      // A refused retention time stops the read on every row, including rows of an already known
      // group.
      if (parsed.time_fault) std::rethrow_exception(parsed.time_fault);
      if (inserted)
      {
        if (parsed.compound_fault) std::rethrow_exception(parsed.compound_fault);
        // No compound is ready when this row's worker skipped it because the row before it in the
        // chunk was of the same group; it is then built here from the main Row.
        if (parsed.compound)
        {
          listProteins(*parsed.compound, assembly);
          experiment.compounds.push_back(std::move(*parsed.compound));
        }
        else
        {
          row.assign(line, parsed.line_number);
          experiment.compounds.push_back(makeCompound(row, p, t, options, assembly));
        }
        assembly.first_line.push_back(parsed.line_number);
      }
      else if (!options.override_group_label_check)
      {
        // Later rows are checked against the group's first row, whose values the compound keeps.
        const std::string disagreement = groupDisagreement(experiment.compounds[compound], p, t);
        if (!disagreement.empty())
        {
          row.assign(line, parsed.line_number);
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, row.where(),
                                      "transition group '" + StringUtils::shownText(p.group) +
                                        "' has rows with different " + disagreement + ": line " +
                                        std::to_string(assembly.first_line[compound]) + " and line " +
                                        std::to_string(parsed.line_number) +
                                        " (set override_group_label_check to accept it)");
        }
      }
      last_compound = compound;
      // The group text is moved into the transition, so `p.group` is empty after this.
      t.peptide_ref = std::move(p.group);
      experiment.transitions.push_back(std::move(t));
    }
  } // namespace

  void TransitionTSVFile::convertTSVToTargetedExperiment(const std::string& filename, FileTypes::Type,
                                                         Glimra::LightTargetedExperiment& experiment)
  {
    // A missing file is reported before opening it; an empty first line is reported as an empty
    // file.
    if (!File::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    TextBlockReader in(filename);
    std::string header;
    if (!in.nextLine(header) || StringUtils::trim(header).empty())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    const ColumnLayout layout = readLayout(filename, header);

    // Cleared only after the header has been accepted. A later refusal leaves the experiment
    // holding the rows added so far.
    experiment.clear();
    const ReadOptions options{rt_interpretation_ == "minutes" ? 60.0 : 1.0, override_group_label_check_,
                              force_invalid_mods_};
    Assembly assembly{experiment, {}, {}, {}};
    const std::uint64_t file_size = File::fileSize(filename);
    startProgress(0, static_cast<std::int64_t>(file_size), "loading transition list");
    Row row(filename, layout);
    // The header's line number; splitTextLines counts data lines on from it.
    std::size_t line_number = 1;
    // Blocks of whole lines parsed on all cores in place, then added in file order on this thread;
    // a fault is raised where a line-by-line reading would meet it, so the first one in the file is
    // reported. With more than one thread, the next block is parsed while this one is added.
    struct Batch
    {
      std::string text; // the block's lines, which `lines` view
      std::vector<std::string_view> lines;
      std::vector<std::size_t> line_numbers;
      std::vector<ParsedRow> parsed;
      std::uint64_t bytes = 0; // of the file, read up to the end of this batch
      bool last = false;
    };
    // Each parallel iteration parses up to this many lines of one batch.
    constexpr std::size_t block = 256; // lines parsed at a time
    // Returns the number of chunks, rounded up, so 1000 lines give 4. `parsed` only grows, and its
    // entries past the line count are left unused.
    const auto read = [&](Batch& batch) {
      in.nextBlock(batch.text);
      line_number = splitTextLines(batch.text, line_number, batch.lines, batch.line_numbers);
      batch.bytes = in.bytesHandedOut();
      batch.last = in.atEnd();
      if (batch.parsed.size() < batch.lines.size()) batch.parsed.resize(batch.lines.size());
      return (batch.lines.size() + block - 1) / block;
    };
    // Each chunk starts with previous_group null, so its first row always builds its compound.
    const auto parse = [&](Batch& batch, std::size_t b) {
      Row worker_row(filename, layout);
      const std::string* previous_group = nullptr;
      for (std::size_t k = b * block; k < std::min(batch.lines.size(), (b + 1) * block); ++k)
      {
        parseRow(worker_row, batch.lines[k], batch.line_numbers[k], previous_group, options, batch.parsed[k]);
        // A faulty row gives no group, so the next row builds its compound.
        previous_group = batch.parsed[k].fault ? nullptr : &batch.parsed[k].precursor.group;
      }
    };
    Batch batches[2];
    TransitionNames names;
    std::size_t last_compound = std::numeric_limits<std::size_t>::max();
    const auto add = [&](Batch& batch) {
      const std::size_t count = batch.lines.size();
      if (experiment.transitions.empty() && count > 0)
      {
        // Room for the whole list, estimated from the first batch's share of the file.
        const double share = static_cast<double>(batch.bytes) / static_cast<double>(std::max<std::uint64_t>(1, file_size));
        // Example: 40000 rows in the first 10 MB of a 400 MB file give a share of 0.025 and room
        // for 1680016 transitions. The 1e-3 floor keeps a tiny share from asking for more than
        // about 1050 times the row count.
        const auto expected = static_cast<std::size_t>(static_cast<double>(count) / std::max(share, 1e-3) * 1.05) + 16;
        experiment.transitions.reserve(expected);
        names.reserve(expected);
      }
      constexpr std::size_t ahead = 8; // rows whose name slot is fetched early
      for (std::size_t k = 0; k < count; ++k)
      {
        if (k + ahead < count) names.prefetch(batch.parsed[k + ahead].name_hash);
        addParsedRow(batch.parsed[k], batch.lines[k], row, options, assembly, names, last_compound);
      }
    };
    const ParallelForOptions in_order{0, 1, ParallelSchedule::Dynamic, false, ParallelWorkers::PlainThreads};
    // The first batch is parsed on its own, since there is nothing yet to add alongside it.
    parallelFor(read(batches[0]), [&](std::size_t b) { parse(batches[0], b); }, in_order);
    std::size_t current = 0;
    // The two batches swap roles each round. The batch added now was parsed in the round before,
    // and the other batch, already added, is free to be refilled by read.
    for (; !batches[current].last; current ^= 1)
    {
      // Iteration 0 adds this batch, the others parse the next one; this thread joins the parse
      // once it has added. A fault in adding is reported first (the lowest iteration's).
      Batch& following = batches[current ^ 1];
      // read runs before the parallel iterations start, because their count depends on the next
      // batch's size. add and parse touch different batches, and only add changes the experiment
      // and indices.
      parallelFor(
        1 + read(following), [&](std::size_t i) { i == 0 ? add(batches[current]) : parse(following, i - 1); },
        in_order);
      setProgress(static_cast<std::int64_t>(batches[current].bytes)); // reported by this thread
    }
    // The last batch has already been parsed by the loop, or by the first parse when the file fit
    // in one block.
    add(batches[current]);
    setProgress(static_cast<std::int64_t>(batches[current].bytes));
    // Checked after every row is added, so a parse refusal in the rows read is reported ahead of a
    // read failure.
    if (in.failed()) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    // A header followed only by blank lines counts as empty.
    if (experiment.transitions.empty())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                 "the transition list has a header but no transition row");
    }
    endProgress();
  }

  void TransitionTSVFile::convertLightTargetedExperimentToTSV(const std::string& filename,
                                                              const Glimra::LightTargetedExperiment& experiment)
  {
    AtomicFileWriter writer(filename);
    std::ostream& out = writer.stream();
    // Every column name written is the first alias in columnNames(), so the reader accepts the
    // output.
    out << "PrecursorMz\tProductMz\tPrecursorCharge\tProductCharge\tLibraryIntensity\tNormalizedRetentionTime\t"
           "PeptideSequence\tModifiedPeptideSequence\tPeptideGroupLabel\tCompoundName\tProteinId\tGeneName\t"
           "FragmentType\tFragmentSeriesNumber\tAnnotation\tTransitionGroupId\tTransitionId\tDecoy\t"
           "DetectingTransition\tIdentifyingTransition\tQuantifyingTransition\tPrecursorIonMobility\n";
    std::unordered_map<std::string, std::size_t> index;
    // emplace keeps the first compound of a repeated id.
    for (std::size_t i = 0; i < experiment.compounds.size(); ++i) index.emplace(experiment.compounds[i].id, i);
    startProgress(0, static_cast<std::int64_t>(experiment.transitions.size()), "writing transition list");
    std::string line;
    std::size_t n = 0;
    for (const auto& t : experiment.transitions)
    {
      // Progress is reported once every 65536 transitions.
      if ((++n & 0xffff) == 0) setProgress(static_cast<std::int64_t>(n));
      auto it = index.find(t.peptide_ref);
      if (it == index.end())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "transition '" + t.transition_name + "' refers to unknown precursor '" +
                                           t.peptide_ref + "'");
      }
      const auto& c = experiment.compounds[it->second];
      line.clear();
      // Each field is followed by a tab; the ion mobility field is written last, followed by the
      // newline.
      auto num = [&line](double v) { StringUtils::appendToStr(line, v); line += '\t'; };
      auto txt = [&line](const std::string& v) { line += v; line += '\t'; };
      num(t.precursor_mz);
      num(t.product_mz);
      txt(std::to_string(c.charge));
      txt(std::to_string(t.fragment_charge));
      num(t.library_intensity);
      num(c.rt);
      txt(c.sequence);
      txt(c.full_peptide_name);
      txt(c.peptide_group_label);
      txt(c.compound_name);
      txt(StringUtils::join(c.protein_refs, ";"));
      txt(c.gene_name);
      txt(t.fragment_type);
      // A negative fragment number is written as an empty field, which the reader turns back into
      // -1.
      txt(t.fragment_nr < 0 ? std::string() : std::to_string(t.fragment_nr));
      txt(t.annotation);
      txt(t.peptide_ref);
      txt(t.transition_name);
      txt(t.decoy ? "1" : "0");
      txt(t.detecting_transition ? "1" : "0");
      txt(t.identifying_transition ? "1" : "0");
      txt(t.quantifying_transition ? "1" : "0");
      // The transition's own ion mobility when it is not negative, else the compound's drift time.
      StringUtils::appendToStr(line, t.precursor_im >= 0 ? t.precursor_im : c.drift_time);
      line += '\n';
      out << line;
    }
    writer.commit();
    endProgress();
  }
} // namespace Zelvor
