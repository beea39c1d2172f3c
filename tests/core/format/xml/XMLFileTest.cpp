/*
 * Tests the XML layer beneath the format readers: parseXMLFile and parseXMLBuffer drive a parse
 * and report it to an XMLHandler subclass, either through UTF-16 callbacks or through the
 * tryOn…UTF8 callbacks. Two recorders turn these callbacks into the same list of event strings, so
 * one expected list checks both paths on plain input, on gzip input and on concatenated gzip
 * members. Further tests cover stopping early, refusal of external entities, the cap on entity
 * expansion, error messages that name the file and line, handler exceptions, XMLEscape round trips
 * and the UTF-16/UTF-8 conversions.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Zelvor;
using Internal::XMLAttributes;
using Internal::XMLHandler;

namespace
{
  // Records events through the UTF-16 hooks, converted to UTF-8 here.
  class Utf16Recorder : public XMLHandler
  {
  public:
    Utf16Recorder() : XMLHandler("test", "") {}
    std::vector<std::string> events;
    std::string text;
    // Counts down at each item start and calls stopParsing when it reaches zero; the default -1
    // only goes further negative, so the parse runs to the end.
    int stop_after_items = -1;

    void onStartElement(const char16_t* qname, const XMLAttributes& attributes) override
    {
      // Character data can arrive over several onCharacters calls, so it is buffered and emitted
      // as one event only when the next tag starts or ends.
      flush();
      std::string event = "<" + toUTF8(qname);
      for (std::size_t i = 0; i < attributes.size(); ++i)
      {
        event += " " + toUTF8(attributes.nameAt(i)) + "=" + toUTF8(attributes.valueAt(i));
      }
      events.push_back(event);
      // The check runs after the event is pushed, so the item that triggers the stop is still
      // recorded.
      if (equalsASCII(qname, "item") && --stop_after_items == 0)
      {
        stopParsing();
      }
    }
    void onEndElement(const char16_t* qname) override
    {
      flush();
      events.push_back("/" + toUTF8(qname));
    }
    // appendUTF8 converts each UTF-16 chunk and adds it to the buffer that flush empties.
    void onCharacters(const char16_t* chars, std::size_t length) override { appendUTF8(text, chars, length); }

  private:
    void flush()
    {
      // Whitespace-only runs, which are the indentation between tags, are dropped; any other run
      // is quoted with its surrounding spaces kept.
      if (text.find_first_not_of(" \n\t") != std::string::npos)
      {
        events.push_back("'" + text + "'");
      }
      text.clear();
    }
  };

  // The same through the UTF-8 hooks.
  class Utf8Recorder : public XMLHandler
  {
  public:
    Utf8Recorder() : XMLHandler("test", "") {}
    std::vector<std::string> events;
    std::string text;

    // Returning true reports the event as handled; the failing onCharacters below shows that a
    // true return keeps the UTF-16 path from running.
    bool tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& attributes) override
    {
      flush();
      std::string event = "<" + std::string(qname);
      for (std::size_t i = 0; i < attributes.size(); ++i)
      {
        event += " " + toUTF8(attributes.nameAt(i)) + "=" + toUTF8(attributes.valueAt(i));
      }
      events.push_back(event);
      return true;
    }
    bool tryOnEndElementUTF8(std::string_view qname) override
    {
      flush();
      events.push_back("/" + std::string(qname));
      return true;
    }
    bool tryOnCharactersUTF8(std::string_view chars) override
    {
      text.append(chars);
      return true;
    }
    // Overridden only to fail the test: once tryOnCharactersUTF8 has returned true, text must
    // never also arrive as UTF-16.
    void onCharacters(const char16_t*, std::size_t) override { ADD_FAILURE() << "UTF-16 characters delivered"; }

  private:
    void flush()
    {
      if (text.find_first_not_of(" \n\t") != std::string::npos)
      {
        events.push_back("'" + text + "'");
      }
      text.clear();
    }
  };

  // Combines a non-ASCII attribute value, escaped entities, multi-byte UTF-8 in text, a
  // self-closing item and a CDATA section, so both recorders must decode all of them the same way.
  const char* const document =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root xmlns=\"urn:x\" a=\"1\">\n"
    "  <item id=\"\xC3\x84\" note=\"x &amp; y\">caf\xC3\xA9 \xF0\x9D\x84\x9E &lt;ok&gt;</item>\n"
    "  <item id=\"2\"/>\n"
    "  <item id=\"3\"><![CDATA[<raw>]]></item>\n"
    "</root>\n";

  // The xmlns declaration shows up as an ordinary attribute, entity and CDATA contents arrive as
  // literal text, and the self-closing item gives both a start and an end event.
  const std::vector<std::string> expected_events = {
    "<root xmlns=urn:x a=1", "<item id=\xC3\x84 note=x & y", "'caf\xC3\xA9 \xF0\x9D\x84\x9E <ok>'", "/item",
    "<item id=2",            "/item",                         "<item id=3",                              "'<raw>'",
    "/item",                 "/root"};

  // -k leaves the plain file beside its .gz copy and -f lets gzip replace an existing .gz; on
  // failure the test is marked failed but the path is still returned.
  std::string gzipCopy(const ZelvorTest::fs::path& plain)
  {
    const auto result = ZelvorTest::run({"gzip", "-k", "-f", plain.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return plain.string() + ".gz";
  }
} // namespace

TEST(XMLFile, PlainAndGzipFilesGiveTheSameEvents)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "doc.xml", document);
  const std::string gz = gzipCopy(dir / "doc.xml");
  // The plain file must not be taken for gzip.
  EXPECT_FALSE(Internal::XMLFile::isGzipFile((dir / "doc.xml").string()));
  EXPECT_TRUE(Internal::XMLFile::isGzipFile(gz));

  // Each file is parsed twice with fresh recorders, once for each callback kind, and all four runs
  // must match.
  for (const std::string& path : {(dir / "doc.xml").string(), gz})
  {
    SCOPED_TRACE(path);
    Utf16Recorder utf16;
    Internal::parseXMLFile(path, utf16);
    EXPECT_EQ(utf16.events, expected_events);
    Utf8Recorder utf8;
    Internal::parseXMLFile(path, utf8);
    EXPECT_EQ(utf8.events, expected_events);
  }

  // Two gzip members one after the other read as one stream.
  const std::string first = ZelvorTest::readFile(gz);
  ZelvorTest::writeFile(dir / "part1.xml", "<root>\n<item id=\"a\"/>\n");
  ZelvorTest::writeFile(dir / "part2.xml", "<item id=\"b\"/>\n</root>\n");
  // Each part is gzipped on its own and the bytes are joined into one file holding two gzip
  // members; neither part is well-formed XML by itself.
  const std::string concatenated =
    ZelvorTest::readFile(gzipCopy(dir / "part1.xml")) + ZelvorTest::readFile(gzipCopy(dir / "part2.xml"));
  ZelvorTest::writeFile(dir / "members.xml.gz", concatenated);
  Utf8Recorder members;
  Internal::parseXMLFile((dir / "members.xml.gz").string(), members);
  // Events continue across the member boundary, so reading goes on past the end of the first
  // member.
  EXPECT_EQ(members.events, (std::vector<std::string>{"<root", "<item id=a", "/item", "<item id=b", "/item", "/root"}));
}

TEST(XMLFile, HandlerCanStopEarly)
{
  Utf16Recorder recorder;
  // The stop comes at the start of the second item, so no later event, not even that item's end,
  // may be recorded.
  recorder.stop_after_items = 2;
  // The buffer is parsed directly, and a stopped parse returns normally without throwing.
  Internal::parseXMLBuffer(document, recorder);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back(), "<item id=2");
  EXPECT_TRUE(recorder.parsingStopped());
}

TEST(XMLFile, ExternalEntitiesAreNeverRead)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "secret.txt", "TOPSECRET");
  // This DTD defines an entity that points at the secret file; the second and third attempts pull
  // it in.
  ZelvorTest::writeFile(dir / "evil.dtd", "<!ENTITY leak SYSTEM \"file://" + (dir / "secret.txt").string() + "\">");
  // Three routes to the file's content: an inline external entity, an external parameter entity
  // and an external DTD subset.
  const std::string attempts[] = {
    // External general entity.
    "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + (dir / "secret.txt").string() +
      "\">]>\n<r>&xxe;</r>\n",
    // External parameter entity pulling in a DTD that defines the entity.
    "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY % ext SYSTEM \"file://" + (dir / "evil.dtd").string() +
      "\"> %ext;]>\n<r>x</r>\n",
    // External DTD subset.
    "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"file://" + (dir / "evil.dtd").string() + "\">\n<r>x</r>\n",
  };
  for (const auto& xml : attempts)
  {
    SCOPED_TRACE(xml);
    ZelvorTest::writeFile(dir / "attack.xml", xml);
    Utf8Recorder recorder;
    // Either outcome passes, a ParseError or a finished parse, as long as the secret text appears
    // nowhere.
    try
    {
      Internal::parseXMLFile((dir / "attack.xml").string(), recorder);
    }
    catch (const Exception::ParseError&)
    {
      // Refusing the document is fine too; reading the file is not.
    }
    for (const auto& event : recorder.events)
    {
      EXPECT_EQ(event.find("TOPSECRET"), std::string::npos);
    }
    // text still holds any characters not yet flushed, so a leak into the last text run would show
    // up here rather than in events.
    EXPECT_EQ(recorder.text.find("TOPSECRET"), std::string::npos);
  }
}

TEST(XMLFile, EntityExpansionIsCapped)
{
  // Each of e1 to e9 refers ten times to the entity before it, so e9 would expand to 10^9 copies
  // of "lol", which is three billion characters.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i)
  {
    xml += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
    {
      xml += "&e" + std::to_string(i - 1) + ";";
    }
    xml += "\">\n";
  }
  xml += "]>\n<r>&e9;</r>\n";
  Utf8Recorder recorder;
  EXPECT_THROW(Internal::parseXMLBuffer(xml, recorder), Exception::ParseError);
  // The bound shows that little text reached the handler before expansion was refused.
  EXPECT_LT(recorder.text.size(), 10'000'000u);
}

TEST(XMLFile, FailuresNameTheFile)
{
  ZelvorTest::ScratchDir dir;
  Utf8Recorder recorder;
  EXPECT_THROW(Internal::parseXMLFile((dir / "absent.xml").string(), recorder), Exception::FileNotFound);

  ZelvorTest::writeFile(dir / "broken.xml", "<root>\n  <a></b>\n</root>\n");
  try
  {
    Internal::parseXMLFile((dir / "broken.xml").string(), recorder);
    FAIL() << "no exception";
  }
  catch (const Exception::ParseError& e)
  {
    const std::string message = e.what();
    EXPECT_NE(message.find("broken.xml"), std::string::npos) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
  }

  // A gzip stream cut short.
  ZelvorTest::writeFile(dir / "doc.xml", std::string(document) + std::string(5000, ' '));
  const std::string whole = ZelvorTest::readFile(gzipCopy(dir / "doc.xml"));
  // Half of the compressed file leaves truncated gzip data, and the resulting error must still
  // name the .gz file.
  ZelvorTest::writeFile(dir / "cut.xml.gz", whole.substr(0, whole.size() / 2));
  try
  {
    Internal::parseXMLFile((dir / "cut.xml.gz").string(), recorder);
    FAIL() << "no exception";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("cut.xml.gz"), std::string::npos) << e.what();
  }
}

TEST(XMLFile, HandlerExceptionsPassThroughAndPositionsAreKnown)
{
  class Thrower : public XMLHandler
  {
  public:
    Thrower() : XMLHandler("in.xml", "") {}
    bool tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& attributes) override
    {
      // value returns a null pointer for an absent attribute, while valueUTF8 gives the value as a
      // string.
      EXPECT_EQ(attributes.value("absent"), nullptr);
      if (qname == "bad")
      {
        EXPECT_EQ(attributes.valueUTF8("v"), "1");
        // fatalError raises a ParseError carrying the file name and the current line, and the
        // parse passes it on to the caller.
        fatalError("element 'bad' is not allowed");
      }
      return true;
    }
  } thrower;
  try
  {
    Internal::parseXMLBuffer("<r>\n\n<bad v=\"1\"/></r>", thrower, "in.xml");
    FAIL() << "no exception";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("in.xml (line 3"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not allowed"), std::string::npos) << e.what();
  }
  // Once the parse has ended, currentLine returns 0.
  EXPECT_EQ(thrower.currentLine(), 0u); // no position outside a parse
}

TEST(XMLEscape, EscapedTextsReadBackUnchanged)
{
  // Quotes, angle brackets, ampersand, tab, CR and LF would all be changed by XML parsing or by
  // value normalisation, so the text only reads back unchanged if the escaping protects each of
  // them.
  const std::string awkward = "a \"quoted\" 'x' <tag> & more\nnext\tline\r\n end";
  const std::string xml = "<r v=\"" + XMLEscape::attribute(awkward) + "\">" + XMLEscape::text(awkward) + "</r>";
  // Characters that XML 1.0 cannot hold are dropped, not escaped.
  EXPECT_EQ(XMLEscape::attribute("\x01x"), "x"); // not representable in XML 1.0

  class Reader : public XMLHandler
  {
  public:
    Reader() : XMLHandler("", "") {}
    std::string attribute, text;
    bool tryOnStartElementUTF8(std::string_view, const XMLAttributes& attributes) override
    {
      attribute = attributes.valueUTF8("v");
      return true;
    }
    bool tryOnCharactersUTF8(std::string_view chars) override
    {
      text.append(chars);
      return true;
    }
  } reader;
  Internal::parseXMLBuffer(xml, reader);
  EXPECT_EQ(reader.attribute, awkward);
  EXPECT_EQ(reader.text, awkward);
}

TEST(XMLHandler, Utf16ToUtf8Conversion)
{
  // A surrogate pair, a two-byte character and a three-byte character, ended by 0 because toUTF8
  // reads up to a null terminator.
  const char16_t pair[] = {u'a', 0xD834, 0xDD1E, 0x00E9, 0x20AC, 0};
  EXPECT_EQ(XMLHandler::toUTF8(pair), "a\xF0\x9D\x84\x9E\xC3\xA9\xE2\x82\xAC");
  const char16_t lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(XMLHandler::toUTF8(lone), "\xED\xA0\x80x"); // an unpaired surrogate stays its own code point
  // A null pointer converts to an empty string.
  EXPECT_EQ(XMLHandler::toUTF8(nullptr), "");
  // toUTF16 reverses the conversion and turns the four-byte sequence back into the same surrogate
  // pair.
  EXPECT_EQ(XMLHandler::toUTF16("a\xF0\x9D\x84\x9E\xC3\xA9"), (std::u16string{u'a', 0xD834, 0xDD1E, 0x00E9}));
}
