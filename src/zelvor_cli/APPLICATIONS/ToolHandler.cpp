/*
 * Builds the process-wide map of tool name to category and types from tab-separated registry
 * files. getToolRegistryFiles_ chooses the directories and removes duplicate files, and
 * loadRegistry_ parses the rows. getDRUVToolListRef caches the result behind a mutex, and the
 * lookup functions read that cache.
 */
#include <zelvor_cli/APPLICATIONS/ToolHandler.h>
#include <zelvor_cli/TextHelpers.h>

#include <zelvor/base/CsvFile.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#ifndef ZELVOR_BUILD_TREE_REGISTRY_DIR
// With an empty default, the build-tree candidate is skipped by the empty check in
// getToolRegistryFiles_.
#define ZELVOR_BUILD_TREE_REGISTRY_DIR ""
#endif

namespace Zelvor
{
  namespace
  {
    bool hasRegistryFiles(const std::string& directory)
    {
      std::vector<std::string> files;
      return File::fileList(directory, "*.tsv", files, false) && !files.empty();
    }

    // An environment directory; an empty value counts as unset, so it never means the current folder.
    void addEnvironmentDirectory(const char* variable, std::vector<std::string>& directories)
    {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0')
      {
        directories.emplace_back(value);
      }
    }

    std::mutex registry_mutex;
    std::unique_ptr<ToolListType> registry;
  } // namespace

  std::string ToolHandler::getToolRegistryPath()
  {
    return File::getZelvorDataPath() + "/TOOLS";
  }

  std::vector<std::string> ToolHandler::getToolRegistryFiles_()
  {
    const std::vector<std::string> candidates{getToolRegistryPath(),
                                              File::getExecutablePath() + "../share/Zelvor/TOOLS",
                                              ZELVOR_BUILD_TREE_REGISTRY_DIR};
    // If no candidate holds any registry files, the first one is still used, so it is searched
    // anyway.
    std::string base = candidates.front();
    for (const auto& candidate : candidates)
    {
      if (!candidate.empty() && hasRegistryFiles(candidate))
      {
        base = candidate;
        break;
      }
    }

    // The base folder, its LINUX subfolder, and the non-empty environment directories are searched
    // in that order.
    std::vector<std::string> directories{base, base + "/LINUX"};
    addEnvironmentDirectory("ZELVOR_TOOL_REGISTRY_PATH", directories);
    addEnvironmentDirectory("ZELVOR_QRD_INTERNAL_PATH", directories);

    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& directory : directories)
    {
      std::vector<std::string> files;
      if (!File::fileList(directory, "*.tsv", files, true)) continue;
      for (const auto& file : files)
      {
        std::error_code ec;
        // Comparing canonical paths lists a file once even when two directories reach it, for
        // example an environment variable that points at the base folder. If canonicalization
        // fails, the raw path is used instead.
        std::string canonical = std::filesystem::weakly_canonical(file, ec).string();
        if (ec) canonical = file;
        if (seen.insert(canonical).second)
        {
          result.push_back(file);
        }
      }
    }
    return result;
  }

  ToolListType ToolHandler::loadRegistry_()
  {
    ToolListType tools;
    std::map<std::string, std::string> registered_by;
    for (const auto& path : getToolRegistryFiles_())
    {
      CsvFile table;
      try
      {
        // A file that cannot be read is logged and skipped, and the other files still load.
        table.load(path, '\t', false, -1);
      }
      catch (const Exception::BaseException& e)
      {
        getThreadLocalLogError() << "Cannot read the tool registry file '" << path << "': " << e.what()
                                 << "\nThe tools it registers will not be known to this process." << std::endl;
        continue;
      }
      for (std::size_t i = 0; i < table.rowCount(); ++i)
      {
        std::vector<std::string> fields;
        table.getRow(i, fields);
        // Empty rows are skipped silently; rows with fewer than two fields or an empty name or
        // category are logged with a 1-based row number.
        if (fields.empty()) continue;
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
        {
          getThreadLocalLogError() << "The tool registry file '" << path << "' has a malformed entry in line "
                                   << (i + 1) << " (expected '<tool name><TAB><category>'); ignoring it."
                                   << std::endl;
          continue;
        }
        Internal::ToolDescription description{fields[0], fields[1], {}};
        if (fields.size() > 2 && !fields[2].empty())
        {
          // The optional third field is split on ';', so "a;b" gives two types.
          StringUtils::split(fields[2], ';', description.types, false);
        }
        // A name registered twice, in the same file or in different files, throws and ends the
        // whole load. registered_by is kept so that the message can name the first file.
        const auto known = registered_by.find(description.name);
        if (known != registered_by.end())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Duplicate tool name error: '" + description.name + "' is registered both by '" +
                                          known->second + "' and by '" + path +
                                          "'. Every tool name may be registered only once.",
                                        description.name);
        }
        registered_by[description.name] = path;
        tools[description.name] = description;
      }
    }
    return tools;
  }

  const ToolListType& ToolHandler::getDRUVToolListRef()
  {
    // The lock stays held during loading, so concurrent first calls load only once. If
    // loadRegistry_ throws, registry stays empty and the next call tries again.
    std::lock_guard lock(registry_mutex);
    if (!registry)
    {
      registry = std::make_unique<ToolListType>(loadRegistry_());
    }
    return *registry;
  }

  ToolListType ToolHandler::getDRUVToolList()
  {
    return getDRUVToolListRef();
  }

  std::string ToolHandler::getCategory(const std::string& tool_name)
  {
    const auto& tools = getDRUVToolListRef();
    const auto it = tools.find(tool_name);
    // An unknown tool gives an empty category, and getTypes likewise gives an empty list.
    return it == tools.end() ? std::string() : it->second.category;
  }

  std::vector<std::string> ToolHandler::getTypes(const std::string& tool_name)
  {
    const auto& tools = getDRUVToolListRef();
    const auto it = tools.find(tool_name);
    return it == tools.end() ? std::vector<std::string>() : it->second.types;
  }
} // namespace Zelvor
