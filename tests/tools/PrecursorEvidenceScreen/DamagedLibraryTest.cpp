// Damaged libraries given to the three programs that read them: each ends with exit 3 and one
// error line naming the file and the place, and leaves nothing under its output names.
#include "TestSupport.h"

#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace ZelvorTest;

namespace
{
  // Shared inputs for every case: the constructor runs DiaRunSimulator to make an mzML run and a
  // TSV library, then runs PrecursorEvidenceScreen on them with the library.pqp path as its
  // output. Failures are reported with EXPECT rather than ASSERT, so the constructor always
  // returns.
  struct Inputs
  {
    // Holds every generated file. Because the only Inputs object is a function-local static, the
    // folder lives until the test process ends.
    ScratchDir dir;
    fs::path run, tsv, pqp;
    Inputs()
    {
      run = dir / "run.mzML";
      tsv = dir / "library.tsv";
      pqp = dir / "library.pqp";
      // The fixed seed and 300 transitions make the same run and library on every execution, so
      // the data rows edited below by line number exist.
      const auto r = ZelvorTest::run({testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(), "-out_tsv",
                                      tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed", "5",
                                      "-windows", "8", "-gradient", "600", "-transitions", "300"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      const auto p = ZelvorTest::run({toolBinary("PrecursorEvidenceScreen").string(), "-in", run.string(), "-tr",
                                      tsv.string(), "-out", pqp.string(), "-no_progress"});
      EXPECT_EQ(p.exit_code, 0) << p.err;
    }
  };

  // Built on the first call and shared by all cases, so the simulator and the screen run only once
  // per test process.
  const Inputs& inputs()
  {
    static Inputs data;
    return data;
  }

  // Splits one TSV line on tabs. For example, "a\t\tb" gives three fields, but a trailing empty
  // field after a final tab is not returned by getline.
  std::vector<std::string> fieldsOf(const std::string& line)
  {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    return fields;
  }

  // The library TSV with `column` of the data lines for which `chosen(line)` holds set to `value`
  // (line 2 is the first row).
  std::string tsvWith(const std::string& column, const std::string& value, const std::function<bool(int)>& chosen)
  {
    std::ifstream in(inputs().tsv);
    std::string header;
    std::getline(in, header);
    const auto names = fieldsOf(header);
    // If the column is absent, index equals names.size(), and fields.at then throws
    // std::out_of_range for the chosen rows.
    const auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    std::string text = header + "\n";
    int line = 1;
    for (std::string row; std::getline(in, row);)
    {
      auto fields = fieldsOf(row);
      if (chosen(++line)) fields.at(index) = value;
      for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "\t" : "") + fields[i];
      text += "\n";
    }
    return text;
  }

  std::string tsvWithField(int line, const std::string& column, const std::string& value)
  {
    return tsvWith(column, value, [line](int l) { return l == line; });
  }

  // Only regular files are collected, so empty folders a program creates do not count as output.
  std::vector<std::string> filesUnder(const fs::path& dir)
  {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }

