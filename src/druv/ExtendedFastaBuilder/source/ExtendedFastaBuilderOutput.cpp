/*
 * Creates and tracks one spool file per prefix, then stitches the spools into the final PEFF file.
 * PeffSpoolSet creates a spool through createUniqueFile the first time a prefix is seen and
 * remembers that order in prefix_order_. closeAll has to run before assemblePeffFile re-reads the
 * files, and removeAll deletes them afterwards. assemblePeffFile writes the fixed header and the
 * header blocks, then copies each spool in that same prefix order through an AtomicFileWriter
 * whose commit decides success.
 */
#include "ExtendedFastaBuilderOutput.h"

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <regex>
#include <unistd.h>

namespace Zelvor
{
  namespace
  {
    constexpr std::size_t kStreamBuffer = 1 << 20;

    // A given buffer is installed before open and has to outlive the stream. The stream is
    // returned even when open fails, so callers test its state.
    std::unique_ptr<std::ofstream> openForWriting(const std::string& path, std::vector<char>* buffer = nullptr)
    {
      auto stream = std::make_unique<std::ofstream>();
      if (buffer != nullptr) stream->rdbuf()->pubsetbuf(buffer->data(), static_cast<std::streamsize>(buffer->size()));
      stream->open(path, std::ios::binary | std::ios::trunc);
      return stream;
    }
  } // namespace

  std::string dbVersionFromFileName(const std::string& path)
  {
    // Matches a year 19xx or 20xx, a month 01 to 12 and a day 01 to 31 joined by underscores, and
    // only where the date starts the name or ends it or is bounded by "_", "." or "-".
    static const std::regex date_pattern(
        R"((?:^|[_.-])((?:19|20)\d{2}_(?:0[1-9]|1[0-2])_(?:0[1-9]|[12]\d|3[01]))(?=[_.-]|$))",
        std::regex::ECMAScript);
    const std::string name = std::filesystem::path(path).filename().string();
    std::string result;
    // Each match overwrites result, so the last date in the name wins and no match leaves "".
    for (auto it = std::sregex_iterator(name.begin(), name.end(), date_pattern); it != std::sregex_iterator(); ++it)
    {
      result = (*it)[1].str();
    }
    return result;
  }

  bool isValidPeffPrefix(const std::string& prefix)
  {
    if (prefix.empty()) return false;
    for (const char c : prefix)
    {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    return true;
  }

  bool hasControlCharacters(const std::string& text)
  {
    for (const char c : text)
    {
      // The cast to unsigned keeps bytes 0x80 and above, which can be negative as char, from being
      // taken for control characters.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
  }

  std::string parentDirectory(const std::string& path)
  {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
  }

  std::string createUniqueFile(const std::string& directory, const std::string& stem)
  {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
      std::string suffix(12, 'x');
      // sizeof(alphabet) - 1 leaves out the terminating NUL, giving 36 symbols.
      for (char& c : suffix) c = alphabet[generator() % (sizeof(alphabet) - 1)];
      // The process id tells a later run (or the user) whether the writer of a leftover is still running.
      const std::string candidate =
        (std::filesystem::path(directory) / ("." + stem + "-" + std::to_string(::getpid()) + "-" + suffix + ".tmp")).string();
      // O_EXCL makes creation fail with EEXIST when the name is taken, so an existing file is
      // never reused. The descriptor is closed at once and the path is reopened later by name.
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0)
      {
        ::close(fd);
        return candidate;
      }
      // Any other error, such as a missing or unwritable directory, would repeat on every attempt,
      // so it gives up at once. After 100 name collisions it also returns "".
      if (errno != EEXIST) return {};
    }
    return {};
  }

  PeffSpoolSet::PeffSpoolSet(std::string directory) : directory_(std::move(directory)) {}

  PeffSpoolSet::~PeffSpoolSet()
  {
    removeAll();
  }

