/*
 * Writes spectra and chromatograms into a new sqMass database opened on an AtomicOutput's
 * temporary path. Each write calls begin_, which opens a transaction when none is open and inserts
 * the RUN row once. The write then inserts the element, its precursor and product rows and its
 * encoded arrays through cached statements, and commitIfFull_ commits after transaction_size_
 * elements. finish commits the last batch, builds the lookup indexes, and closes every statement
 * and the connection before committing the output, so the file appears under its name complete and
 * closed.
 */
#include <zelvor/format/sqmass/SqMassWriter.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/format/BinaryArrayCodec.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <filesystem>

namespace Zelvor
{
  namespace fs = std::filesystem;

  namespace
  {
    // Tables only; finish adds the indexes after all rows have been inserted.
    constexpr const char* kSchema =
      "CREATE TABLE RUN(ID INTEGER PRIMARY KEY, FILENAME TEXT, NATIVE_ID TEXT);"
      "CREATE TABLE SPECTRUM(ID INTEGER PRIMARY KEY, RUN_ID INTEGER, NATIVE_ID TEXT, MSLEVEL INTEGER, "
      "RETENTION_TIME REAL, SCAN_POLARITY INTEGER, DRIFT_TIME REAL, DRIFT_TIME_UNIT INTEGER);"
      "CREATE TABLE CHROMATOGRAM(ID INTEGER PRIMARY KEY, RUN_ID INTEGER, NATIVE_ID TEXT, TYPE INTEGER);"
      "CREATE TABLE PRECURSOR(CHROMATOGRAM_ID INTEGER, SPECTRUM_ID INTEGER, ISOLATION_TARGET REAL, "
      "ISOLATION_LOWER REAL, ISOLATION_UPPER REAL, MZ REAL, CHARGE INTEGER, ACTIVATION_ENERGY REAL, "
      "DRIFT_TIME REAL, SPECTRUM_REF TEXT);"
      "CREATE TABLE PRODUCT(CHROMATOGRAM_ID INTEGER, SPECTRUM_ID INTEGER, ISOLATION_TARGET REAL, "
      "ISOLATION_LOWER REAL, ISOLATION_UPPER REAL);"
      "CREATE TABLE DATA(SPECTRUM_ID INTEGER, CHROMATOGRAM_ID INTEGER, COMPRESSION INTEGER, DATA_TYPE INTEGER, DATA BLOB);";
  } // namespace

