// MapTableConverter: feature and consensus maps between featureXML/consensusXML and Parquet map directories.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/APPLICATIONS/RunTool.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/mapparquet/ConsensusMapArrowIO.h>
#include <zelvor/format/mapparquet/FeatureMapArrowIO.h>
#include <zelvor/format/parquet/ParquetWriteConfig.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <filesystem>

using namespace Zelvor;

namespace
{
  // Case-sensitive comparison: "x.FEATUREXML" does not match; the size test comes first, so a
  // suffix longer than the text returns false instead of computing a negative offset.
  bool endsWith(const std::string& text, const std::string& suffix)
  {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  // The part of a file name from its last '.' on; none for "." and "..", or when the only '.' leads.
  std::string extensionOf(const std::string& name)
  {
    // ".." needs this explicit case because its last dot sits at index 1 and would otherwise yield
    // ".".
    if (name == "." || name == "..") return "";
    const auto dot = name.rfind('.');
    // A leading-dot name such as ".parquet" has no extension, while "a.b.parquet" yields
    // ".parquet".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
  }

  // Whether a direct entry of the directory (file or folder) has the extension ".parquet".
  bool holdsParquet(const std::string& directory)
  {
    // Only direct entries are checked, not subdirectories; the scan returns at the first match.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
    {
      // Folders count too, so a directory entry named "features.parquet" marks the directory as a
      // Parquet map.
      if (extensionOf(entry.path().filename().string()) == ".parquet") return true;
    }
    return false;
  }

  // Every feature of a consensus element belongs to a map of the map list; a handle of any other
  // map would be written out as if it were data of a run.
  void refuseUndeclaredMaps(const ConsensusMap& map, const std::string& file)
  {
    // Column headers are keyed by map index, so count() tells whether a handle's map is declared.
    const auto& maps = map.getColumnHeaders();
    for (const auto& element : map)
    {
      for (const auto& handle : element.getFeatures())
      {
        // The first undeclared handle aborts the whole conversion with a ParseError naming the
        // element and the map index.
        if (maps.count(handle.getMapIndex()) > 0) continue;
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                    "consensus element " + std::to_string(element.getUniqueId()) +
                                      " holds a feature of map " + std::to_string(handle.getMapIndex()) +
                                      ", which the map list does not declare");
      }
    }
  }
} // namespace

// Decides the conversion direction from the input: a directory holding Parquet entries is imported
// to XML, a .featureXML or .consensusXML file is exported to a Parquet directory, and anything
// else fails with BAD_PARAMETERS.
class DRUVMapTableConverter : public DRUVBase
{
public:
  DRUVMapTableConverter()
    : DRUVBase("MapTableConverter", "Converts between XML and Parquet formats for feature and consensus maps.", {}, true)
  {
  }

protected:
  void registerToolOptions_() override
  {
    registerInputFile_("in", "<path>", "", "Input file (featureXML, consensusXML) or Parquet directory");
    // Registered as file-or-folder because the direction decides whether out is an XML file or a
    // Parquet directory.
    registerOutputFileOrFolder_("out", "<path>", "",
                                "Output directory (for Parquet export; an existing one must hold map tables only, which "
                                "are replaced) or file (for XML import)");
  }

  void importParquetDirectory_(const std::string& in, const std::string& out)
  {
    // On import, the output suffix alone decides whether the directory is read as a feature map or
    // a consensus map.
    if (endsWith(out, ".featureXML"))
    {
      getThreadLocalLogInfo() << "Importing FeatureMap from Parquet directory: " << in << std::endl;
      FeatureMap map;
      FeatureMapArrowIO::load(in, map);
      getThreadLocalLogInfo() << "Writing featureXML..." << std::endl;
      FeatureXMLFile().store(out, map);
      getThreadLocalLogInfo() << "Import completed successfully." << std::endl;
      return;
    }
    if (endsWith(out, ".consensusXML"))
    {
      getThreadLocalLogInfo() << "Importing ConsensusMap from Parquet directory: " << in << std::endl;
      ConsensusMap map;
      ConsensusMapArrowIO::load(in, map);
      // Checked after loading and before storing, so no consensusXML is written for a map with
      // undeclared map indices.
      refuseUndeclaredMaps(map, in);
      getThreadLocalLogInfo() << "Writing consensusXML..." << std::endl;
      ConsensusXMLFile().store(out, map);
      getThreadLocalLogInfo() << "Import completed successfully." << std::endl;
      return;
    }
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Output file must have .featureXML or .consensusXML extension when importing from a Parquet "
                      "directory.");
  }

  ExitCodes main_(int, const char**) override
  {
    const std::string in = getStringOption_("in");
    const std::string out = getStringOption_("out");

    // The directory test comes first; a directory without Parquet entries falls through to the
    // suffix tests and usually ends in the error below.
    if (File::isDirectory(in) && holdsParquet(in))
    {
      importParquetDirectory_(in, out);
      return SUCCESS;
    }

    if (endsWith(in, ".featureXML"))
    {
      getThreadLocalLogInfo() << "Loading featureXML..." << std::endl;
      FeatureMap map;
      FeatureXMLFile().load(in, map);
      getThreadLocalLogInfo() << "Exporting to Parquet directory: " << out << std::endl;
      // Stored with a default-constructed write configuration; the tool exposes no write options.
      FeatureMapArrowIO::store(out, map, ParquetWriteConfig());
      getThreadLocalLogInfo() << "Export completed successfully." << std::endl;
      return SUCCESS;
    }
    if (endsWith(in, ".consensusXML"))
    {
      getThreadLocalLogInfo() << "Loading consensusXML..." << std::endl;
      ConsensusMap map;
      ConsensusXMLFile().load(in, map);
      // The same check as on import runs before export, so the Parquet tables never hold handles
      // of undeclared maps.
      refuseUndeclaredMaps(map, in);
      getThreadLocalLogInfo() << "Exporting to Parquet directory: " << out << std::endl;
      ConsensusMapArrowIO::store(out, map, ParquetWriteConfig());
      getThreadLocalLogInfo() << "Export completed successfully." << std::endl;
      return SUCCESS;
    }
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Cannot determine conversion direction. Input must be a .featureXML, .consensusXML file, or a "
                      "Parquet directory.");
  }
};

int main(int argc, char** argv) { return Zelvor::runTool<DRUVMapTableConverter>(argc, argv); }