  SpoolFile* PeffSpoolSet::spoolFor(const std::string& prefix)
  {
    const auto it = spools_.find(prefix);
    if (it != spools_.end()) return &it->second;
    const std::string path = createUniqueFile(directory_, "ExtendedFastaBuilder-spool");
    if (path.empty())
    {
      // No file name was fixed, so a wildcard pattern of the spool names is reported as the failed
      // path.
      failed_path_ = (std::filesystem::path(directory_) / ".ExtendedFastaBuilder-spool-*-*.tmp").string();
      return nullptr;
    }
    // The path is recorded before opening, so a file that exists but cannot be opened is still
    // deleted by removeAll.
    created_paths_.push_back(path);
    removed_on_termination_.emplace_back(path);
    SpoolFile spool;
    spool.path = path;
    spool.stream = openForWriting(path);
    if (!*spool.stream)
    {
      failed_path_ = path;
      return nullptr;
    }
    // The map orders prefixes alphabetically, while prefix_order_ keeps first-use order, which
    // both the header blocks and assembly follow.
    prefix_order_.push_back(prefix);
    return &spools_.emplace(prefix, std::move(spool)).first->second;
  }

  bool PeffSpoolSet::closeAll()
  {
    bool ok = true;
    for (const std::string& prefix : prefix_order_)
    {
      SpoolFile& spool = spools_.at(prefix);
      if (!spool.stream || !spool.stream->is_open()) continue;
      spool.stream->flush();
      spool.stream->close();
      if (spool.stream->fail() && ok)
      {
        ok = false;
        failed_path_ = spool.path;
      }
    }
    return ok;
  }

  void PeffSpoolSet::removeAll()
  {
    for (auto& [prefix, spool] : spools_)
    {
      if (spool.stream && spool.stream->is_open()) spool.stream->close();
    }
    // Once cleared, later calls (including the destructor's) remove nothing. failed_path_ is kept
    // for error messages.
    for (const std::string& path : created_paths_) std::remove(path.c_str());
    created_paths_.clear();
    removed_on_termination_.clear();
  }

  PeffAssemblyResult assemblePeffFile(const std::string& output, const std::vector<PeffHeaderBlock>& blocks,
                                      PeffSpoolSet& spools, std::string& failed_path, std::string* cause)
  {
    const auto failure = [&](PeffAssemblyResult result, const std::string& path, const std::string& why) {
      failed_path = path;
      if (cause != nullptr) *cause = why;
      return result;
    };
    std::unique_ptr<AtomicFileWriter> writer;
    try
    {
      writer = std::make_unique<AtomicFileWriter>(output);
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      return failure(PeffAssemblyResult::OutputNotOpened, output, e.getMessage());
    }
    std::ostream& out = writer->stream();
    out << "# PEFF 1.0\n# GeneralComment=Generated by ExtendedFastaBuilder\n# //\n";
    for (const PeffHeaderBlock& block : blocks) writeHeaderBlock(out, block);

    std::vector<char> chunk(kStreamBuffer);
    for (const std::string& prefix : spools.prefixOrder())
    {
      const SpoolFile& spool = spools.spools().at(prefix);
      std::ifstream in(spool.path, std::ios::binary);
      if (!in) return failure(PeffAssemblyResult::SpoolNotReadable, spool.path, systemErrorText(errno));
      // The final read is short and sets eof and fail, but gcount still reports its bytes, which
      // are written before the loop ends. For example, a 2.5 MiB spool takes reads of 1, 1 and 0.5
      // MiB.
      while (in && out)
      {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) out.write(chunk.data(), got);
      }
      // bad() separates a real read error from the expected end of file. A failed output stream
      // breaks out instead and is reported by commit.
      if (in.bad()) return failure(PeffAssemblyResult::SpoolNotReadable, spool.path, "reading failed");
      if (!out) break;
    }
    try
    {
      writer->commit(); // checks every write, the close and the rename
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      return failure(PeffAssemblyResult::OutputWriteFailed, output, e.getMessage());
    }
    return PeffAssemblyResult::Written;
  }
} // namespace Zelvor
