/*
 * Reads sqMass files into spectra and chromatograms and writes them through SqMassWriter.
 * transform opens the file read-only, checks the three core tables, reports run settings and
 * expected sizes to the consumer, then walks SPECTRUM and CHROMATOGRAM in id order, attaching
 * precursor, product and array rows from prepared statements that are rebound for each element.
 * readArrays decodes DATA rows with the parameters from encodingOf and checks that position and
 * intensity arrays have the same length. load routes transform into an MSExperiment through
 * Collect; store hands every element to a writer and finishes it.
 */
#include <zelvor/format/sqmass/SqMassFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/BinaryArrayCodec.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqmass/SqMassWriter.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // Maps a stored COMPRESSION code to decoding parameters: every code reads 64-bit doubles, code
    // 0 alone has the second field false, and codes 2 to 4 add a numpress scheme; any other code
    // is a ParseError naming the file.
    BinaryArrayCodec::Encoding encodingOf(int compression, const std::string& file)
    {
      using S = NumpressConfig::Scheme;
      switch (compression)
      {
        case 0: return {BinaryArrayCodec::Width::FLOAT64, false, S::NONE};
        case 1: return {BinaryArrayCodec::Width::FLOAT64, true, S::NONE};
        case 2: return {BinaryArrayCodec::Width::FLOAT64, true, S::LINEAR};
        case 3: return {BinaryArrayCodec::Width::FLOAT64, true, S::SLOF};
        case 4: return {BinaryArrayCodec::Width::FLOAT64, true, S::PIC};
        default:
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                      "unknown array compression " + std::to_string(compression));
      }
    }

    struct Arrays
    {
      std::vector<double> mz_or_rt, intensity, im;
      bool has_im = false;
    };

    // Loads the DATA rows of one element into arrays, which are cleared first so nothing carries
    // over from the previous element. With fill false the rows are stepped through without
    // decoding, so the element ends up with zero points.
    void readArrays(SqliteStatement& stmt, std::int64_t id, Arrays& arrays, const std::string& file, bool fill)
    {
      arrays = Arrays();
      stmt.reset();
      stmt.bind(1, id);
      std::string scratch;
      std::vector<double> values;
      while (stmt.step())
      {
        if (!fill) continue;
        const int compression = stmt.getInt(0);
        const int type = stmt.getInt(1);
        try
        {
          // values and scratch are reused across rows, and each decoded array is copied into its
          // slot; a codec ConversionError is rethrown as a ParseError with the element id.
          BinaryArrayCodec::decodeBytes(stmt.getBlob(2), encodingOf(compression, file), values, scratch);
        }
        catch (const Exception::ConversionError& e)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                      "array of element " + std::to_string(id) + ": " + e.getMessage());
        }
        switch (type)
        {
          case 0:
          // A spectrum's m/z and a chromatogram's retention times share one slot; when several
          // rows have the same type, the last one read wins.
          case 2: arrays.mz_or_rt = values; break;
          case 1: arrays.intensity = values; break;
          case 3:
            arrays.im = values;
            arrays.has_im = true;
            break;
          default: break; // array kinds of later versions are skipped
        }
      }
      // Checked only when filled; the ion mobility array is left to the caller, which uses it only
      // when its length matches.
      if (fill && arrays.mz_or_rt.size() != arrays.intensity.size())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                    "element " + std::to_string(id) + ": arrays differ in length");
      }
    }

    // Consumer for load: moves each element into the experiment and forwards size hints and
    // settings to it.
    class Collect : public Interfaces::IMSDataConsumer
    {
    public:
      explicit Collect(MSExperiment& e) : e_(e) {}
      void consumeSpectrum(MSSpectrum& s) override { e_.addSpectrum(std::move(s)); }
      void consumeChromatogram(MSChromatogram& c) override { e_.addChromatogram(std::move(c)); }
      void setExpectedSize(std::size_t s, std::size_t c) override
      {
        e_.reserveSpaceSpectra(s);
        e_.reserveSpaceChromatograms(c);
      }
      void setExperimentalSettings(const ExperimentalSettings& settings) override { e_.setExperimentalSettings(settings); }

    private:
      MSExperiment& e_;
    };
  } // namespace

  void SqMassFile::transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer) const
  {
    // A path that is missing or is not a regular file gives FileNotFound before any database is
    // opened.
    if (!std::filesystem::is_regular_file(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    SqliteDatabase db(filename, SqliteDatabase::Mode::READ_ONLY);
    bool valid = false;
    // A file that SQLite cannot read as a database throws from tableExists; that case, like a
    // missing table, is reported as not an sqMass file.
    try
    {
      valid = db.tableExists("DATA") && db.tableExists("SPECTRUM") && db.tableExists("CHROMATOGRAM");
    }
    catch (const Exception::BaseException&)
    {
      valid = false; // not a database at all
    }
    if (!valid) throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "not an sqMass file");

    std::size_t n_spectra = 0, n_chromatograms = 0;
    {
      // One query returns both totals; they count every row, before any MS level filter, and serve
      // only as reservation hints.
      auto count = db.prepare("SELECT (SELECT COUNT(*) FROM SPECTRUM), (SELECT COUNT(*) FROM CHROMATOGRAM)");
      if (count.step())
      {
        n_spectra = static_cast<std::size_t>(count.getInt64(0));
        n_chromatograms = static_cast<std::size_t>(count.getInt64(1));
      }
    }
    ExperimentalSettings settings;
    settings.setLoadedFilePath(filename);
    if (db.tableExists("RUN"))
    {
      // RUN is optional; only the native id of the lowest-numbered run is reported.
      auto run = db.prepare("SELECT NATIVE_ID FROM RUN ORDER BY ID LIMIT 1");
      if (run.step()) settings.setRunID(run.getText(0));
    }
    consumer->setExperimentalSettings(settings);
    // A kind that will not be loaded is announced with size 0.
    consumer->setExpectedSize(options_.getLoadSpectra() ? n_spectra : 0, options_.getLoadChromatograms() ? n_chromatograms : 0);
    const bool fill = options_.getFillData();
    Arrays arrays;

    if (options_.getLoadSpectra())
    {
      auto spectra = db.prepare("SELECT ID, NATIVE_ID, MSLEVEL, RETENTION_TIME, SCAN_POLARITY, DRIFT_TIME, DRIFT_TIME_UNIT "
                                "FROM SPECTRUM ORDER BY ID");
      auto precursors = db.prepare("SELECT ISOLATION_TARGET, ISOLATION_LOWER, ISOLATION_UPPER, MZ, CHARGE, ACTIVATION_ENERGY, "
                                   "DRIFT_TIME, SPECTRUM_REF FROM PRECURSOR WHERE SPECTRUM_ID = ?1");
      auto products = db.prepare("SELECT ISOLATION_TARGET, ISOLATION_LOWER, ISOLATION_UPPER FROM PRODUCT WHERE SPECTRUM_ID = ?1");
      auto data = db.prepare("SELECT COMPRESSION, DATA_TYPE, DATA FROM DATA WHERE SPECTRUM_ID = ?1");
      while (spectra.step())
      {
        MSSpectrum s;
        const std::int64_t id = spectra.getInt64(0);
        s.setNativeID(spectra.getText(1));
        s.setMSLevel(static_cast<unsigned>(spectra.getInt(2)));
        // Spectra outside the requested MS levels are skipped before their precursors, products or
        // arrays are queried, and never reach the consumer.
        if (!options_.containsMSLevel(static_cast<int>(s.getMSLevel()))) continue;
        s.setRT(spectra.getDouble(3));
        // NULL means unknown and 0 negative; any other value is positive. The writer stores 0 only
        // for negative and 1 otherwise, so a spectrum written with unknown polarity reads back as
        // positive.
        s.setPolarity(spectra.isNull(4) ? SpectrumSettings::Polarity::UNKNOWN
                      : spectra.getInt(4) == 0 ? SpectrumSettings::Polarity::NEGATIVE
                                               : SpectrumSettings::Polarity::POSITIVE);
        if (!spectra.isNull(5)) s.setDriftTime(spectra.getDouble(5));
        if (!spectra.isNull(6)) s.setDriftTimeUnit(static_cast<DriftTimeUnit>(spectra.getInt(6)));
        precursors.reset();
        precursors.bind(1, id);
        while (precursors.step())
        {
          Precursor p;
          p.setIsolationWindowTarget(precursors.getDouble(0));
          p.setIsolationWindowLowerOffset(precursors.getDouble(1));
          p.setIsolationWindowUpperOffset(precursors.getDouble(2));
          p.setMZ(precursors.getDouble(3));
          p.setCharge(precursors.getInt(4));
          p.setActivationEnergy(precursors.getDouble(5));
          p.setDriftTime(precursors.getDouble(6));
          p.setSpectrumRef(precursors.getText(7));
          s.getPrecursors().push_back(p);
        }
        products.reset();
        products.bind(1, id);
        while (products.step())
        {
          Product q;
          q.setMZ(products.getDouble(0));
          q.setIsolationWindowLowerOffset(products.getDouble(1));
          q.setIsolationWindowUpperOffset(products.getDouble(2));
          s.getProducts().push_back(q);
        }
        readArrays(data, id, arrays, filename, fill);
        s.resize(arrays.mz_or_rt.size());
        for (std::size_t i = 0; i < s.size(); ++i)
        {
          s[i].setMZ(arrays.mz_or_rt[i]);
          // Intensities are narrowed to float for spectrum peaks; when filled, readArrays has
          // already checked that both arrays have the same length, and otherwise both are empty.
          s[i].setIntensity(static_cast<float>(arrays.intensity[i]));
        }
        // Ion mobility is attached only when its length equals the peak count; a stored
        // millisecond unit is kept, and any other unit is recorded as VSSC.
        if (arrays.has_im && arrays.im.size() == s.size())
        {
          const DriftTimeUnit unit = s.getDriftTimeUnit() == DriftTimeUnit::MILLISECOND ? DriftTimeUnit::MILLISECOND
                                                                                      : DriftTimeUnit::VSSC;
          s.setIMData(std::vector<float>(arrays.im.begin(), arrays.im.end()), unit);
        }
        if (options_.getSortSpectraByMZ() && !s.isSorted()) s.sortByPosition();
        consumer->consumeSpectrum(s);
      }
    }
    if (options_.getLoadChromatograms())
    {
      auto chromatograms = db.prepare("SELECT ID, NATIVE_ID, TYPE FROM CHROMATOGRAM ORDER BY ID");
      auto precursors = db.prepare("SELECT ISOLATION_TARGET, ISOLATION_LOWER, ISOLATION_UPPER, MZ, CHARGE, ACTIVATION_ENERGY, "
                                   "DRIFT_TIME FROM PRECURSOR WHERE CHROMATOGRAM_ID = ?1");
      auto products = db.prepare("SELECT ISOLATION_TARGET, ISOLATION_LOWER, ISOLATION_UPPER FROM PRODUCT WHERE CHROMATOGRAM_ID = ?1");
      auto data = db.prepare("SELECT COMPRESSION, DATA_TYPE, DATA FROM DATA WHERE CHROMATOGRAM_ID = ?1");
      while (chromatograms.step())
      {
        MSChromatogram c;
        const std::int64_t id = chromatograms.getInt64(0);
        c.setNativeID(chromatograms.getText(1));
        if (!chromatograms.isNull(2)) c.setChromatogramType(static_cast<MSChromatogram::ChromatogramType>(chromatograms.getInt(2)));
        precursors.reset();
        precursors.bind(1, id);
        // A chromatogram takes only the first precursor row and the first product row; any further
        // rows are ignored, and a NULL MZ falls back to the isolation target.
        if (precursors.step())
        {
          Precursor& p = c.getPrecursor();
          p.setIsolationWindowTarget(precursors.getDouble(0));
          p.setIsolationWindowLowerOffset(precursors.getDouble(1));
          p.setIsolationWindowUpperOffset(precursors.getDouble(2));
          p.setMZ(precursors.isNull(3) ? precursors.getDouble(0) : precursors.getDouble(3));
          p.setCharge(precursors.getInt(4));
          p.setActivationEnergy(precursors.getDouble(5));
          p.setDriftTime(precursors.getDouble(6));
        }
        products.reset();
        products.bind(1, id);
        if (products.step())
        {
          Product& q = c.getProduct();
          q.setMZ(products.getDouble(0));
          q.setIsolationWindowLowerOffset(products.getDouble(1));
          q.setIsolationWindowUpperOffset(products.getDouble(2));
        }
        readArrays(data, id, arrays, filename, fill);
        c.resize(arrays.mz_or_rt.size());
        for (std::size_t i = 0; i < c.size(); ++i)
        {
          // DATA_TYPE 2 rows land in mz_or_rt, which here supplies retention times.
          c[i].setRT(arrays.mz_or_rt[i]);
          c[i].setIntensity(arrays.intensity[i]);
        }
        if (options_.getSortChromatogramsByRT() && !c.isSorted()) c.sortByPosition();
        consumer->consumeChromatogram(c);
      }
    }
  }

  void SqMassFile::load(const std::string& filename, MSExperiment& experiment) const
  {
    // The experiment is cleared first, so load replaces its contents rather than appending, and
    // ranges are computed once after every element is in.
    experiment.clear(true);
    Collect collect(experiment);
    transform(filename, &collect);
    experiment.setLoadedFilePath(filename);
    experiment.updateRanges();
  }

  void SqMassFile::store(const std::string& filename, const MSExperiment& experiment, std::uint64_t run_id) const
  {
    // Transactions of 500 elements; spectra are written before chromatograms, and the output is
    // committed under filename only inside writer.finish().
    SqMassWriter writer(filename, run_id, config_, 500);
    writer.setRunName(experiment.getRunID());
    for (const auto& s : experiment) writer.writeSpectrum(s);
    for (const auto& c : experiment.getChromatograms()) writer.writeChromatogram(c);
    writer.finish();
  }
} // namespace Zelvor
