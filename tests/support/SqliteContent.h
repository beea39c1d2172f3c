// The content of an SQLite file as text, for comparing files whose pages may be laid out
// differently: the schema in its order, then every table's rows in rowid order (rowid first),
// numbers to the last bit, texts and blobs as stored, NULL as such.
#pragma once

#include <filesystem>
#include <string>

namespace ZelvorTest
{
  std::string sqliteContent(const std::filesystem::path& path);
}
