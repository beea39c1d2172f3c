// A bare SAX pass through our XML engine (elements and characters counted, nothing built): the
// parse floor of the XML benchmarks, on the very file a benchmark reads. Also writes a synthetic
// mzML-like document (many small elements with attributes plus long base64 text).
//
//   XmlSaxParse generate FILE MEGABYTES
//   XmlSaxParse parse FILE            (plain or gzip)  prints: elements N characters N seconds S
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>


namespace
{
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;

  class CountingHandler : public Zelvor::Internal::XMLHandler
  {
  public:
    CountingHandler() : XMLHandler("bench", "") {}
    std::size_t elements = 0;
    std::size_t characters = 0;
    std::size_t accessions = 0;
    std::string scratch;

    bool tryOnStartElementUTF8(std::string_view qname, const Zelvor::Internal::XMLAttributes& attributes) override
    {
      ++elements;
      if (qname == "cvParam" && attributes.valueUTF8("accession", scratch))
      {
        accessions += scratch.size();
      }
      return true;
    }
    bool tryOnEndElementUTF8(std::string_view) override { return true; }
    bool tryOnCharactersUTF8(std::string_view chars) override
    {
      characters += chars.size();
      return true;
    }
  };

  void writeDocument(const fs::path& path, std::size_t megabytes)
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n<run id=\"r\">\n";
    std::string base64;
    for (int i = 0; i < 4096; ++i)
    {
      base64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
    }
    const std::size_t target = megabytes * 1024 * 1024;
    for (std::size_t i = 0; static_cast<std::size_t>(out.tellp()) < target; ++i)
    {
      out << "<spectrum index=\"" << i << "\" id=\"scan=" << i << "\" defaultArrayLength=\"1000\">\n";
      for (int k = 0; k < 8; ++k)
      {
        out << "  <cvParam cvRef=\"MS\" accession=\"MS:100051" << k << "\" name=\"param " << k << "\" value=\"" << i * 0.5
            << "\"/>\n";
      }
      for (int a = 0; a < 2; ++a)
      {
        out << "  <binaryDataArray encodedLength=\"4096\"><binary>" << base64 << "</binary></binaryDataArray>\n";
      }
      out << "</spectrum>\n";
    }
    out << "</run>\n</mzML>\n";
  }

  double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "generate" && argc > 3)
  {
    writeDocument(argv[2], std::stoul(argv[3]));
    return 0;
  }
  if (mode != "parse")
  {
    std::cerr << "usage: XmlSaxParse generate FILE MEGABYTES | XmlSaxParse parse FILE\n";
    return 2;
  }
  CountingHandler handler;
  const auto start = Clock::now();
  Zelvor::Internal::parseXMLFile(argv[2], handler);
  const double elapsed = seconds(start);
  std::cout << "elements " << handler.elements << " characters " << handler.characters << " seconds " << elapsed << "\n";
  return 0;
}
