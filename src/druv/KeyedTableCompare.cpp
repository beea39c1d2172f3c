// KeyedTableCompare: compares two Parquet tables by primary key with numeric tolerance, checks a
// table against a built-in QPX view, or dumps a table as key-sorted TSV.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/APPLICATIONS/RunTool.h>

#include <zelvor/analysis/tablecompare/ParquetTableComparator.h>

#include <zelvor/base/Exception.h>

#include <cmath>
#include <iostream>

using namespace Zelvor;

// A command-line tool with three modes, chosen in main_ in this order: write in1 as key-sorted TSV
// when out_tsv is set, check in1 against a built-in view when schema is set, or else compare in1
// with in2. The options are gathered into KeyedTableCompareSettings and passed to
// ParquetTableComparator. Its result carries the difference lists, row counts, observed maxima and
// effective primary key, and these are printed according to the verbose level. A comparison or
// check exits with SUCCESS only when the result is equal and the optional row-count check passes;
// otherwise it exits with INCOMPATIBLE_INPUT.
class DRUVKeyedTableCompare : public DRUVBase
{
public:
  DRUVKeyedTableCompare()
    : DRUVBase("KeyedTableCompare", "Compares two Parquet tables by primary key, tolerating numeric differences.", {}, true)
  {
  }

protected:
  void registerToolOptions_() override
  {
    addEmptyLine_();
    registerInputFile_("in1", "<file>", "", "first input file");
    setValidFormats_("in1", {"parquet"}, true);
    // Registered as optional because whether it is needed depends on schema and out_tsv, and main_
    // checks that before reading any file.
    registerInputFile_("in2", "<file>", "", "second input file (omit when 'schema' is given)", false);
    setValidFormats_("in2", {"parquet"}, true);
    addEmptyLine_();
    registerStringList_("pk", "<string list>", {},
                        "primary-key columns used to match rows. If empty, derived from the QPX 'file_type' metadata of the first file.",
                        false);
    registerStringOption_("schema", "<view>", "",
                          "instead of comparing two files, check 'in1' against the built-in QPX schema of this view", false);
    setValidStrings_("schema", std::vector<std::string>{"psm", "feature", "pg"});
    registerOutputFile_("out_tsv", "<file>", "",
                        "instead of comparing, write 'in1' out as TSV sorted by primary key. A Parquet reference can only be "
                        "regenerated wholesale, which hides unrelated drift; a text dump can be reviewed in a diff and patched line "
                        "by line, and compared with TolerantDiff like every other reference.",
                        false);
    setValidFormats_("out_tsv", {"tsv"}, true);
    addEmptyLine_();
    registerDoubleOption_("ratio", "<double>", 1.0,
                          "acceptable relative error. Only one of 'ratio' or 'absdiff' has to be satisfied.  Use \"absdiff\" to deal "
                          "with cases like \"zero vs. epsilon\".",
                          false);
    setMinFloat_("ratio", 1.0);
    registerDoubleOption_("absdiff", "<double>", 0.0,
                          "acceptable absolute difference. Only one of 'ratio' or 'absdiff' has to be satisfied. ", false);
    setMinFloat_("absdiff", 0.0);
    addEmptyLine_();
    // The lower bound of -1 lets the default switch the check off; main_ skips the check for any
    // negative value.
    registerIntOption_("min_rows", "<int>", -1,
                       "require every input to hold at least this many rows ('-1' does not check). A schema check alone is "
                       "satisfied by an empty table, so this is what distinguishes 'the tool wrote a correct table' from 'the tool "
                       "wrote a correctly shaped nothing'. '0' is accepted and always passes: use it to record that a table is "
                       "expected to be empty.",
                       false);
    setMinInt_("min_rows", -1);
    addEmptyLine_();
    registerStringList_("ignore", "<string list>", {}, "columns excluded from value comparison. They are still schema-checked.", false,
                        true);
    registerFlag_("schema_only", "compare schemas only; do not compare values", true);
    registerFlag_("with_ids",
                  "also compare the QPX identity columns (feature_id/psm_id/pg_id and the cross-references between them). Off by "
                  "default: those values are derived, and QPX defines identity as meaningful within a file only, so "
                  "comparing them across two files is a join the format does not support. 'schema' mode checks instead that they are "
                  "present, non-null and unique.",
                  true);
    registerFlag_("unordered_lists", "compare list-valued cells as multisets rather than sequences", true);
    // The comparator receives this as max_reported; the summary reports what was cut off as
    // not_listed.
    registerIntOption_("max_reported", "<int>", 25, "stop listing differences of one kind after this many (0 = unlimited)", false, true);
    setMinInt_("max_reported", 0);
    registerIntOption_("verbose", "<int>", 2,
                       "set verbose level:\n0 = very quiet mode (absolutely no output)\n1 = quiet mode (no output unless differences "
                       "detected)\n2 = default (include summary at end)\n",
                       false);
    setMinInt_("verbose", 0);
    setMaxInt_("verbose", 2);
  }

