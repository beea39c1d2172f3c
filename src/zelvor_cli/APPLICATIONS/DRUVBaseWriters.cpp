// The write commands: default INI, and CTD, CWL and JSON tool descriptions.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>
#include <zelvor_cli/APPLICATIONS/ToolHandler.h>

#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/format/param/ParamCTDFile.h>
#include <zelvor/format/param/ParamCWLFile.h>
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ParamXMLFile.h>
#include <zelvor/format/param/ToolInfo.h>

#include <filesystem>

namespace Zelvor
{
  // Writes one file per type that ToolHandler lists for the tool, named
  // <dir>/<tool><type><extension>. The directory is the option's value, or the current working
  // directory when that is empty.
  template <typename Writer>
  void DRUVBase::writeDescriptionFiles_(const Writer& writer, const std::string& option, const std::string& extension)
  {
    std::string directory = param_cmdline_.getValue(option).toString(true);
    if (directory.empty())
    {
      directory = std::filesystem::current_path().string();
    }
    std::vector<std::string> types = ToolHandler::getTypes(tool_name_);
    if (types.empty())
    {
      // An empty type stands for "no type": the file name gets no suffix and "type" is never set.
      types.emplace_back();
    }
    for (const auto& type : types)
    {
      const std::string file = directory + "/" + tool_name_ + type + extension;
      outputFileWritable_(file, option);
      if (!type.empty())
      {
        // The type is put into param_cmdline_ before the defaults are built, and written into the
        // tree under ini_location_ afterwards. It stays set in param_cmdline_ after the loop.
        param_cmdline_.setValue("type", ParamValue(type), "", {});
      }
      Param tree = getDefaultParameters_();
      if (!type.empty())
      {
        tree.setValue(ini_location_ + "type", ParamValue(type), "", {});
      }
      ToolInfo info;
      info.version = version_;
      info.name = tool_name_;
      info.docurl = getDocumentationURL();
      info.category = ToolHandler::getCategory(tool_name_);
      info.description = tool_description_;
      // The Zelvor DOI comes first, then the tool's own DOIs in order.
      info.citations.push_back(cite_zelvor.doi);
      for (const auto& citation : citations_)
      {
        info.citations.push_back(citation.doi);
      }
      writer.store(file, tree, info);
    }
  }

  // Acts on the first write command present, in this order: write_ini, write_ctd, CWL, JSON. It
  // returns the exit code to finish with, or nullopt when no write command was given.
  std::optional<DRUVBase::ExitCodes> DRUVBase::handleWriteCommands_()
  {
    if (param_cmdline_.exists("write_ini"))
    {
      const std::string target = param_cmdline_.getValue("write_ini").toString(true);
      outputFileWritable_(target, "write_ini");
      // The defaults, overlaid with values from -ini when given, are written as an XML INI.
      Param tree = getDefaultParameters_();
      if (param_cmdline_.exists("ini"))
      {
        const std::string ini_file = param_cmdline_.getValue("ini").toString(true);
        Param given;
        if (FileHandler::getTypeByFileName(ini_file) == FileTypes::JSON)
        {
          // A JSON file is loaded over a copy of the defaults, and a failed load ends with
          // BAD_PARAMETERS. Other files load into an empty Param with no failure check here.
          given = getDefaultParameters_();
          if (!ParamJSONFile::load(ini_file, given))
          {
            return BAD_PARAMETERS;
          }
        }
        else
        {
          ParamXMLFile().load(ini_file, given);
        }
        checkIfIniParametersAreApplicable_(given);
        // Values from the given file replace defaults, but only after the applicability check.
        tree.update(given, false);
      }
      ParamXMLFile().store(target, tree);
      return SUCCESS;
    }
    if (param_cmdline_.exists("write_ctd"))
    {
      writeDescriptionFiles_(ParamCTDFile(), "write_ctd", ".ctd");
      return SUCCESS;
    }
    const bool nested_cwl = param_cmdline_.exists("write_nested_cwl");
    const bool flat_cwl = param_cmdline_.exists("write_cwl");
    // A CWL request in a build without CWL support fails before any file is written.
    if ((nested_cwl || flat_cwl) && !ParamCWLFile::isSupported())
    {
      writeLogError_("Error: Writing CWL files is not supported by this build of Zelvor. Rebuild Zelvor with "
                     "-DENABLE_QVX=ON to enable '-write_cwl' and '-write_nested_cwl'.");
      return BAD_PARAMETERS;
    }
    // Nested is checked first, so when both CWL options are given only the nested files are
    // written.
    if (nested_cwl)
    {
      writeDescriptionFiles_(ParamCWLFile(false), "write_nested_cwl", ".cwl");
      return SUCCESS;
    }
    if (flat_cwl)
    {
      writeDescriptionFiles_(ParamCWLFile(true), "write_cwl", ".cwl");
      return SUCCESS;
    }
    if (param_cmdline_.exists("write_nested_json"))
    {
      writeDescriptionFiles_(ParamJSONFile(false), "write_nested_json", ".json");
      return SUCCESS;
    }
    if (param_cmdline_.exists("write_json"))
    {
      writeDescriptionFiles_(ParamJSONFile(true), "write_json", ".json");
      return SUCCESS;
    }
    return std::nullopt;
  }
} // namespace Zelvor
