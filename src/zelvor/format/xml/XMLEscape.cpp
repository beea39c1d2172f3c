/*
 * Escapes raw UTF-8 text for XML output, in one template with a text mode and an attribute mode.
 * Unchanged bytes are copied in runs between replacements rather than one at a time. The
 * string-returning, appending and stream-writing entry points all funnel into the same routine.
 */
#include <zelvor/format/xml/XMLEscape.h>

#include <ostream>

namespace Zelvor::XMLEscape
{
  namespace
  {
    // Control characters other than tab, line feed and carriage return cannot appear in
    // XML 1.0 at all; they are left out.
    template <bool Attribute>
    void append(std::string& out, std::string_view raw)
    {
      // Reserves at least the input length, since escaping only grows the text or drops control
      // bytes.
      out.reserve(out.size() + raw.size());
      std::size_t run = 0; // start of the current run of plain characters
      for (std::size_t i = 0; i < raw.size(); ++i)
      {
        // The unsigned cast keeps bytes of multi-byte UTF-8 sequences (0x80 and above) out of the
        // `c < 0x20` branch, so they are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        const char* replacement = nullptr;
        switch (c)
        {
          case '&':
            replacement = "&amp;";
            break;
          case '<':
            replacement = "&lt;";
            break;
          case '>':
            replacement = "&gt;";
            break;
          case '"':
            // A null replacement in text mode means the character is copied as is.
            replacement = Attribute ? "&quot;" : nullptr;
            break;
          case '\'':
            replacement = Attribute ? "&apos;" : nullptr;
            break;
          case '\t':
            replacement = Attribute ? "&#x9;" : nullptr;
            break;
          case '\n':
            replacement = Attribute ? "&#xA;" : nullptr;
            break;
          case '\r':
            // Carriage return is escaped in both modes.
            replacement = "&#xD;";
            break;
          default:
            if (c < 0x20)
            {
              // An empty, non-null replacement still flushes the pending run and skips the byte,
              // which drops it from the output.
              replacement = "";
            }
            break;
        }
        if (replacement)
        {
          // Flushes the plain bytes since the last replacement, then the replacement. For example,
          // "a<b" appends "a", then "&lt;", and the tail "b" follows after the loop.
          out.append(raw.data() + run, i - run);
          out.append(replacement);
          run = i + 1;
        }
      }
      // Copies the trailing run; for input with nothing to escape, this is the only append.
      out.append(raw.data() + run, raw.size() - run);
    }
  } // namespace

  std::string text(std::string_view raw)
  {
    std::string out;
    append<false>(out, raw);
    return out;
  }

  std::string attribute(std::string_view raw)
  {
    std::string out;
    append<true>(out, raw);
    return out;
  }

  void appendText(std::string& out, std::string_view raw) { append<false>(out, raw); }

  void appendAttribute(std::string& out, std::string_view raw) { append<true>(out, raw); }

  // Builds the escaped string first and writes it to the stream in one piece.
  void writeText(std::ostream& os, std::string_view raw) { os << text(raw); }

  void writeAttribute(std::ostream& os, std::string_view raw) { os << attribute(raw); }
} // namespace Zelvor::XMLEscape
