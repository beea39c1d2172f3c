/*
 * Runs the whole conversion: it resolves the database version, loads the modification name
 * sources, then streams UniProtKB entries from the XML reader into a callback that filters,
 * converts and spools each one by prefix. After the input is read, it checks for a spool failure
 * and for an empty result, closes the spools, and only then assembles the PEFF file from header
 * blocks built in prefix order. Every return after reading removes the spools first, and the
 * numeric code tells the caller which check ended the run.
 */
#include "ExtendedFastaBuilderRun.h"

#include "ExtendedFastaBuilderEntries.h"
#include "ExtendedFastaBuilderOutput.h"
#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/peff/PeffWriter.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <zelvor/base/LogStream.h>

#include <sstream>

namespace Zelvor
{
  namespace
  {
    constexpr int kSuccess = 0;
    constexpr int kOutputNotWritable = 5;
    constexpr int kToolCheckFailed = 10;
    constexpr const char* kDbSource = "https://www.uniprot.org";

    // Adds the feature totals and counts the entry once per nonzero side. For example, applied 3
    // and rejected 0 adds 3 to applied and 1 to applied_entries only.
    void addTransfer(TransferCounts& counts, std::uint64_t applied, std::uint64_t rejected)
    {
      counts.applied += applied;
      counts.rejected += rejected;
      if (applied != 0) ++counts.applied_entries;
      if (rejected != 0) ++counts.rejected_entries;
    }

    // The modification name sources, read when modifications are written.
    struct NameSources
    {
      PtmListMap ptm_list;
      OboNameMap psimod_names;
      OboNameMap unimod_names;
      // Shared by every write call, so the fallbacks it counts span all entries and are reported
      // by logTransferSummary.
      OboFallbackTracker tracker;
    };

    // What the streaming conversion counted.
    struct ConversionCounts
    {
      bool spool_failed = false;       // no entry is converted after a spool failure
      bool spool_write_failed = false; // the failure was a write, not the creation
      std::uint64_t without_accession = 0;
      std::uint64_t without_sequence = 0;
      // Isoform entries actually written. logInputSummary uses this to separate canonical entries
      // from the spool totals.
      std::uint64_t isoform_entries = 0;
      TransferCounts isoform_features;
      TransferCounts canonical_transfers;
      UnreconstructableIsoforms unreconstructable;
    };

