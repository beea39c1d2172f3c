/*
 * Parses an OBO file into a generic document. Tag-value pairs before the first stanza header go to
 * the header, and later pairs go to the most recent stanza, in file order with repeats kept.
 * Values lose trailing comments and {…} modifiers. quotedText unescapes a quoted value on request.
 * value, values and headerValue scan those pairs linearly.
 */
#include <zelvor/format/obo/OBOFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <fstream>

namespace Zelvor
{
  namespace
  {
    void trim(std::string& text)
    {
      const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
      std::size_t begin = 0;
      std::size_t end = text.size();
      while (begin < end && is_space(text[begin])) ++begin;
      while (end > begin && is_space(text[end - 1])) --end;
      text = text.substr(begin, end - begin);
    }

    // Cuts a trailing comment ("!" outside quotes, not escaped) and trailing "{...}" modifiers.
    std::string stripValue(const std::string& raw)
    {
      // A backslash skips the next character, so escaped quotes and '!' do not count. A '!' is a
      // comment only at the start or after whitespace and outside quotes, so `"a!b" ! note` keeps
      // `"a!b"`.
      bool in_quotes = false;
      std::size_t cut = raw.size();
      for (std::size_t i = 0; i < raw.size(); ++i)
      {
        const char c = raw[i];
        if (c == '\\')
        {
          ++i;
          continue;
        }
        if (c == '"') in_quotes = !in_quotes;
        else if (c == '!' && !in_quotes && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t'))
        {
          cut = i;
          break;
        }
      }
      std::string value = raw.substr(0, cut);
      trim(value);
      if (!value.empty() && value.back() == '}')
      {
        in_quotes = false;
        std::size_t open = std::string::npos;
        // The last unquoted '{' starts the modifier, for example `X {cardinality="1"}` becomes
        // "X". The open > 0 check keeps a value that is entirely "{...}".
        for (std::size_t i = 0; i < value.size(); ++i)
        {
          if (value[i] == '\\')
          {
            ++i;
            continue;
          }
          if (value[i] == '"') in_quotes = !in_quotes;
          else if (value[i] == '{' && !in_quotes) open = i;
        }
        if (open != std::string::npos && open > 0)
        {
          value.erase(open);
          trim(value);
        }
      }
      return value;
    }
  } // namespace

  std::string OBOStanza::value(const std::string& tag) const
  {
    // Returns the first match. An absent tag and an empty value both give an empty string.
    for (const auto& [key, val] : tags)
    {
      if (key == tag) return val;
    }
    return {};
  }

  std::vector<std::string> OBOStanza::values(const std::string& tag) const
  {
    std::vector<std::string> result;
    for (const auto& [key, val] : tags)
    {
      if (key == tag) result.push_back(val);
    }
    return result;
  }

  std::string OBODocument::headerValue(const std::string& tag) const
  {
    for (const auto& [key, val] : header)
    {
      if (key == tag) return val;
    }
    return {};
  }

  void OBOFile::load(const std::string& filename, OBODocument& document)
  {
    if (!File::exists(filename) || File::isDirectory(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    std::ifstream in(filename, std::ios::binary);
    if (!in)
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    // Reset before reading; if a ParseError is thrown, the document holds the lines read so far.
    document = OBODocument();
    OBOStanza* current = nullptr;
    std::string line;
    std::size_t line_number = 0;
    while (std::getline(in, line))
    {
      ++line_number;
      trim(line);
      // Whole-line comments are recognised only after trimming.
      if (line.empty() || line.front() == '!') continue;
      if (line.front() == '[')
      {
        const auto close = line.find(']');
        if (close == std::string::npos)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      filename + ":" + std::to_string(line_number), "unterminated stanza header");
        }
        // The stanza type is the text between the brackets; anything after ']' is ignored. current
        // is taken again after each push_back because the vector may reallocate.
        document.stanzas.push_back(OBOStanza{line.substr(1, close - 1), {}});
        current = &document.stanzas.back();
        continue;
      }
      // Splitting at the first colon keeps colons inside values, as in "id: MS:1000031". An empty
      // tag is an error.
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon == 0)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    filename + ":" + std::to_string(line_number), "expected 'tag: value'");
      }
      std::string tag = line.substr(0, colon);
      trim(tag);
      std::string value = stripValue(line.substr(colon + 1));
      if (current) current->tags.emplace_back(std::move(tag), std::move(value));
      else document.header.emplace_back(std::move(tag), std::move(value));
    }
    // bad() separates a read failure from the normal end of file, which only sets eof and fail.
    if (in.bad())
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
  }

  std::string OBOFile::quotedText(const std::string& value)
  {
    // Unquoted values are returned unchanged.
    if (value.empty() || value.front() != '"') return value;
    std::string result;
    for (std::size_t i = 1; i < value.size(); ++i)
    {
      const char c = value[i];
      // Stops at the first unescaped quote and drops what follows, so `"a\"b" [ref]` gives `a"b`.
      // \n, \t and \W become newline, tab and space.
      if (c == '"') break;
      if (c == '\\' && i + 1 < value.size())
      {
        const char next = value[++i];
        if (next == 'n') result += '\n';
        else if (next == 't') result += '\t';
        else if (next == 'W') result += ' ';
        else result += next;
        continue;
      }
      result += c;
    }
    return result;
  }
} // namespace Zelvor
