// Throughput of the XML SAX engine on a synthetic mzML-like document (many small elements
// with attributes plus long base64 text), plain and gzip-compressed, against Python's
// expat reader (pyexpat, a C parser) on the same files.
//
// Usage: XmlSaxParse [size in MB, default 200] [python interpreter, default python3]
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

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

  int runProgram(const std::vector<std::string>& args)
  {
    std::vector<char*> argv;
    for (const auto& a : args)
    {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    {
      return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

  const char* const expat_script = R"(
import sys, gzip, xml.parsers.expat
path = sys.argv[1]
counts = [0, 0]
def start(name, attrs):
    counts[0] += 1
def chars(data):
    counts[1] += len(data)
p = xml.parsers.expat.ParserCreate()
p.buffer_text = True
p.StartElementHandler = start
p.CharacterDataHandler = chars
opener = gzip.open if path.endswith('.gz') else open
with opener(path, 'rb') as f:
    p.ParseFile(f)
print(counts[0], counts[1])
)";
} // namespace

int main(int argc, char** argv)
{
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const std::string python = argc > 2 ? argv[2] : "python3";
  const fs::path dir = fs::temp_directory_path() / ("zelvor-bench-xml-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path plain = dir / "synthetic.mzML";
  writeDocument(plain, megabytes);
  if (runProgram({"gzip", "-k", "-1", plain.string()}) != 0)
  {
    std::cerr << "gzip failed\n";
    return 1;
  }
  const fs::path gz = dir / "synthetic.mzML.gz";
  const double size_mb = static_cast<double>(fs::file_size(plain)) / (1024.0 * 1024.0);
  std::cout << "document: " << size_mb << " MB plain, " << static_cast<double>(fs::file_size(gz)) / (1024.0 * 1024.0)
            << " MB gzip\n";

  for (const fs::path& file : {plain, gz})
  {
    CountingHandler handler;
    auto start = Clock::now();
    Zelvor::Internal::parseXMLFile(file.string(), handler);
    const double ours = seconds(start);
    std::cout << "zelvor  " << file.filename().string() << ": " << ours << " s, " << size_mb / ours << " MB/s, "
              << handler.elements << " elements, " << handler.characters << " characters\n";

    start = Clock::now();
    const int rc = runProgram({python, "-c", expat_script, file.string()});
    const double peer = seconds(start);
    std::cout << "expat   " << file.filename().string() << ": " << peer << " s, " << size_mb / peer << " MB/s"
              << (rc == 0 ? "" : " (peer failed)") << "\n";
  }
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::cout << "peak memory: zelvor " << self.ru_maxrss / 1024 << " MB, expat " << children.ru_maxrss / 1024 << " MB\n";
  fs::remove_all(dir);
  return 0;
}