  ExitCodes main_(int, const char**) override
  {
    const std::string in1 = getStringOption_("in1");
    const std::string in2 = getStringOption_("in2");
    const std::string view = getStringOption_("schema");
    const std::string out_tsv = getStringOption_("out_tsv");
    const int verbose = getIntOption_("verbose");

    // Without in2 and without either alternative mode there is nothing to do, so the tool fails
    // with BAD_PARAMETERS before touching a file.
    if (view.empty() && in2.empty() && out_tsv.empty())
    {
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                        "Error: 'in2' is required unless 'schema' or 'out_tsv' is given.");
    }

    KeyedTableCompareSettings settings;
    settings.ratio = getDoubleOption_("ratio");
    settings.absdiff = getDoubleOption_("absdiff");
    settings.schema_only = getFlag_("schema_only");
    settings.unordered_lists = getFlag_("unordered_lists");
    settings.with_ids = getFlag_("with_ids");
    settings.max_reported = static_cast<std::int64_t>(getIntOption_("max_reported"));
    // Empty entries are dropped, so a stray empty string never becomes a key column; an all-empty
    // list leaves primary_key empty.
    for (const auto& column : getStringList_("pk"))
    {
      if (!column.empty()) settings.primary_key.push_back(column);
    }
    for (const auto& column : getStringList_("ignore"))
    {
      if (!column.empty()) settings.ignore_columns.push_back(column);
    }

    // The minimum bounds set above cannot reject NaN, because every comparison with NaN is false,
    // so NaN is refused here explicitly.
    for (const char* name : {"ratio", "absdiff"})
    {
      if (std::isnan(getDoubleOption_(name)))
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          std::string("'") + name + "' must be a number, not 'nan'");
      }
    }

    // The dump mode wins over schema and in2, and it skips tolerance and row-count checks.
    if (!out_tsv.empty())
    {
      ParquetTableComparator::dumpToTsv(in1, out_tsv, settings);
      if (verbose >= 2) std::cout << "Wrote " << out_tsv << std::endl;
      return SUCCESS;
    }

    // When schema is set, validate is used and any in2 is ignored.
    const bool validating = !view.empty();
    const KeyedTableCompareResult result =
      validating ? ParquetTableComparator::validate(in1, view, settings) : ParquetTableComparator::compare(in1, in2, settings);

    bool too_few_rows = false;
    const int min_rows = getIntOption_("min_rows");
    // The cast to unsigned happens only after this check, so a negative min_rows is never
    // converted; for example, min_rows 10 and rows_first 3 set too_few_rows and print the
    // shortfall at verbose 1 or above.
    if (min_rows >= 0)
    {
      const auto check = [&](const std::string& path, std::uint64_t rows) {
        if (rows >= static_cast<std::uint64_t>(min_rows)) return;
        too_few_rows = true;
        if (verbose >= 1)
        {
          std::cout << "Row count: '" << path << "' holds " << rows << " row(s), at least " << min_rows << " required" << std::endl;
        }
      };
      check(in1, result.rows_first);
      // A schema check has only one table, so rows_second is not checked.
      if (!validating) check(in2, result.rows_second);
    }

    // At verbose 1 this block runs only when the tables differ; at verbose 2 it always runs; at
    // verbose 0 nothing is printed here or in the row-count message.
    if (!result.equal || verbose >= 2)
    {
      if (verbose >= 1)
      {
        const auto list = [](const char* title, const std::vector<std::string>& lines) {
          // Categories without entries print no heading at all.
          if (lines.empty()) return;
          std::cout << title << " (" << lines.size() << "):" << std::endl;
          for (const auto& line : lines) std::cout << "  " << line << std::endl;
        };
        list("Schema differences", result.schema_differences);
        list("Key differences", result.key_differences);
        list("Value differences", result.value_differences);
      }
      if (verbose >= 2)
      {
        std::cout << "Summary:" << std::endl;
        if (validating)
        {
          std::cout << "  view: " << view << ", rows: " << result.rows_first << std::endl;
        }
        else
        {
          std::cout << "  rows: " << result.rows_first << " vs. " << result.rows_second << ", compared: " << result.rows_compared
                    << std::endl;
          std::cout << "  max ratio observed:   " << result.max_ratio << std::endl;
          std::cout << "  max absdiff observed: " << result.max_absdiff << std::endl;
        }
        if (!result.primary_key.empty())
        {
          std::cout << "  primary key: ";
          for (std::size_t i = 0; i < result.primary_key.size(); ++i) std::cout << (i > 0 ? ", " : "") << result.primary_key[i];
          std::cout << std::endl;
        }
        if (result.not_listed > 0)
        {
          std::cout << "  " << result.not_listed << " further difference(s) not shown (see 'max_reported')" << std::endl;
        }
        // A row-count shortfall turns the verdict into "differ" even when every value matched.
        std::cout << ((!result.equal || too_few_rows) ? "  RESULT: differ" : "  RESULT: equal") << std::endl;
      }
    }
    // The exit code uses the same rule as the printed verdict.
    return (!result.equal || too_few_rows) ? INCOMPATIBLE_INPUT : SUCCESS;
  }
};

int main(int argc, char** argv) { return Zelvor::runTool<DRUVKeyedTableCompare>(argc, argv); }
