/*
 * Reads and writes trafoXML. load parses the file with a SAX handler that collects the model name,
 * the Param settings and the Pair data points. It then builds a TransformationDescription from the
 * points and, when asked, fits the named model with those settings. store goes the other way: it
 * builds the whole document in one string and hands it to an AtomicFileWriter. The type attribute
 * of each Param is worked out from the text of its value.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>

namespace Zelvor
{
  namespace
  {
    // Only start tags carry data in this format, so the end-tag and character callbacks accept
    // everything and do nothing.
    class TrafoXMLHandler : public Internal::XMLHandler
    {
    public:
      explicit TrafoXMLHandler(const std::string& filename) : XMLHandler(filename, "1.0") {}

      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        if (name == "Transformation")
        {
          // A second Transformation element replaces the model name but keeps the settings and
          // pairs read so far.
          if (!attributes.valueUTF8("name", model_type)) fatalError("Transformation without a name");
          seen_transformation = true;
        }
        else if (name == "Param")
        {
          std::string key, value;
          if (!attributes.valueUTF8("name", key)) fatalError("Param without a name");
          // The value attribute may be missing; the setting then holds an empty string. If a name
          // repeats, the last value wins.
          attributes.valueUTF8("value", value);
          settings[key] = value;
        }
        else if (name == "Pair")
        {
          TransformationDataPoint point;
          point.first = number_(attributes, "from");
          point.second = number_(attributes, "to");
          // The note is optional and stays empty when it is absent.
          attributes.valueUTF8("note", point.note);
          data.push_back(std::move(point));
        }
        return true;
      }
      bool tryOnEndElementUTF8(std::string_view) override { return true; }
      bool tryOnCharactersUTF8(std::string_view) override { return true; }

      std::string model_type = "none";
      bool seen_transformation = false;
      TransformationModelSettings settings;
      TransformationDescription::DataPoints data;

    private:
      double number_(const Internal::XMLAttributes& attributes, std::string_view name) const
      {
        std::string text;
        double value = 0.0;
        // The attribute is trimmed before parsing, so " 12.5 " gives 12.5. An attribute that is
        // missing, empty or not numeric stops the parse.
        if (!attributes.valueUTF8(name, text) || !StringUtils::tryToDouble(StringUtils::trimView(text), value))
        {
          fatalError("Pair needs a number in '" + std::string(name) + "'");
        }
        return value;
      }
    };

    // The integer test runs first, so "3" is typed as int, "3.5" as float and "abc" as string.
    const char* settingType(const std::string& text)
    {
      std::int64_t integer = 0;
      if (StringUtils::tryToInt64(text, integer)) return "int";
      double number = 0.0;
      if (StringUtils::tryToDouble(text, number)) return "float";
      return "string";
    }
  } // namespace

  TransformationXMLFile::TransformationXMLFile() : XMLFile("", "1.0") {}

  void TransformationXMLFile::load(const std::string& filename, TransformationDescription& transformation, bool fit_model)
  {
    TrafoXMLHandler handler(filename);
    parse_(filename, &handler);
    // A file that parses but has no Transformation element is rejected here, because the handler
    // itself does not require one.
    if (!handler.seen_transformation)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "no Transformation element");
    }
    TransformationDescription result(handler.data);
    if (fit_model)
    {
      try
      {
        // Fitting can fail for the stored data, for example when there are too few points for the
        // model. The error is rethrown as a ParseError that names the model and the file.
        result.fitModel(handler.model_type, handler.settings);
      }
      catch (const Exception::BaseException& e)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                    "cannot fit the '" + handler.model_type + "' model: " + e.what());
      }
    }
    // The caller's object is replaced only after parsing and fitting have both succeeded, so on
    // any exception it keeps its old contents.
    transformation = std::move(result);
  }

  void TransformationXMLFile::store(const std::string& filename, const TransformationDescription& transformation)
  {
    AtomicFileWriter file(filename);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrafoXML version=\"1.0\">\n\t<Transformation name=\"" +
                      XMLEscape::attribute(transformation.getModelType()) + "\">\n";
    auto settings = transformation.getModelParameters();
    // A linear model with data points gets its slope and intercept back from refitting on load, so
    // only the settings that cannot be rederived are written. The copy above is edited, and the
    // description itself stays unchanged.
    if (transformation.getModelType() == "linear" && !transformation.getDataPoints().empty())
    {
      settings.erase("slope");
      settings.erase("intercept");
    }
    for (const auto& [key, value] : settings)
    {
      out += "\t\t<Param type=\"" + std::string(settingType(value)) + "\" name=\"" + XMLEscape::attribute(key) + "\" value=\"" +
             XMLEscape::attribute(value) + "\"/>\n";
    }
    const auto& data = transformation.getDataPoints();
    out += "\t\t<Pairs count=\"" + std::to_string(data.size()) + "\">\n";
    for (const auto& point : data)
    {
      out += "\t\t\t<Pair from=\"";
      StringUtils::appendToStr(out, point.first, true);
      out += "\" to=\"";
      StringUtils::appendToStr(out, point.second, true);
      out += '"';
      if (!point.note.empty()) out += " note=\"" + XMLEscape::attribute(point.note) + "\"";
      out += "/>\n";
    }
    out += "\t\t</Pairs>\n\t</Transformation>\n</TrafoXML>\n";
    // Nothing reaches the final file name until commit, so a failure part way through leaves any
    // earlier file in place.
    file.stream().write(out.data(), std::streamsize(out.size()));
    file.commit();
  }
} // namespace Zelvor
