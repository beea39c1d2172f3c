/*
 * Builds the column layouts of the three QPX tables once each and hands them out by reference.
 * Small helpers in the anonymous namespace turn a column name into a ParquetField of one fixed
 * type, and the nested lists of records are built from those same helpers, so the feature, psm and
 * pg views spell their shared columns the same way. Each public accessor keeps its view in a
 * function-local static that is made on the first call and reused afterwards. view() and
 * viewOfFileType() look a view up by its name or its file type through those accessors.
 */
#include <zelvor/format/qpx/QPXSchema.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  namespace
  {
    using T = ParquetType;
    // Strings and 32-bit integers default to non-nullable, while floats and string lists default
    // to nullable; a column that departs from its type's default passes the flag itself, as
    // calculated_mz does.
    ParquetField str(const std::string& name, bool nullable = false) { return ParquetField::scalar(name, T::String, nullable); }
    ParquetField i32(const std::string& name, bool nullable = false) { return ParquetField::scalar(name, T::Int32, nullable); }
    ParquetField f32(const std::string& name, bool nullable = true) { return ParquetField::scalar(name, T::Float, nullable); }
    ParquetField strings(const std::string& name, bool nullable = true) { return ParquetField::list(name, T::String, nullable, false); }
    // Every list of records wraps its members in a single non-nullable struct named "element", so
    // only the list as a whole may be null, which it is by default.
    ParquetField listOf(const std::string& name, std::vector<ParquetField> members, bool nullable = true)
    {
      return ParquetField::list(name, ParquetField::structure("element", std::move(members), false), nullable);
    }

    ParquetField modifications()
    {
      // Two levels deep: each modification has its name and a non-nullable list of position and
      // probability records, so one modification name can carry several positions.
      return listOf("modifications", {str("modification_name"), listOf("fields", {i32("position"), f32("localization_probability", false)}, false)});
    }
    ParquetField additionalScores() { return listOf("additional_scores", {str("score_name"), f32("score_value", false)}); }
    ParquetField cvParams() { return listOf("cv_params", {str("cv_name"), str("cv_value")}); }
    ParquetField intensities() { return listOf("intensities", {str("sample_accession"), str("channel"), f32("intensity", false)}); }
    ParquetField additionalIntensities()
    {
      return listOf("additional_intensities",
                    {str("sample_accession"), str("channel"),
                     listOf("additional_intensity", {str("intensity_name"), f32("intensity_value", false)}, false)});
    }
    // Identity columns are 64-bit integers and non-nullable unless asked, as the psm view's
    // feature_id is.
    ParquetField id(const std::string& name, bool nullable = false) { return ParquetField::scalar(name, T::Int64, nullable); }

    QPXView makeFeature()
    {
      QPXView v;
      v.name = "feature";
      v.file_type = "feature_file";
      v.file_name = "quantms.feature.parquet";
      // The record columns come first and feature_id, the view's only identity column, closes the
      // list.
      v.schema.fields = {str("sequence"), str("peptidoform"), modifications(), i32("precursor_charge"),
                         f32("posterior_error_probability"), i32("is_decoy"), f32("calculated_mz", false), f32("observed_mz", false),
                         additionalScores(), strings("mp_accessions"), f32("predicted_rt"), str("reference_file_name"), cvParams(),
                         str("scan"), f32("rt"), f32("ion_mobility"), intensities(), additionalIntensities(), strings("pg_accessions"),
                         str("anchor_protein"), i32("unique", true), f32("protein_global_qvalue"), f32("start_ion_mobility"),
                         f32("stop_ion_mobility"), strings("gg_accessions"), strings("gg_names"), str("scan_reference_file_name", true),
                         f32("rt_start"), f32("rt_stop"), id("feature_id")};
      v.metadata_keys = {"quantmsio_version", "creator", "file_type", "creation_date", "uuid", "software_provider"};
      // A feature is identified by its file, peptidoform, charge and retention time; feature_id is
      // derived, so it stays out of the key.
      v.primary_key = {"reference_file_name", "peptidoform", "precursor_charge", "rt"};
      v.identity_columns = {"feature_id"};
      return v;
    }

    QPXView makePsm()
    {
      QPXView v;
      v.name = "psm";
      v.file_type = "psm_file";
      v.file_name = "quantms.psm.parquet";
      // The first sixteen columns match the feature view's, from sequence to ion_mobility. Peak
      // data follows, and the list ends with psm_id and the nullable feature_id.
      v.schema.fields = {str("sequence"), str("peptidoform"), modifications(), i32("precursor_charge"),
                         f32("posterior_error_probability"), i32("is_decoy"), f32("calculated_mz", false), f32("observed_mz", false),
                         additionalScores(), strings("mp_accessions"), f32("predicted_rt"), str("reference_file_name"), cvParams(),
                         str("scan"), f32("rt"), f32("ion_mobility"), i32("num_peaks", true),
                         ParquetField::list("mz_array", T::Float, true, false), ParquetField::list("intensity_array", T::Float, true, false),
                         id("psm_id"), id("feature_id", true)};
      // Of the three views, only psm carries scan_format among its metadata keys.
      v.metadata_keys = {"quantmsio_version", "creator", "file_type", "creation_date", "uuid", "scan_format", "software_provider"};
      v.primary_key = {"reference_file_name", "scan", "peptidoform", "precursor_charge"};
      // psm_id is listed first, so idColumn() gives psm_id, while feature_id refers to a row of
      // the feature table.
      v.identity_columns = {"psm_id", "feature_id"};
      return v;
    }

    QPXView makePg()
    {
      QPXView v;
      v.name = "pg";
      v.file_type = "pg_file";
      v.file_name = "quantms.pg.parquet";
      v.schema.fields = {strings("pg_accessions"), strings("pg_names"), strings("gg_accessions"), strings("gg_names"),
                         str("reference_file_name"), f32("global_qvalue"), f32("pg_qvalue"), f32("intensity"), intensities(),
                         additionalIntensities(), i32("is_decoy"), i32("contaminant", true),
                         listOf("peptides", {str("protein_name"), i32("peptide_count")}, false), str("anchor_protein", true),
                         f32("sequence_coverage"), f32("molecular_weight"), additionalScores(), cvParams(), id("pg_id")};
      v.metadata_keys = {"quantmsio_version", "creator", "file_type", "creation_date", "uuid", "software_provider"};
      v.primary_key = {"reference_file_name", "pg_accessions"};
      v.identity_columns = {"pg_id"};
      return v;
    }
  } // namespace

  const QPXView& QPXSchema::feature()
  {
    // The view is built on the first call and lives for the rest of the program, so the returned
    // reference never dangles. C++ runs this initialisation only once, even with concurrent first
    // callers.
    static const QPXView view = makeFeature();
    return view;
  }

  const QPXView& QPXSchema::psm()
  {
    static const QPXView view = makePsm();
    return view;
  }

  const QPXView& QPXSchema::pg()
  {
    static const QPXView view = makePg();
    return view;
  }

  const QPXView& QPXSchema::view(const std::string& name)
  {
    // Only these exact lower-case names match, so "PSM" throws InvalidValue carrying the name
    // given.
    if (name == "feature") return feature();
    if (name == "psm") return psm();
    if (name == "pg") return pg();
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "unknown QPX view (known: psm, feature, pg)", name);
  }

  const QPXView* QPXSchema::viewOfFileType(const std::string& file_type)
  {
    // Feature, psm and pg are tried in turn, and either the file_type value or the short name
    // matches, so "psm_file" and "psm" both give the psm view. Any other string gives null instead
    // of an exception.
    for (const QPXView* v : {&feature(), &psm(), &pg()})
    {
      if (file_type == v->file_type || file_type == v->name) return v;
    }
    return nullptr;
  }

  // This list puts psm first, unlike the lookup order above; its names are exactly the ones view()
  // accepts.
  std::vector<std::string> QPXSchema::viewNames() { return {"psm", "feature", "pg"}; }
} // namespace Zelvor
