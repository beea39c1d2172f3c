// ExtendedFastaBuilder's input side, one operation per process (bench/run_peff_bench.py measures the
// processes, runs the tool itself and checks the outputs):
//   peff_convert generate FILE MEGABYTES DATA_DIR  UniProtKB XML of at least MEGABYTES from the real
//                                                  entries in DATA_DIR, every copy varied
//   peff_convert parse FILE                        bare SAX pass through the same XML engine (UTF-16
//                                                  events, text collected): the parse floor
//   peff_convert read FILE                         the UniProt reader alone (entries built, dropped)
// Each prints "entries N".
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
  class CountingHandler : public Zelvor::Internal::XMLHandler
  {
  public:
    CountingHandler() : XMLHandler("bench", "") {}
    void onStartElement(const char16_t* qname, const Zelvor::Internal::XMLAttributes& attributes) override
    {
      ++elements;
      text.clear();
      if (qname[0] == u'e' && qname[1] == u'n' && qname[2] == u't' && qname[3] == u'r' && qname[4] == u'y' && qname[5] == 0)
      {
        ++entries;
      }
      (void)attributes;
    }
    void onEndElement(const char16_t*) override {}
    void onCharacters(const char16_t* chars, std::size_t length) override { text.append(chars, length); }
    std::uint64_t elements = 0;
    std::uint64_t entries = 0;
    std::u16string text;
  };

  class BareFile : public Zelvor::Internal::XMLFile
  {
  public:
    void run(const std::string& path, CountingHandler& handler) { parse_(path, handler, false); }
  };

  // The <entry> elements of the shared files.
  std::vector<std::string> sampleEntries(const fs::path& folder)
  {
    std::vector<std::string> entries;
    for (const auto& file : fs::directory_iterator(folder))
    {
      if (file.path().extension() != ".xml") continue;
      std::ifstream in(file.path(), std::ios::binary);
      const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::size_t pos = 0;
      while ((pos = xml.find("<entry", pos)) != std::string::npos)
      {
        const std::size_t end = xml.find("</entry>", pos) + 8;
        entries.push_back(xml.substr(pos, end - pos));
        pos = end;
      }
    }
    return entries;
  }

  // Writes entries round-robin until the file holds `bytes`. Every copy differs: the accession and
  // full name carry the copy number, and the sequence gets a tail of 0 to 399 residues of its own
  // (its length attribute follows), so entries vary in content and size.
  std::uint64_t generate(const fs::path& path, const std::vector<std::string>& entries, std::uint64_t bytes)
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uniprot xmlns=\"http://uniprot.org/uniprot\">\n";
    std::mt19937_64 random(20240601);
    static const char residues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::uint64_t written = 0;
    std::uint64_t count = 0;
    const auto insertAfter = [](std::string& text, const std::string& tag, const std::string& suffix) {
      const std::size_t at = text.find(tag);
      if (at == std::string::npos) return;
      const std::size_t end = text.find('<', at + tag.size());
      text.insert(end, suffix);
    };
    while (written < bytes)
    {
      for (const std::string& entry : entries)
      {
        std::string copy = entry;
        const std::string number = std::to_string(count);
        insertAfter(copy, "<accession>", "_" + number);
        insertAfter(copy, "<fullName>", " copy " + number);
        const std::size_t seq = copy.find("<sequence length=\"");
        if (seq != std::string::npos)
        {
          const std::size_t value = seq + 18;
          const std::size_t value_end = copy.find('"', value);
          const std::size_t body = copy.find('>', value_end) + 1;
          const std::size_t body_end = copy.find("</sequence>", body);
          std::string tail(random() % 400, 'A');
          for (char& c : tail) c = residues[random() % 20];
          copy.insert(body_end, tail);
          const std::size_t length = std::stoul(copy.substr(value, value_end - value)) + tail.size();
          copy.replace(value, value_end - value, std::to_string(length));
        }
        out << copy << '\n';
        written += copy.size() + 1;
        ++count;
      }
    }
    out << "</uniprot>\n";
    return count;
  }
} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 2 ? argv[1] : "";
  try
  {
    if (mode == "generate" && argc > 4)
    {
      const auto entries = sampleEntries(argv[4]);
      std::printf("entries %llu distinct %zu\n",
                  static_cast<unsigned long long>(generate(argv[2], entries, std::stoull(argv[3]) << 20)), entries.size());
    }
    else if (mode == "parse")
    {
      CountingHandler handler;
      BareFile().run(argv[2], handler);
      std::printf("entries %llu\n", static_cast<unsigned long long>(handler.entries));
    }
    else if (mode == "read")
    {
      std::uint64_t n = 0;
      Zelvor::UniProtXMLFile().load(argv[2], [&](Zelvor::UniProtEntry&&) { ++n; });
      std::printf("entries %llu\n", static_cast<unsigned long long>(n));
    }
    else
    {
      std::cerr << "usage: peff_convert generate FILE MEGABYTES DATA_DIR | parse FILE | read FILE\n";
      return 2;
    }
  }
  catch (const std::exception& e)
  {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
