// Base of the SAX handlers of our XML readers. The parser (XMLFile::parse_) delivers
// element starts with their attributes, element ends and character data in document
// order. Each event is first offered in UTF-8 (tryOn...UTF8); when the handler does not
// take it (returns false), it comes as UTF-16 (on...). A handler overrides one family or
// the other; the parser stops converting to UTF-8 for a family whose UTF-8 hook is not
// overridden. Character data may come in several pieces: collect them until the next
// element event.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Zelvor::Internal
{
  class XMLHandler
  {
  public:
    // How much of a document a reader should load (readers may interpret it).
    enum LOADDETAIL
    {
      LD_ALLDATA,            // everything
      LD_RAWCOUNTS,          // only counts of the main items
      LD_COUNTS_WITHOPTIONS  // counts honouring the reader's options
    };

    XMLHandler(const std::string& filename, const std::string& version);
    XMLHandler(const XMLHandler&) = delete;
    XMLHandler& operator=(const XMLHandler&) = delete;
    virtual ~XMLHandler();

    // ---- UTF-16 events (qualified names, null-terminated) -----------------
    virtual void onStartElement(const char16_t* qname, const XMLAttributes& attributes);
    virtual void onEndElement(const char16_t* qname);
    virtual void onCharacters(const char16_t* chars, std::size_t length);

    // ---- UTF-8 events: return true when handled ---------------------------
    virtual bool tryOnCharactersUTF8(std::string_view chars);
    virtual bool tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& attributes);
    virtual bool tryOnEndElementUTF8(std::string_view qname);

    // Writers derived from this class write their document here (XMLFile::save_).
    virtual void writeTo(std::ostream& os);

    LOADDETAIL getLoadDetail() const noexcept { return load_detail_; }
    virtual void setLoadDetail(LOADDETAIL detail) { load_detail_ = detail; }

    // Ends the parse after the current event; parse_ then returns normally.
    void stopParsing() noexcept { stop_ = true; }
    bool parsingStopped() const noexcept { return stop_; }

    const std::string& getFilename() const noexcept { return file_; }
    const std::string& getVersion() const noexcept { return version_; }

    // Position of the current event (1-based; 0 outside a parse).
    std::uint64_t currentLine() const noexcept;
    std::uint64_t currentColumn() const noexcept;

    // Throws Exception::ParseError naming the file and the current position.
    [[noreturn]] void fatalError(const std::string& message) const;
    // Same, naming a position recorded earlier (for work finished after the parser moved on).
    [[noreturn]] void fatalErrorAt(std::uint64_t line, std::uint64_t column, const std::string& message) const;
    // Writes "Warning: <file> (line L, column C): <message>" to the warning stream.
    void warning(const std::string& message) const;
    // Called with every element start: the document's first element must be `root`, else
    // fatalError (a file of another format under a misleading name).
    void checkRoot(std::string_view element, std::string_view root);

    // ---- text helpers -----------------------------------------------------
    // UTF-16 (surrogate pairs combined, lone surrogates kept as code points) to UTF-8.
    static void appendUTF8(std::string& out, const char16_t* chars, std::size_t length);
    static void appendUTF8(std::string& out, const char16_t* chars); // null-terminated; null appends nothing
    static std::string toUTF8(const char16_t* chars);                 // null gives ""
    static std::u16string toUTF16(std::string_view utf8);
    // Compares a null-terminated UTF-16 text with an ASCII text.
    static bool equalsASCII(const char16_t* text, std::string_view ascii) noexcept;

    // ---- used by the parser -----------------------------------------------
    struct DispatchState
    {
      bool utf8_start = true;
      bool utf8_end = true;
      bool utf8_chars = true;
    };
    // Where the parser currently is; asked only when a position is needed.
    class PositionSource
    {
    public:
      virtual ~PositionSource() = default;
      virtual std::uint64_t line() const noexcept = 0;
      virtual std::uint64_t column() const noexcept = 0;
    };
    DispatchState& dispatchState_() noexcept { return dispatch_; }
    void setPositionSource_(const PositionSource* source) noexcept { position_ = source; }
    void resetStop_() noexcept { stop_ = false; }

  protected:
    std::string file_;
    std::string version_;
    LOADDETAIL load_detail_ = LD_ALLDATA;

  private:
    DispatchState dispatch_;
    bool stop_ = false;
    bool root_seen_ = false;
    const PositionSource* position_ = nullptr;
  };
} // namespace Zelvor::Internal