  // Command lines of the three programs for a library and an empty output folder.
  std::vector<std::pair<std::string, std::vector<std::string>>> programs(const fs::path& library, const fs::path& out)
  {
    // All three programs read the same simulated run, so the library is the only thing that
    // differs between cases. SweepPipeline's intermediate folder sits beside the output folder,
    // outside what filesUnder inspects.
    const std::string run = inputs().run.string();
    return {
      {"PrecursorEvidenceScreen", {"-in", run, "-tr", library.string(), "-out", (out / "screened.tsv").string()}},
      {"TargetedMapSlicer", {"-in", run, "-tr", library.string(), "-out", (out / "slices.xipm").string()}},
      {"SweepPipeline",
       {"-in", run, "-tr", library.string(), "-out_dir", out.string(), "-workflow:intermediate_dir",
        (out.parent_path() / "intermediates").string()}},
    };
  }
} // namespace

TEST(DamagedLibrary, EveryLibraryReaderRefusesWithExitThreeAndLeavesNoOutput)
{
  struct Case
  {
    std::string name;
    std::string extension;
    std::function<void(const fs::path&)> write;
    // Holds the message text expected right after the library path.
    std::string expected; // after the file name
  };
  // Makes a writer that stores the captured text as is. The "not SQLite" case uses it to put TSV
  // text under a .pqp name.
  const auto tsv = [](std::string text) { return [text](const fs::path& p) { writeFile(p, text); }; };
  // Copies the valid PQP and applies one SQL statement, so each damaged database differs from a
  // readable one by a single change.
  const auto pqp = [](const char* sql) {
    return [sql](const fs::path& p) {
      fs::copy_file(inputs().pqp, p, fs::copy_options::overwrite_existing);
      Zelvor::SqliteDatabase(p.string(), Zelvor::SqliteDatabase::Mode::READ_WRITE).execute(sql);
    };
  };
  // The "cut mid-row" case keeps half the bytes. It expects only " (line " because which row is
  // cut depends on the generated data.
  const std::string full = readFile(inputs().tsv);
  const std::vector<Case> cases = {
    {"cut mid-row", ".tsv", tsv(full.substr(0, full.size() / 2)), " (line "},
    {"RT text", ".tsv", tsv(tsvWithField(3, "NormalizedRetentionTime", "abc")),
     " (line 3, column NormalizedRetentionTime): not a number: 'abc'"},
    {"precursor m/z NaN", ".tsv", tsv(tsvWithField(4, "PrecursorMz", "NaN")),
     " (line 4, column PrecursorMz): not a finite number: 'NaN'"},
    {"product m/z NaN", ".tsv", tsv(tsvWithField(4, "ProductMz", "NaN")),
     " (line 4, column ProductMz): not a finite number: 'NaN'"},
    {"product m/z 1e308", ".tsv", tsv(tsvWithField(4, "ProductMz", "1e308")),
     " (line 4, column ProductMz): must be at most 1e+06"},
    {"every RT NaN", ".tsv", tsv(tsvWith("NormalizedRetentionTime", "NaN", [](int) { return true; })), " (line 2, column NormalizedRetentionTime): not a finite number"},
    {"not SQLite", ".pqp", tsv(full), ": damaged or not an SQLite database (file is not a database)"},
    {"renamed column", ".pqp", pqp("ALTER TABLE TRANSITION RENAME COLUMN PRODUCT_MZ TO PRODUCT"),
     ": not a PQP library: table TRANSITION has no column PRODUCT_MZ"},
    {"negative product m/z", ".pqp", pqp("UPDATE TRANSITION SET PRODUCT_MZ = -500 WHERE ID = 3"),
     " (table TRANSITION, ID 3, column PRODUCT_MZ): must be above 0"},
  };
  for (const auto& c : cases)
  {
    ScratchDir work;
    const fs::path library = work / ("library" + c.extension);
    c.write(library);
    for (const auto& [program, args] : programs(library, work / "out"))
    {
      SCOPED_TRACE(c.name + " / " + program);
      // The output folder is created fresh before each program and removed after it, so files left
      // by one program are never blamed on the next.
      fs::create_directories(work / "out");
      std::vector<std::string> command{toolBinary(program).string()};
      command.insert(command.end(), args.begin(), args.end());
      command.push_back("-no_progress");
      const auto result = run(command);
      EXPECT_EQ(result.exit_code, 3) << result.err;
      // The path must be followed directly by the case's expected text, which pins both the file
      // and the place named.
      EXPECT_NE(result.err.find("Error: Unable to read file (" + library.string() + c.expected), std::string::npos)
        << result.err;
      EXPECT_EQ(filesUnder(work / "out"), std::vector<std::string>{});
      fs::remove_all(work / "out");
    }
  }
}