    NameSources loadNameSources(const ExtendedFastaBuilderSettings& settings)
    {
      NameSources sources;
      // With modifications off every source stays empty and no file is read. When they are on, the
      // ptmlist is always read, but each OBO file only when its path is given.
      if (!settings.modifications) return sources;
      getThreadLocalLogInfo() << "ExtendedFastaBuilder: loading ptmlist from " << settings.ptmlist << std::endl;
      sources.ptm_list = readPtmList(settings.ptmlist);
      if (!settings.psimod_obo.empty())
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: loading PSI-MOD OBO from " << settings.psimod_obo << std::endl;
        sources.psimod_names = readOboNames(settings.psimod_obo);
      }
      if (!settings.unimod_obo.empty())
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: loading Unimod OBO from " << settings.unimod_obo << std::endl;
        sources.unimod_names = readOboNames(settings.unimod_obo);
      }
      return sources;
    }

    // False (with a warning, counted) for an entry without accession or without a sequence of residue letters.
    bool isWritableEntry(const UniProtEntry& entry, ConversionCounts& counts)
    {
      if (entry.accession.empty())
      {
        // Counted without a warning of its own; the total is logged once in logInputSummary.
        ++counts.without_accession;
        return false;
      }
      if (entry.sequence.empty())
      {
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: skipping entry " << entry.accession << " with no sequence."
                                << std::endl;
        ++counts.without_sequence;
        return false;
      }
      // Bad residues are counted with missing sequences. The reported position is 1-based, so
      // index 4 prints as position 5.
      if (const std::size_t bad = firstNonResidue(entry.sequence); bad != std::string::npos)
      {
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: skipping entry " << singleLine(entry.accession)
                                << ": its sequence holds a character that is not a residue letter (byte "
                                << static_cast<int>(static_cast<unsigned char>(entry.sequence[bad])) << " at position "
                                << bad + 1 << ")." << std::endl;
        ++counts.without_sequence;
        return false;
      }
      return true;
    }

    // Writes the canonical entry and its isoforms to the spool of its prefix.
    void spoolEntry(const ConvertedEntry& converted, SpoolFile& spool, const ExtendedFastaBuilderSettings& settings,
                    NameSources& names, ConversionCounts& counts)
    {
      // Transfer counts are added before writing, including those of isoforms skipped further
      // down.
      addTransfer(counts.isoform_features, converted.isoform_features_written, converted.isoform_features_not_applied);
      addTransfer(counts.canonical_transfers, converted.canonical_annotations_mapped,
                  converted.canonical_annotations_not_mapped);
      std::ostream& os = *spool.stream;
      writeCanonicalEntry(os, converted, converted.annotations, converted.prefix, names.psimod_names,
                          names.unimod_names, names.tracker, settings.processing, settings.modifications,
                          settings.variations);
      // entry_count covers canonical and isoform entries alike and becomes the header block's
      // number of entries.
      ++spool.entry_count;
      // The flag only ever turns on, so one entry carrying identifiers marks its whole prefix.
      if (hasAnnotationIdentifiers(converted.annotations)) spool.has_annotation_identifiers = true;
      for (const IsoformEntry& isoform : converted.isoforms)
      {
        // An isoform with a non-residue letter is skipped on its own and not counted. Its
        // canonical entry has already been written.
        if (firstNonResidue(isoform.sequence) != std::string::npos)
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: skipping isoform " << singleLine(isoform.id)
                                  << ": its sequence holds a character that is not a residue letter." << std::endl;
          continue;
        }
        writeIsoformEntry(os, converted, isoform, converted.prefix, names.psimod_names, names.unimod_names,
                          names.tracker, settings.processing, settings.modifications, settings.variations);
        ++spool.entry_count;
        ++counts.isoform_entries;
        if (hasAnnotationIdentifiers(isoform.annotations)) spool.has_annotation_identifiers = true;
      }
    }

    // The lines about what was read; returns the number of canonical entries written.
    std::uint64_t logInputSummary(const ConversionCounts& counts, PeffSpoolSet& spools)
    {
      if (counts.without_accession != 0)
      {
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: skipped " << counts.without_accession
                                << " entries with no accession." << std::endl;
      }
      std::uint64_t spooled = 0;
      for (const auto& [prefix, spool] : spools.spools()) spooled += static_cast<std::uint64_t>(spool.entry_count);
      // Spool totals include isoforms, so they are subtracted: 10 spooled entries with 4 isoforms
      // give 6 canonical. The caller refuses to write when this is zero.
      const std::uint64_t canonical = spooled - counts.isoform_entries;
      // The parsed total adds the entries skipped by isWritableEntry back in. Isoforms dropped in
      // spoolEntry are not part of any count.
      getThreadLocalLogInfo() << "ExtendedFastaBuilder: parsed "
                              << (counts.without_sequence + counts.without_accession + canonical) << " UniProtKB entries ("
                              << canonical << " writable)." << std::endl;
      if (counts.isoform_entries != 0)
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: wrote " << counts.isoform_entries
                                << " isoform entries reconstructed from alternative products." << std::endl;
      }
      if (!counts.unreconstructable.empty())
      {
        std::uint64_t total = 0;
        std::string list;
        // Types come in map key order, each written as its count followed by the quoted type.
        for (const auto& [type, count] : counts.unreconstructable)
        {
          total += count;
          if (!list.empty()) list += ", ";
          list += std::to_string(count) + " '" + type + "'";
        }
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: " << total
                                << " isoform(s) without a reconstructable sequence were not emitted (" << list << ")."
                                << std::endl;
      }
      return canonical;
    }

    std::vector<PeffHeaderBlock> headerBlocks(PeffSpoolSet& spools, const ExtendedFastaBuilderSettings& settings,
                                              const std::string& db_version)
    {
      std::vector<PeffHeaderBlock> blocks;
      // One block per prefix in first-use order, the same order in which assemblePeffFile appends
      // the spools.
      for (const std::string& prefix : spools.prefixOrder())
      {
        const SpoolFile& spool = spools.spools().at(prefix);
        PeffHeaderBlock block;
        block.db_name = "UniProtKB";
        block.prefix = prefix;
        block.db_source = kDbSource;
        block.db_version = db_version;
        block.number_of_entries = spool.entry_count;
        // Identifiers are declared when the option asks for them or when any written entry of this
        // prefix carried one.
        block.has_annotation_identifiers = settings.annotation_identifiers || spool.has_annotation_identifiers;
        blocks.push_back(std::move(block));
      }
      return blocks;
    }

    // The lines about modification names and annotations moved between canonical entries and isoforms.
    void logTransferSummary(const OboFallbackTracker& tracker, const ConversionCounts& counts)
    {
      if (tracker.fallback_count != 0)
      {
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << tracker.fallback_count << " modification name(s) across "
                                << tracker.fallback_accessions.size()
                                << " distinct accession(s) fell back to UniProt ptmlist IDs (no OBO 'name:' entry found). "
                                   "Provide an updated -psimod_obo / -unimod_obo for strict PEFF conformance."
                                << std::endl;
      }
      const TransferCounts& isoform_features = counts.isoform_features;
      const TransferCounts& canonical_transfers = counts.canonical_transfers;
      if (isoform_features.applied != 0)
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: " << isoform_features.applied
                                << " feature(s) annotated on isoforms (location/@sequence) were written to their isoform "
                                   "entries ("
                                << isoform_features.applied_entries << " entries affected)." << std::endl;
      }
      if (isoform_features.rejected != 0)
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: " << isoform_features.rejected
                                << " feature(s) annotated on isoforms that are not written (location/@sequence) were not "
                                   "applied ("
                                << isoform_features.rejected_entries << " entries affected)." << std::endl;
      }
      if (canonical_transfers.applied != 0)
      {
        getThreadLocalLogInfo() << "ExtendedFastaBuilder: " << canonical_transfers.applied
                                << " canonical annotation(s) were mapped onto isoform entries ("
                                << canonical_transfers.applied_entries << " entries affected)." << std::endl;
      }
      if (canonical_transfers.rejected != 0)
      {
        getThreadLocalLogInfo()
          << "ExtendedFastaBuilder: " << canonical_transfers.rejected
          << " canonical annotation(s) lie in or cross a splice variant of an isoform (or one changes "
             "a cleavage site or chain terminus they depend on), have an unknown position, or "
             "contradict an annotation UniProt makes on the isoform, and were not mapped onto it ("
          << canonical_transfers.rejected_entries << " entries affected)." << std::endl;
      }
    }
  } // namespace

  std::string resolveDbVersion(const std::string& option, const std::string& input)
  {
    // An explicit option wins over a date in the file name. With neither, "unknown" is written.
    if (!option.empty()) return option;
    const std::string from_name = dbVersionFromFileName(input);
    if (!from_name.empty())
    {
      getThreadLocalLogInfo() << "ExtendedFastaBuilder: no -dbversion given; using the date in the input file name: "
                                 "'# DbVersion="
                              << from_name << "'." << std::endl;
      return from_name;
    }
    getThreadLocalLogInfo() << "ExtendedFastaBuilder: no -dbversion given and no date (YYYY_MM_DD) in the input file "
                               "name; writing '# DbVersion=unknown'."
                            << std::endl;
    return "unknown";
  }

  int runExtendedFastaBuilder(const ExtendedFastaBuilderSettings& settings,
                              const std::function<void(const std::string&)>& write_error)
  {
    const std::string db_version = resolveDbVersion(settings.db_version, settings.input);
    // Loaded before reading starts, since the callback passes them to every conversion and write.
    NameSources names = loadNameSources(settings);
    const ConversionOptions options{settings.annotation_identifiers, settings.processing, settings.modifications,
                                    settings.variations, settings.isoforms, settings.canonical_features_on_isoforms};
    // Spools are created in the output file's folder.
    PeffSpoolSet spools(parentDirectory(settings.output));
    ConversionCounts counts;

    UniProtXMLFile reader;
    reader.load(settings.input, [&](UniProtEntry&& entry) {
      // After a spool failure the reader keeps parsing, but each remaining entry is dropped here.
      // Validity is checked before the entry is moved into convertEntry.
      if (counts.spool_failed || !isWritableEntry(entry, counts)) return;
      ConvertedEntry converted =
        convertEntry(std::move(entry), names.ptm_list, settings.prefix, options, counts.unreconstructable);
      // Spools are keyed by the converted entry's prefix, so one input file can yield several
      // spools.
      SpoolFile* spool = spools.spoolFor(converted.prefix);
      if (spool == nullptr)
      {
        counts.spool_failed = true;
        return;
      }
      spoolEntry(converted, *spool, settings, names, counts);
      // The stream state is checked after every entry, so a failed write stops conversion at the
      // entry that hit it.
      if (!*spool->stream)
      {
        // A full disk or a failed write: stop converting, the run ends with "not writable".
        spools.setFailedPath(spool->path);
        counts.spool_failed = true;
        counts.spool_write_failed = true;
      }
    });

    if (counts.spool_failed)
    {
      // removeAll leaves failedPath() intact, so the message can still name the deleted spool.
      spools.removeAll();
      write_error("ExtendedFastaBuilder: cannot " + std::string(counts.spool_write_failed ? "write" : "open") +
                  " spool file '" + spools.failedPath() + "'. Ensure the output directory " +
                  (counts.spool_write_failed ? "has enough free space." : "exists and is writable."));
      return kOutputNotWritable;
    }
    // The summary is logged first, and zero canonical entries end the run without creating any
    // output file.
    if (logInputSummary(counts, spools) == 0)
    {
      spools.removeAll();
      write_error("ExtendedFastaBuilder: no writable entries; refusing to write an empty PEFF file.");
      return kToolCheckFailed;
    }
    // Closing flushes buffered data, so a full disk may only show up here rather than during
    // spooling.
    if (!spools.closeAll())
    {
      spools.removeAll();
      write_error("ExtendedFastaBuilder: cannot write spool file '" + spools.failedPath() +
                  "'. Ensure the output directory has enough free space.");
      return kOutputNotWritable;
    }

    std::string failed_path, cause;
    const PeffAssemblyResult assembled =
      assemblePeffFile(settings.output, headerBlocks(spools, settings, db_version), spools, failed_path, &cause);
    // The spools are deleted whatever assembly returned, before the result is reported.
    spools.removeAll();
    switch (assembled)
    {
      case PeffAssemblyResult::Written: break;
      case PeffAssemblyResult::OutputNotOpened:
        write_error("ExtendedFastaBuilder: cannot open output file '" + settings.output + "' (" + cause + ").");
        return kOutputNotWritable;
      case PeffAssemblyResult::SpoolNotReadable:
        write_error("ExtendedFastaBuilder: cannot re-read spool file '" + failed_path + "' (" + cause + ").");
        return kOutputNotWritable;
      case PeffAssemblyResult::OutputWriteFailed:
        write_error("ExtendedFastaBuilder: cannot write output file '" + settings.output + "' (" + cause + ").");
        return kOutputNotWritable;
    }
    // Name-fallback and transfer lines are logged only after the file was written.
    logTransferSummary(names.tracker, counts);
    return kSuccess;
  }
} // namespace Zelvor