  // transaction_size is clamped to at least 1, so 0 or a negative value commits after every
  // element.
  SqMassWriter::SqMassWriter(const std::string& filename, std::uint64_t run_id, const SqMassFile::Config& config,
                             int transaction_size)
    : filename_(filename), output_(std::make_unique<AtomicOutput>(filename, AtomicOutput::Kind::SQLITE)),
      run_id_(run_id), config_(config), transaction_size_(std::max(1, transaction_size))
  {
    try
    {
      db_ = std::make_unique<SqliteDatabase>(output_->temporaryPath(), SqliteDatabase::Mode::CREATE);
      // Without a journal and without syncs, inserts avoid extra writes; the file becomes the
      // output only when finish commits it.
      db_->execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
      db_->execute(kSchema);
    }
    catch (const Exception::BaseException& e)
    {
      // The connection is closed before the exception leaves, in the same order the destructor
      // keeps; every failure is reported as UnableToCreateFile naming the final filename, not the
      // temporary.
      db_.reset();
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, e.getMessage());
    }
  }

  SqMassWriter::~SqMassWriter()
  {
    // Close the database before the AtomicOutput removes an unfinished temporary.
    statements_.clear();
    db_.reset();
  }

  SqliteStatement& SqMassWriter::statement_(const char* sql)
  {
    // The SQL texts are constants: their addresses identify them.
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<SqliteStatement>(*db_, sql)).first;
    it->second->reset(true);
    return *it->second;
  }

  void SqMassWriter::begin_()
  {
    // in_transaction_ counts the elements written in the open transaction; 0 means none is open
    // yet.
    if (in_transaction_ == 0) db_->execute("BEGIN TRANSACTION");
    // The RUN row is written with the first element, so the run name set before that is the one
    // stored, in both FILENAME and NATIVE_ID; later changes to run_name_ do not reach the file.
    if (!run_written_)
    {
      auto& stmt = statement_("INSERT INTO RUN(ID, FILENAME, NATIVE_ID) VALUES(?1, ?2, ?3)");
      stmt.bind(1, static_cast<std::int64_t>(run_id_)).bind(2, run_name_).bind(3, run_name_);
      stmt.run();
      run_written_ = true;
    }
  }

  void SqMassWriter::commitIfFull_()
  {
    // With transaction_size_ 500, the 500th element raises the count to 500 and commits; the
    // counter returns to 0 and the next begin_ opens a new transaction.
    if (++in_transaction_ >= transaction_size_)
    {
      db_->execute("COMMIT");
      in_transaction_ = 0;
    }
  }

  void SqMassWriter::writeArray_(bool spectrum, std::int64_t id, int data_type, const std::vector<double>& values, int scheme)
  {
    NumpressConfig np;
    int compression = 1;
    // Numpress is requested only when lossy compression is configured; otherwise np keeps its
    // defaults.
    if (config_.use_lossy_numpress)
    {
      np.scheme = static_cast<NumpressConfig::Scheme>(scheme);
      np.linear_mass_accuracy = config_.linear_fp_mass_acc;
    }
    const auto used = BinaryArrayCodec::encodeBytes(values.data(), values.size(), BinaryArrayCodec::Width::FLOAT64, true, np,
                                                    raw_, scratch_);
    // The COMPRESSION code follows the scheme encodeBytes reports as used, not the one requested,
    // so a reader decodes what was actually applied; raw_ and scratch_ are reused between calls.
    switch (used.numpress)
    {
      case NumpressConfig::Scheme::LINEAR: compression = 2; break;
      case NumpressConfig::Scheme::SLOF: compression = 3; break;
      case NumpressConfig::Scheme::PIC: compression = 4; break;
      case NumpressConfig::Scheme::NONE: compression = 1; break;
    }
    auto& stmt = statement_("INSERT INTO DATA(SPECTRUM_ID, CHROMATOGRAM_ID, COMPRESSION, DATA_TYPE, DATA) "
                             "VALUES(?1, ?2, ?3, ?4, ?5)");
    // Exactly one of the two owner ids is set, and the other is NULL.
    if (spectrum) stmt.bind(1, id).bindNull(2);
    else stmt.bindNull(1).bind(2, id);
    stmt.bind(3, compression).bind(4, data_type).bindBlob(5, raw_.data(), raw_.size());
    stmt.run();
  }

  void SqMassWriter::writeSpectrum(const MSSpectrum& s)
  {
    begin_();
    const std::int64_t id = next_spectrum_id_++;
    {
      auto& stmt = statement_("INSERT INTO SPECTRUM(ID, RUN_ID, NATIVE_ID, MSLEVEL, RETENTION_TIME, SCAN_POLARITY, "
                               "DRIFT_TIME, DRIFT_TIME_UNIT) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      stmt.bind(1, id).bind(2, static_cast<std::int64_t>(run_id_)).bind(3, s.getNativeID());
      stmt.bind(4, static_cast<std::int64_t>(s.getMSLevel())).bind(5, s.getRT());
      // Negative is stored as 0, and every other polarity, unknown included, as 1.
      stmt.bind(6, s.getPolarity() == SpectrumSettings::Polarity::NEGATIVE ? 0 : 1);
      stmt.bind(7, s.getDriftTime()).bind(8, static_cast<int>(s.getDriftTimeUnit()));
      stmt.run();
    }
    for (const auto& p : s.getPrecursors())
    {
      auto& stmt = statement_("INSERT INTO PRECURSOR(CHROMATOGRAM_ID, SPECTRUM_ID, ISOLATION_TARGET, ISOLATION_LOWER, "
                               "ISOLATION_UPPER, MZ, CHARGE, ACTIVATION_ENERGY, DRIFT_TIME, SPECTRUM_REF) "
                               "VALUES(NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      stmt.bind(1, id).bind(2, p.getIsolationWindowTarget()).bind(3, p.getIsolationWindowLowerOffset());
      stmt.bind(4, p.getIsolationWindowUpperOffset()).bind(5, p.getMZ()).bind(6, p.getCharge());
      stmt.bind(7, p.getActivationEnergy()).bind(8, p.getDriftTime()).bind(9, p.getSpectrumRef());
      stmt.run();
    }
    for (const auto& p : s.getProducts())
    {
      auto& stmt = statement_("INSERT INTO PRODUCT(CHROMATOGRAM_ID, SPECTRUM_ID, ISOLATION_TARGET, ISOLATION_LOWER, "
                               "ISOLATION_UPPER) VALUES(NULL, ?1, ?2, ?3, ?4)");
      stmt.bind(1, id).bind(2, p.getMZ()).bind(3, p.getIsolationWindowLowerOffset()).bind(4, p.getIsolationWindowUpperOffset());
      stmt.run();
    }
    // values_ is one buffer reused for each array: m/z is written with the linear scheme,
    // intensities with slof, and ion mobility with none, so numpress is never requested for ion
    // mobility.
    values_.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) values_[i] = s[i].getMZ();
    writeArray_(true, id, 0, values_, static_cast<int>(NumpressConfig::Scheme::LINEAR));
    for (std::size_t i = 0; i < s.size(); ++i) values_[i] = s[i].getIntensity();
    writeArray_(true, id, 1, values_, static_cast<int>(NumpressConfig::Scheme::SLOF));
    if (s.containsIMData())
    {
      // The ion mobility values come from the float data array at the index getIMData() reports.
      const auto& im = s.getFloatDataArrays()[s.getIMData().first];
      values_.assign(im.begin(), im.end());
      writeArray_(true, id, 3, values_, static_cast<int>(NumpressConfig::Scheme::NONE));
    }
    commitIfFull_();
  }

  void SqMassWriter::writeChromatogram(const MSChromatogram& c)
  {
    begin_();
    const std::int64_t id = next_chromatogram_id_++;
    {
      auto& stmt = statement_("INSERT INTO CHROMATOGRAM(ID, RUN_ID, NATIVE_ID, TYPE) VALUES(?1, ?2, ?3, ?4)");
      stmt.bind(1, id).bind(2, static_cast<std::int64_t>(run_id_)).bind(3, c.getNativeID());
      stmt.bind(4, static_cast<int>(c.getChromatogramType()));
      stmt.run();
    }
    // A chromatogram always gets one precursor row and one product row, even when they hold only
    // default values.
    const Precursor& p = c.getPrecursor();
    {
      auto& stmt = statement_("INSERT INTO PRECURSOR(CHROMATOGRAM_ID, SPECTRUM_ID, ISOLATION_TARGET, ISOLATION_LOWER, "
                               "ISOLATION_UPPER, MZ, CHARGE, ACTIVATION_ENERGY, DRIFT_TIME, SPECTRUM_REF) "
                               "VALUES(?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL)");
      // A target that is not positive is replaced by the m/z; e.g. target 0 with m/z 500.2 stores
      // 500.2 as ISOLATION_TARGET.
      stmt.bind(1, id).bind(2, p.getIsolationWindowTarget() > 0 ? p.getIsolationWindowTarget() : p.getMZ());
      stmt.bind(3, p.getIsolationWindowLowerOffset()).bind(4, p.getIsolationWindowUpperOffset()).bind(5, p.getMZ());
      stmt.bind(6, p.getCharge()).bind(7, p.getActivationEnergy()).bind(8, p.getDriftTime());
      stmt.run();
    }
    {
      const Product& q = c.getProduct();
      auto& stmt = statement_("INSERT INTO PRODUCT(CHROMATOGRAM_ID, SPECTRUM_ID, ISOLATION_TARGET, ISOLATION_LOWER, "
                               "ISOLATION_UPPER) VALUES(?1, NULL, ?2, ?3, ?4)");
      stmt.bind(1, id).bind(2, q.getMZ()).bind(3, q.getIsolationWindowLowerOffset()).bind(4, q.getIsolationWindowUpperOffset());
      stmt.run();
    }
    values_.resize(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) values_[i] = c[i].getRT();
    // Retention times are stored as DATA_TYPE 2, which the reader places in the slot that spectra
    // use for m/z.
    writeArray_(false, id, 2, values_, static_cast<int>(NumpressConfig::Scheme::LINEAR));
    for (std::size_t i = 0; i < c.size(); ++i) values_[i] = c[i].getIntensity();
    writeArray_(false, id, 1, values_, static_cast<int>(NumpressConfig::Scheme::SLOF));
    commitIfFull_();
  }

  void SqMassWriter::finish()
  {
    // Once a finish has completed, a second call does nothing.
    if (finished_) return;
    // Whether or not a transaction was already open, begin_ leaves exactly one open and makes sure
    // the RUN row exists; the COMMIT then closes it.
    begin_(); // a run row even for an empty file
    db_->execute("COMMIT");
    in_transaction_ = 0;
    // The indexes are built once, after the bulk inserts, on the owner ids that the reader's
    // per-element queries filter on.
    db_->execute("CREATE INDEX DATA_CHROMATOGRAM ON DATA(CHROMATOGRAM_ID); CREATE INDEX DATA_SPECTRUM ON DATA(SPECTRUM_ID);"
                 "CREATE INDEX PRECURSOR_CHROMATOGRAM ON PRECURSOR(CHROMATOGRAM_ID);"
                 "CREATE INDEX PRECURSOR_SPECTRUM ON PRECURSOR(SPECTRUM_ID);"
                 "CREATE INDEX PRODUCT_CHROMATOGRAM ON PRODUCT(CHROMATOGRAM_ID);"
                 "CREATE INDEX PRODUCT_SPECTRUM ON PRODUCT(SPECTRUM_ID);");
    // Statements and connection are closed before the temporary is committed under the final name.
    statements_.clear();
    db_.reset();
    output_->commit();
    finished_ = true;
  }
} // namespace Zelvor
