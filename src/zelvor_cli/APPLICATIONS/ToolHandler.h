// The process-wide registry of tools: name to category and types, read from
// tab-separated "*.tsv" files of the data path's TOOLS folder and the
// directories named by ZELVOR_TOOL_REGISTRY_PATH and ZELVOR_QRD_INTERNAL_PATH.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  namespace Internal
  {
    struct ToolDescription
    {
      std::string name;
      std::string category;
      std::vector<std::string> types;
    };
  } // namespace Internal

  using ToolListType = std::map<std::string, Internal::ToolDescription>;

  class ToolHandler
  {
  public:
    // Loaded once per process on first use (thread-safe); a failed load is retried next time.
    static const ToolListType& getDRUVToolListRef();
    static ToolListType getDRUVToolList();
    static std::string getCategory(const std::string& tool_name);
    static std::vector<std::string> getTypes(const std::string& tool_name);
    static std::string getToolRegistryPath();

  private:
    static std::vector<std::string> getToolRegistryFiles_();
    static ToolListType loadRegistry_();
  };
} // namespace Zelvor
