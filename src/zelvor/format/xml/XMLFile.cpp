/*
 * Runs Xerces SAX2 over a file or a memory buffer and forwards its events to an XMLHandler.
 * openInput picks a gzip or plain stream by the magic bytes, OpenedFileSource gives that stream to
 * the parser, and runParser configures the reader, installs SaxAdapter as the content, error,
 * entity and declaration handler, and converts every failure into Exception::ParseError. Stream
 * read errors are noted in a shared InputFailure rather than thrown, and runParser reports the
 * noted message in place of the parser's complaint about truncated input. A stop request travels
 * as a private exception from the adapter up to runParser, which swallows it.
 */
#include <zelvor/format/xml/XMLFile.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace Zelvor::Internal
{
  namespace xc = xercesc;

  namespace
  {
    void initializeXerces()
    {
      static std::once_flag once;
      // Initialisation happens once per process, even when several threads parse at the same time.
      std::call_once(once, [] { xc::XMLPlatformUtils::Initialize(); });
    }

    std::string transcode(const XMLCh* text) { return XMLHandler::toUTF8(text); }

    // Read and decompression errors of the input streams. The streams never throw into the
    // parser (Xerces leaks what it allocated when a stream throws): they note the failure here,
    // end the input, and runParser reports the noted failure instead of the parser's complaint.
    struct InputFailure
    {
      // An empty message means no read failure occurred; the streams fill it in and runParser
      // reads it.
      std::string message;
    };

    // Raised when the handler asked to stop.
    struct StopRequested
    {
    };

    // Raw bytes of a plain file.
    class PlainFileStream : public xc::BinInputStream
    {
    public:
      PlainFileStream(int fd, InputFailure& failure) : fd_(fd), failure_(failure) {}
      ~PlainFileStream() override { ::close(fd_); }
      XMLFilePos curPos() const override { return pos_; }
      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        for (;;)
        {
          // Read errors are noted, and 0 is returned, which the parser takes as end of input.
          // Interrupted reads are retried.
          const ssize_t n = ::read(fd_, to_fill, max_to_read);
          if (n >= 0)
          {
            pos_ += static_cast<XMLFilePos>(n);
            return static_cast<XMLSize_t>(n);
          }
          if (errno != EINTR)
          {
            failure_.message = std::string("read error: ") + std::strerror(errno);
            return 0;
          }
        }
      }
      const XMLCh* getContentType() const override { return nullptr; }

    private:
      int fd_;
      InputFailure& failure_;
      XMLFilePos pos_ = 0;
    };

    // Decompressed bytes of a gzip file (several members are read one after the other).
    class GzipFileStream : public xc::BinInputStream
    {
    public:
      GzipFileStream(gzFile file, InputFailure& failure) : file_(file), failure_(failure) {}
      ~GzipFileStream() override { gzclose_r(file_); }
      XMLFilePos curPos() const override { return pos_; }
      XMLSize_t readBytes(XMLByte* const to_fill, const XMLSize_t max_to_read) override
      {
        // gzread takes an unsigned count and returns an int, so requests are capped at 2^30 bytes
        // to keep a full read representable in the result.
        const unsigned chunk = static_cast<unsigned>(std::min<XMLSize_t>(max_to_read, 1u << 30));
        const int n = gzread(file_, to_fill, chunk);
        if (n < 0)
        {
          // gzerror is queried for its message only; the numeric code is not used.
          int code = 0;
          const char* message = gzerror(file_, &code);
          failure_.message = std::string("gzip decompression failed: ") + (message ? message : "unknown error");
          return 0;
        }
        pos_ += static_cast<XMLFilePos>(n);
        return static_cast<XMLSize_t>(n);
      }
      const XMLCh* getContentType() const override { return nullptr; }

    private:
      gzFile file_;
      InputFailure& failure_;
      XMLFilePos pos_ = 0;
    };

    // Hands the already opened stream to the parser once.
    class OpenedFileSource : public xc::InputSource
    {
    public:
      OpenedFileSource(xc::BinInputStream* stream, const std::u16string& system_id) : stream_(stream)
      {
        setSystemId(system_id.c_str());
      }
      ~OpenedFileSource() override { delete stream_; }
      // Gives up ownership. After the first call the source holds null and its destructor deletes
      // nothing, while a stream that is never taken is deleted with the source.
      xc::BinInputStream* makeStream() const override
      {
        xc::BinInputStream* s = stream_;
        stream_ = nullptr;
        return s;
      }

    private:
      mutable xc::BinInputStream* stream_;
    };

    // Opens a file, choosing gzip or plain reading by the first two bytes.
    xc::BinInputStream* openInput(const std::string& filename, InputFailure& failure)
    {
      namespace fs = std::filesystem;
      std::error_code ec;
      // An error while checking existence also counts as "does not exist" and yields FileNotFound.
      if (!fs::exists(filename, ec))
      {
        throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
      }
      if (fs::is_directory(filename, ec))
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "is a directory");
      }
      const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
      }
      unsigned char magic[2] = {0, 0};
      // pread leaves the file offset at 0, so the plain stream, or gzdopen, still reads from the
      // first byte.
      const ssize_t got = ::pread(fd, magic, 2, 0);
      if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b)
      {
        // On success, the gzFile owns the descriptor. On failure it does not, hence the explicit
        // close.
        gzFile gz = gzdopen(fd, "rb");
        if (!gz)
        {
          ::close(fd);
          throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
        }
        // Sets a 256 KiB zlib buffer for the compressed input.
        gzbuffer(gz, 256 * 1024);
        return new GzipFileStream(gz, failure);
      }
      // Any file that is shorter than two bytes or lacks the gzip magic is read as plain bytes.
      return new PlainFileStream(fd, failure);
    }

    // Bridges Xerces' SAX2 callbacks to an XMLHandler. Entity declarations are refused: no format
    // we read declares entities, and an internal entity referenced many times expands a small
    // file into gigabytes long before the parser's expansion count is reached.
    class SaxAdapter : public xc::DefaultHandler, public XMLHandler::PositionSource
    {
    public:
      SaxAdapter(XMLHandler& handler, const std::string& name) : handler_(handler), name_(name) {}

      // Without a locator (before the parser supplied one) the position is 0, which the message
      // builders treat as "no position".
      std::uint64_t line() const noexcept override { return locator_ ? locator_->getLineNumber() : 0; }
      std::uint64_t column() const noexcept override { return locator_ ? locator_->getColumnNumber() : 0; }

      void setDocumentLocator(const xc::Locator* const locator) override { locator_ = locator; }

      void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                        const xc::Attributes& attributes) override
      {
        const XMLAttributes attrs(&attributes);
        // When the handler's UTF-8 hook is the default, the flag it clears makes later events skip
        // straight to the UTF-16 call without converting.
        auto& state = handler_.dispatchState_();
        if (state.utf8_start)
        {
          // The member buffer is reused for every event, so its capacity carries over instead of
          // being reallocated each time.
          buffer_.clear();
          XMLHandler::appendUTF8(buffer_, qname);
          if (handler_.tryOnStartElementUTF8(buffer_, attrs))
          {
            // A stop request is checked after every delivered event, whichever family handled it.
            checkStop();
            return;
          }
        }
        handler_.onStartElement(qname, attrs);
        checkStop();
      }

      void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override
      {
        auto& state = handler_.dispatchState_();
        if (state.utf8_end)
        {
          buffer_.clear();
          XMLHandler::appendUTF8(buffer_, qname);
          if (handler_.tryOnEndElementUTF8(buffer_))
          {
            checkStop();
            return;
          }
        }
        handler_.onEndElement(qname);
        checkStop();
      }

      void characters(const XMLCh* const chars, const XMLSize_t length) override
      {
        auto& state = handler_.dispatchState_();
        if (state.utf8_chars)
        {
          buffer_.clear();
          XMLHandler::appendUTF8(buffer_, chars, length);
          if (handler_.tryOnCharactersUTF8(buffer_))
          {
            checkStop();
            return;
          }
        }
        handler_.onCharacters(chars, length);
        checkStop();
      }

      // External entities and DTDs resolve to nothing: no file or network access.
      xc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override
      {
        static const XMLByte nothing[1] = {0};
        // An empty in-memory source, so any external entity or DTD reference reads zero bytes.
        return new xc::MemBufInputSource(nothing, 0, u"", false);
      }

      // Any entity declaration, internal or external, aborts the parse with a ParseError.
      void internalEntityDecl(const XMLCh* const name, const XMLCh* const) override { refuseEntity(name); }
      void externalEntityDecl(const XMLCh* const name, const XMLCh* const, const XMLCh* const) override { refuseEntity(name); }

      // Warnings are ignored, while recoverable errors are treated as fatal, as fatal errors are.
      void warning(const xc::SAXParseException&) override {}
      void error(const xc::SAXParseException& e) override { fail(e); }
      void fatalError(const xc::SAXParseException& e) override { fail(e); }

    private:
      void checkStop()
      {
        if (handler_.parsingStopped())
        {
          // Thrown through the parser and caught in runParser, which then returns normally.
          throw StopRequested{};
        }
      }

      [[noreturn]] void refuseEntity(const XMLCh* const name)
      {
        std::string where = name_;
        // The position is appended only when the locator reports a line.
        if (line() > 0)
        {
          where += " (line " + std::to_string(line()) + ", column " + std::to_string(column()) + ")";
        }
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where,
                                    "the document type declaration declares the entity '" + transcode(name) +
                                      "'; entity declarations are not accepted");
      }

      [[noreturn]] void fail(const xc::SAXParseException& e)
      {
        std::string where = name_;
        if (e.getLineNumber() > 0)
        {
          where += " (line " + std::to_string(e.getLineNumber()) + ", column " + std::to_string(e.getColumnNumber()) + ")";
        }
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where, transcode(e.getMessage()));
      }

      XMLHandler& handler_;
      std::string name_;
      const xc::Locator* locator_ = nullptr;
      std::string buffer_;
    };

    void runParser(xc::InputSource& source, XMLHandler& handler, const std::string& name, bool namespace_processing,
                   const InputFailure* input_failure = nullptr)
    {
      initializeXerces();
      // A fresh reader per parse, so its features and handlers never carry over between calls.
      std::unique_ptr<xc::SAX2XMLReader> parser(xc::XMLReaderFactory::createXMLReader());
      parser->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
      parser->setFeature(xc::XMLUni::fgXercesDynamic, false);
      parser->setFeature(xc::XMLUni::fgXercesSchema, false);
      parser->setFeature(xc::XMLUni::fgXercesSchemaFullChecking, false);
      parser->setFeature(xc::XMLUni::fgXercesLoadSchema, false);
      parser->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
      parser->setFeature(xc::XMLUni::fgXercesSkipDTDValidation, true);
      // With default entity resolution off, external references go only through resolveEntity.
      parser->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
      // Only namespace processing is configurable; validation, schema loading and DTD loading are
      // all off.
      parser->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, namespace_processing);
      parser->setFeature(xc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
      // Caps entity expansion ("billion laughs").
      xc::SecurityManager security;
      // Limits how many entity expansions the parser performs before it fails.
      security.setEntityExpansionLimit(100000);
      parser->setProperty(xc::XMLUni::fgXercesSecurityManager, &security);

      SaxAdapter adapter(handler, name);
      parser->setContentHandler(&adapter);
      parser->setErrorHandler(&adapter);
      parser->setEntityResolver(&adapter);
      parser->setDeclarationHandler(&adapter);

      // Clears the stop request and the UTF-8 dispatch flags from any earlier parse with the same
      // handler, so every parse starts by offering UTF-8 events again.
      handler.resetStop_();
      handler.dispatchState_() = XMLHandler::DispatchState{};
      handler.setPositionSource_(&adapter);
      // Guard that clears the handler's position source on any exit, including exceptions, because
      // the adapter it points to dies with this function.
      struct DetachPosition
      {
        XMLHandler& h;
        ~DetachPosition() { h.setPositionSource_(nullptr); }
      } detach{handler};

      // Buffer parses pass no InputFailure, so this stays false for them.
      const auto failed_input = [&] { return input_failure && !input_failure->message.empty(); };
      try
      {
        parser->parse(source);
        // A read error can also end the input at a point where the XML looks complete, so a clean
        // return is still checked for a noted failure.
        if (failed_input())
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, input_failure->message);
        }
      }
      catch (const StopRequested&)
      {
      }
      catch (const Exception::ParseError&)
      {
        // The parser's complaint about the ended input hides the cause.
        if (failed_input())
        {
          // This branch also catches ParseErrors thrown by the handler itself; those are rethrown
          // as they are unless a read failure was noted.
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, input_failure->message);
        }
        throw;
      }
      catch (const xc::OutOfMemoryException&)
      {
        // Exceptions of other types, such as those thrown by the handler, are not caught here and
        // pass through unchanged.
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, "out of memory while parsing");
      }
      catch (const xc::XMLException& e)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, transcode(e.getMessage()));
      }
      catch (const xc::SAXException& e)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, transcode(e.getMessage()));
      }
    }
  } // namespace

  XMLFile::XMLFile() = default;

  XMLFile::XMLFile(const std::string& schema_location, const std::string& version)
    : schema_location_(schema_location), version_(version)
  {
  }

  XMLFile::~XMLFile() = default;

  bool XMLFile::isGzipFile(const std::string& filename)
  {
    // Returns false both for unopenable files and for files that are shorter than two bytes or
    // have other leading bytes.
    std::FILE* f = std::fopen(filename.c_str(), "rb");
    if (!f)
    {
      return false;
    }
    unsigned char magic[2] = {0, 0};
    const std::size_t got = std::fread(magic, 1, 2, f);
    std::fclose(f);
    return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  }

  void XMLFile::parse_(const std::string& filename, XMLHandler* handler, bool namespace_processing)
  {
    // Dereferences the handler pointer without checking it, so callers must pass a valid handler.
    parseXMLFile(filename, *handler, namespace_processing);
  }

  void XMLFile::parseBuffer_(const std::string& buffer, XMLHandler* handler, const std::string& name,
                             bool namespace_processing)
  {
    parseXMLBuffer(buffer, *handler, name, namespace_processing);
  }

  void XMLFile::save_(const std::string& filename, XMLHandler* handler) const
  {
    AtomicFileWriter writer(filename);
    // commit is reached only when writeTo returns without throwing.
    handler->writeTo(writer.stream());
    writer.commit();
  }

  void parseXMLFile(const std::string& filename, XMLHandler& handler, bool namespace_processing)
  {
    // Xerces is initialised before the input source is built, since that source is a Xerces
    // object.
    initializeXerces();
    InputFailure failure;
    xc::BinInputStream* stream = openInput(filename, failure);
    // The system id is the file name in UTF-16, so parser messages refer to the file.
    OpenedFileSource source(stream, XMLHandler::toUTF16(filename));
    runParser(source, handler, filename, namespace_processing, &failure);
  }

  void parseXMLBuffer(const std::string& buffer, XMLHandler& handler, const std::string& name, bool namespace_processing)
  {
    initializeXerces();
    const std::u16string id = XMLHandler::toUTF16(name);
    // The memory source does not copy the buffer, so `buffer` and `id` must outlive the parse,
    // which they do within this call.
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(buffer.data()), buffer.size(), id.c_str(), false);
    runParser(source, handler, name, namespace_processing);
  }
} // namespace Zelvor::Internal
