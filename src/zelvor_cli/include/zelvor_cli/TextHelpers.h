// Small inline text helpers compiled into the framework and the tool programs.
// They work on bytes: no locale, case-sensitive.
#pragma once

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  using StringList = std::vector<std::string>;

  // Removes blanks, tabs, line feeds and carriage returns at both ends, in place.
  inline std::string& trimWhitespace(std::string& text)
  {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    if (begin != 0 || end != text.size())
    {
      text = text.substr(begin, end - begin);
    }
    return text;
  }


  // StringUtils::split (the core library's) splits with optional quote protection.

  // The pieces of `text` split at `separator` (empty pieces kept; an empty text gives none).
  inline StringList makeStringList(const std::string& text, char separator)
  {
    StringList result;
    StringUtils::split(text, separator, result, false);
    return result;
  }

  inline std::string joinStringList(const StringList& list, const std::string& separator)
  {
    std::string result;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      if (i > 0) result += separator;
      result += list[i];
    }
    return result;
  }

  inline bool startsWithText(const std::string& text, const std::string& prefix)
  {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
  }

  // The file name part of a source path (after the last '/' or '\'); points into `path`.
  inline const char* sourceFileBaseName(const char* path)
  {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
      if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
  }

  inline std::string numberToText(std::int32_t value)
  {
    std::string text;
    StringUtils::appendToStr(text, value);
    return text;
  }

  inline std::string appendNumberText(std::string&& text, std::int32_t value)
  {
    std::string result(std::move(text));
    StringUtils::appendToStr(result, value);
    return result;
  }

  inline std::string appendNumberText(std::string&& text, double value)
  {
    std::string result(std::move(text));
    StringUtils::appendToStr(result, value);
    return result;
  }

  inline std::string appendNumberText(std::string&& text, std::uint64_t value)
  {
    std::string result(std::move(text));
    StringUtils::appendToStr(result, value);
    return result;
  }

  // Quoting methods of quoteText.
  enum class QuoteMethod
  {
    NONE = 0,
    ESCAPE = 1,
    DOUBLE = 2
  };

  // Encloses `text` in `quote`; ESCAPE puts a backslash before backslashes and quotes,
  // DOUBLE doubles the quotes.
  inline std::string& quoteText(std::string& text, char quote, QuoteMethod method = QuoteMethod::ESCAPE)
  {
    std::string inner;
    inner.reserve(text.size() + 2);
    for (char c : text)
    {
      if (method == QuoteMethod::ESCAPE && (c == '\\' || c == quote)) inner += '\\';
      else if (method == QuoteMethod::DOUBLE && c == quote) inner += quote;
      inner += c;
    }
    text = quote + inner + quote;
    return text;
  }

  // Replaces every non-overlapping occurrence of `search`, scanning left to right.
  inline std::string& substituteText(std::string& text, const std::string& search, const std::string& replacement)
  {
    if (search.empty()) return text;
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (true)
    {
      const std::size_t hit = text.find(search, pos);
      if (hit == std::string::npos) break;
      result.append(text, pos, hit - pos);
      result += replacement;
      pos = hit + search.size();
    }
    result.append(text, pos, std::string::npos);
    text.swap(result);
    return text;
  }

  // "[1, 2, 3]" for number lists.
  inline std::ostream& operator<<(std::ostream& os, const std::vector<std::int32_t>& list)
  {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      if (i > 0) text += ", ";
      StringUtils::appendToStr(text, list[i]);
    }
    return os << text << "]";
  }

  inline std::ostream& operator<<(std::ostream& os, const std::vector<double>& list)
  {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      if (i > 0) text += ", ";
      text += StringUtils::toStr(list[i], true);
    }
    return os << text << "]";
  }
} // namespace Zelvor
