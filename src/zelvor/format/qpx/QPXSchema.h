// The column layouts of the QPX tables (quantms.io): feature, psm and protein-group views, with the
// file-level metadata keys, the natural primary key and the identity columns of each.
#pragma once

#include <zelvor/format/parquet/ParquetSchema.h>

#include <string>
#include <vector>

namespace Zelvor
{
  struct QPXView
  {
    std::string name;      // "feature", "psm", "pg"
    std::string file_type; // value of the 'file_type' metadata entry: "feature_file", "psm_file", "pg_file"
    std::string file_name; // "quantms.feature.parquet", ...
    // The record's columns in order, followed by the identity columns.
    ParquetSchema schema;
    // The file-level metadata keys every table of the view carries.
    std::vector<std::string> metadata_keys;
    // Columns that identify a row across writers (no derived identifiers).
    std::vector<std::string> primary_key;
    // Derived row identifiers and references between the tables; meaningful within one file set only.
    std::vector<std::string> identity_columns;
    // The view's own identifier column (its first identity column).
    const std::string& idColumn() const { return identity_columns.front(); }
  };

  class QPXSchema
  {
  public:
    static constexpr const char* version = "1.0";

    static const QPXView& feature();
    static const QPXView& psm();
    static const QPXView& pg();
    // "feature", "psm" or "pg"; throws InvalidValue for another name.
    static const QPXView& view(const std::string& name);
    // The view whose 'file_type' (or name) this is, or null.
    static const QPXView* viewOfFileType(const std::string& file_type);
    static std::vector<std::string> viewNames();
  };
} // namespace Zelvor
