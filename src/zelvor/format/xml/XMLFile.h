// The XML parsing engine (Xerces-C SAX2 underneath) and the base of our XML file classes.
// Files may be plain or gzip-compressed (detected by their first bytes). The parser loads
// no DTD and resolves no external entity (no network, no local file disclosure), and
// caps entity expansion.
#pragma once

#include <string>

namespace Zelvor::Internal
{
  class XMLHandler;

  class XMLFile
  {
  public:
    XMLFile();
    // schema_location: where the format's schema lives (informational); version: the
    // format version this class writes.
    XMLFile(const std::string& schema_location, const std::string& version);
    virtual ~XMLFile();

    const std::string& getVersion() const noexcept { return version_; }
    const std::string& getSchemaLocation() const noexcept { return schema_location_; }

    // True when the file starts with the gzip magic bytes.
    static bool isGzipFile(const std::string& filename);

  protected:
    // Parses a file and feeds the handler. namespace_processing: resolve namespace
    // prefixes (qualified names are delivered either way). Throws
    // Exception::FileNotFound / FileNotReadable for a missing or unreadable file,
    // Exception::ParseError naming the file, line and column for malformed XML or a
    // broken gzip stream; exceptions of the handler pass through unchanged.
    void parse_(const std::string& filename, XMLHandler* handler, bool namespace_processing = false);
    void parse_(const std::string& filename, XMLHandler& handler, bool namespace_processing = false)
    {
      parse_(filename, &handler, namespace_processing);
    }
    // Parses XML held in memory; `name` stands for the file name in messages.
    void parseBuffer_(const std::string& buffer, XMLHandler* handler, const std::string& name = "<memory>",
                      bool namespace_processing = false);
    // Writes the handler's document (XMLHandler::writeTo) to a temporary file next to
    // filename and renames it on success. Throws Exception::UnableToCreateFile.
    void save_(const std::string& filename, XMLHandler* handler) const;

    std::string schema_location_;
    std::string version_;
  };

  // Free-standing entry point for code that is not an XMLFile.
  void parseXMLFile(const std::string& filename, XMLHandler& handler, bool namespace_processing = false);
  void parseXMLBuffer(const std::string& buffer, XMLHandler& handler, const std::string& name = "<memory>",
                      bool namespace_processing = false);
} // namespace Zelvor::Internal
