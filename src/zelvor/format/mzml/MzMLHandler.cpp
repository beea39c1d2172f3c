/*
 * Parses mzML as a stream of start, character and end callbacks and turns it into run settings,
 * spectra and chromatograms for a consumer. Each start tag is looked up in tagTable and pushed on
 * a stack, so every cvParam or userParam is routed by applyParam according to the element that
 * contains it. Base64 text of each binaryDataArray is gathered by the character callback and
 * decoded either when the array ends or, after setParallelDecoding, on worker threads once the
 * whole element has been moved into an OrderedBatchPipeline. At the end of a spectrum or
 * chromatogram the decoded arrays fill the element, which is then handed to the consumer. The run
 * settings go out once, before the first spectrum list or chromatogram list, or at the end of a
 * run that has neither.
 */
#include <zelvor/format/mzml/MzMLHandler.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/OrderedBatchPipeline.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/BinaryArrayCodec.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/format/mzml/MzMLTerms.h>
#include <zelvor/format/obo/ControlledVocabulary.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Zelvor::Internal
{
  namespace
  {
    // Element kinds the handler reacts to. OTHER covers every name missing from tagTable; such
    // elements are still pushed on the stack, which keeps the parent of their children correct,
    // and params inside them are ignored.
    enum class Tag : unsigned char
    {
      OTHER,
      FILE_CONTENT,
      SOURCE_FILE,
      REF_GROUP,
      REF_GROUP_REF,
      INSTRUMENT_CONFIGURATION,
      // source, analyzer and detector share this tag; startComponent receives the local name to
      // tell them apart.
      COMPONENT,
      RUN,
      SPECTRUM_LIST,
      SPECTRUM,
      SCAN_LIST,
      SCAN,
      SCAN_WINDOW,
      PRECURSOR,
      ISOLATION_WINDOW,
      SELECTED_ION,
      ACTIVATION,
      PRODUCT,
      BINARY_DATA_ARRAY_LIST,
      BINARY_DATA_ARRAY,
      BINARY,
      CHROMATOGRAM_LIST,
      CHROMATOGRAM,
      CV_PARAM,
      USER_PARAM,
      SOFTWARE,
      DATA_PROCESSING,
      PROCESSING_METHOD,
      INDEX_LIST
    };

    // Built once, on first use, as a function-local static. The keys are string literals, so a
    // lookup with a view into the parser's buffer needs no allocation.
    const std::unordered_map<std::string_view, Tag>& tagTable()
    {
      static const std::unordered_map<std::string_view, Tag> table{
        {"fileContent", Tag::FILE_CONTENT},
        {"sourceFile", Tag::SOURCE_FILE},
        {"referenceableParamGroup", Tag::REF_GROUP},
        {"referenceableParamGroupRef", Tag::REF_GROUP_REF},
        {"instrumentConfiguration", Tag::INSTRUMENT_CONFIGURATION},
        {"source", Tag::COMPONENT},
        {"analyzer", Tag::COMPONENT},
        {"detector", Tag::COMPONENT},
        {"run", Tag::RUN},
        {"spectrumList", Tag::SPECTRUM_LIST},
        {"spectrum", Tag::SPECTRUM},
        {"scanList", Tag::SCAN_LIST},
        {"scan", Tag::SCAN},
        {"scanWindow", Tag::SCAN_WINDOW},
        {"precursor", Tag::PRECURSOR},
        {"isolationWindow", Tag::ISOLATION_WINDOW},
        {"selectedIon", Tag::SELECTED_ION},
        {"activation", Tag::ACTIVATION},
        {"product", Tag::PRODUCT},
        {"binaryDataArrayList", Tag::BINARY_DATA_ARRAY_LIST},
        {"binaryDataArray", Tag::BINARY_DATA_ARRAY},
        {"binary", Tag::BINARY},
        {"chromatogramList", Tag::CHROMATOGRAM_LIST},
        {"chromatogram", Tag::CHROMATOGRAM},
        {"cvParam", Tag::CV_PARAM},
        {"userParam", Tag::USER_PARAM},
        {"software", Tag::SOFTWARE},
        {"dataProcessing", Tag::DATA_PROCESSING},
        {"processingMethod", Tag::PROCESSING_METHOD},
        {"indexList", Tag::INDEX_LIST},
      };
      return table;
    }

    // Strips a namespace prefix at the first colon: "mzml:spectrum" gives "spectrum"; a name
    // without a colon comes back unchanged.
    std::string_view localName(std::string_view qname)
    {
      const auto colon = qname.find(':');
      return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }

    // One cvParam or userParam with its attributes as read; every field starts empty, and cv tells
    // the two kinds apart.
    struct ParamEntry
    {
      bool cv = true;
      std::string accession;
      std::string name;
      std::string value;
      std::string unit_accession;
      std::string unit_name;
      std::string type; // userParam/@type
    };

    // from_chars accepts neither blanks nor a leading '+', so those are trimmed first. The rest
    // must parse completely: " +3 " gives 3, while "12abc", "1e" and "" fail.
    bool parseDouble(std::string_view text, double& out)
    {
      while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty()) return false;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
      return r.ec == std::errc() && r.ptr == text.data() + text.size();
    }

    // Same trimming and full-match rule as parseDouble, for base-10 integers: "3.0" fails because
    // the dot is left over, and a value beyond long long fails with an error code.
    bool parseInt(std::string_view text, long long& out)
    {
      while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty()) return false;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
      return r.ec == std::errc() && r.ptr == text.data() + text.size();
    }

    // A parameter value as a typed meta value: userParam types win, else numbers stay numbers.
    DataValue toDataValue(const ParamEntry& p)
    {
      DataValue v;
      long long i = 0;
      double d = 0;
      const std::string& t = p.type;
      // An explicit string type keeps digits as text, so "007" stays "007".
      if (t == "xsd:string")
      {
        v = DataValue(p.value);
      }
      else if ((t.empty() || t.find("int") != std::string::npos || t.find("long") != std::string::npos) && parseInt(p.value, i))
      {
        // Reached when the type is empty or contains "int" or "long" and the whole value parses as
        // an integer; "42" without a type becomes the integer 42.
        v = DataValue(i);
      }
      else if ((t.empty() || t == "xsd:double" || t == "xsd:float" || t == "xsd:decimal") && parseDouble(p.value, d))
      {
        // Reached by an untyped value that is no integer, so "2.5" becomes 2.5. Typed xsd:double
        // skips the integer branch, so "42" becomes the double 42.0.
        v = DataValue(d);
      }
      else
      {
        // Everything else lands here, including a typed number that does not parse, and is kept as
        // the original text.
        v = DataValue(p.value);
      }
      if (!p.unit_accession.empty())
      {
        // A unit that setUnitAccession refuses costs only the unit; the value itself is still
        // returned.
        try
        {
          v.setUnitAccession(p.unit_accession);
        }
        catch (const Exception::BaseException&)
        {
          // units outside UO/MS are dropped
        }
      }
      return v;
    }

    // For terms whose value must be numeric. A value that fails parseDouble is reported through
    // fatalError, naming the term's accession and name.
    double toDouble(const ParamEntry& p, const MzMLHandler& handler)
    {
      double d = 0;
      if (!parseDouble(p.value, d))
      {
        handler.fatalError("cvParam '" + p.accession + "' (" + p.name + ") needs a number, got '" + p.value + "'");
      }
      return d;
    }

    // With the ontology installed only terms below "instrument model" name the model; without
    // it, the first value-less term of the configuration does.
    bool isInstrumentModel(const std::string& accession)
    {
      // An unloaded vocabulary and an accession it does not know both answer true, so the fallback
      // also covers terms missing from the vocabulary.
      const ControlledVocabulary& cv = ControlledVocabulary::getPSIMSCV();
      if (!cv.isLoaded() || !cv.exists(accession)) return true;
      return cv.isChildOf(accession, "MS:1000031");
    }

    // Where the parser was when an element ended (its errors name that place).
    struct Position
    {
      // Taken from the parser at the element's end tag, so a deferred decode can still report that
      // place after the parser has moved on.
      std::uint64_t line = 0;
      std::uint64_t column = 0;
    };

    // Everything gathered for one binaryDataArray between its tags: the encoding terms, the kind
    // taken from its first naming term, the declared length, the base64 text and, after decoding,
    // the values.
    struct ArrayState
    {
      BinaryArrayCodec::Encoding encoding;
      // Set only by a width term. fillSpectrum treats an array as integer only when such a term
      // named an integer width.
      bool has_width = false;
      std::string accession;
      std::string name;
      std::string unit_accession;
      // -1 means there is no arrayLength attribute, and decodeArray then expects the element's
      // defaultArrayLength.
      long long array_length = -1;
      // Appended chunk by chunk by the character callback; decodeArray clears it and releases its
      // capacity.
      std::string text;
      std::string_view cut_text; // the text cut out of the document (useCutArrayTexts), else empty
      std::vector<ParamEntry> extra; // other params of the array (kept as meta values)
      std::vector<double> values;
      Position end;
    };

    // A spectrum or chromatogram read but not yet decoded, on its way to the consumer.
    struct PendingElement
    {
      bool is_spectrum = true;
      MSSpectrum spectrum;
      MSChromatogram chromatogram;
      std::vector<ArrayState> arrays;
      SpectrumPeakArrays peaks; // the spectrum's m/z and intensities, for a consumer that takes them so
      // Copied from Impl at deferral, because Impl's value is overwritten by the next element
      // before a worker decodes this one.
      long long default_array_length = 0;
      Position end;
    };
  } // namespace

  // All parse state lives behind d_. One spectrum object and one chromatogram object are reused
  // for every element, and the open-tag stack gives each param its context.
  struct MzMLHandler::Impl
  {
    // Held by reference, so the options object must outlive the handler and any pipeline it
    // builds.
    const PeakFileOptions& options;
    Interfaces::IMSDataConsumer* consumer;
    // Optional target that receives a copy of the settings when they are sent; may be null.
    ExperimentalSettings* settings_out;
    ExperimentalSettings settings;
    // Makes the hand-over of settings happen once, at whichever of the list starts or the run end
    // comes first.
    bool settings_sent = false;
    bool list_size_sent = false;   // continueRunAfter(): the header announced the list size
    bool stop_at_list_end = false; // stopAtEndOfSpectrumList()
    const std::vector<std::optional<std::string_view>>* cut_texts = nullptr; // useCutArrayTexts()
    // Counts every binary element seen while texts are installed, including skipped ones and those
    // beyond the vector. cutArrayTextsMatched compares this count with the number of texts.
    std::size_t cut_texts_used = 0;
    // Taken from a list's count attribute, and only when it is positive; otherwise it stays 0.
    std::size_t expected_spectra = 0;
    std::size_t expected_chromatograms = 0;

    std::vector<Tag> stack;
    // Params of each referenceableParamGroup, keyed by id. They are replayed in the context of
    // each element that references the group, so a group must be defined before its first
    // reference.
    std::unordered_map<std::string, std::vector<ParamEntry>> ref_groups;
    // Id of the group being defined; cleared at the group's end tag.
    std::string current_ref_group;
    bool instrument_seen = false;
    // Number of instrumentConfiguration elements begun. Components and instrument params are
    // recorded only while it equals 1, so only the first configuration ends up in the settings.
    int instrument_configurations = 0;
    // Points into the instrument's component vector and is reset at the component's end tag, so no
    // param reaches a component after its element has closed.
    Instrument::Component* component = nullptr;

    MSSpectrum spectrum;
    MSChromatogram chromatogram;
    bool in_spectrum = false;
    bool in_chromatogram = false;
    // Set at the element's start when that kind is not to be loaded, and for spectra possibly at
    // the binaryDataArrayList by the MS level or metadata_filter_.
    bool skip_current = false; // decided before arrays are decoded
    long long default_array_length = 0;
    // Point into the current spectrum's lists, or at the chromatogram's single precursor and
    // product. They are null outside those elements, and params arriving then are ignored.
    Precursor* precursor = nullptr;
    Product* product = nullptr;
    std::vector<ArrayState> arrays;
    // True only inside a <binary> element whose data is wanted.
    bool collecting_binary = false;
    // Scratch buffers reused by in-place decoding; workers use thread-local buffers instead.
    std::string scratch1, scratch2;
    // Decoding on worker threads (setParallelDecoding); null while elements are decoded in place.
    std::unique_ptr<OrderedBatchPipeline<PendingElement>> pending;

    Impl(const PeakFileOptions& o, Interfaces::IMSDataConsumer* c, ExperimentalSettings* s)
      : options(o), consumer(c), settings_out(s)
    {
    }

    // OTHER for the root element, whose parent is the document itself.
    Tag parent() const { return stack.empty() ? Tag::OTHER : stack.back(); }
  };

  MzMLHandler::MzMLHandler(const std::string& filename, const PeakFileOptions& options,
                           Interfaces::IMSDataConsumer* consumer, ExperimentalSettings* settings_out)
    : XMLHandler(filename, "1.1.0"), d_(std::make_unique<Impl>(options, consumer, settings_out))
  {
    // Covers typical nesting depth without reallocating; a deeper document still grows the vector.
    d_->stack.reserve(32);
  }

  MzMLHandler::~MzMLHandler() = default;

  namespace
  {
    // Copies the settings to `out` when given and passes them to the consumer; every later call
    // returns at once. Settings gathered after the first call therefore go out with neither of
    // them.
    void sendSettings(MzMLHandler::SpectrumFilter*, bool& sent, ExperimentalSettings& settings,
                      ExperimentalSettings* out, Interfaces::IMSDataConsumer* consumer)
    {
      if (sent) return;
      sent = true;
      if (out) *out = settings;
      if (consumer) consumer->setExperimentalSettings(settings);
    }
  } // namespace

  bool MzMLHandler::tryOnCharactersUTF8(std::string_view chars)
  {
    // Characters may arrive in several chunks, so they are appended. Outside a wanted <binary>,
    // they are dropped.
    if (d_->collecting_binary && !d_->arrays.empty()) d_->arrays.back().text.append(chars);
    return true;
  }

  namespace
  {
    // Declared ahead because start-element handling replays referenced groups through it.
    void applyParam(MzMLHandler::Impl& d, Tag context, const ParamEntry& p, const MzMLHandler& h);

    ParamEntry readParamEntry(bool cv, const XMLAttributes& attributes)
    {
      ParamEntry p;
      p.cv = cv;
      attributes.valueUTF8("accession", p.accession);
      attributes.valueUTF8("name", p.name);
      attributes.valueUTF8("value", p.value);
      attributes.valueUTF8("unitAccession", p.unit_accession);
      attributes.valueUTF8("unitName", p.unit_name);
      attributes.valueUTF8("type", p.type);
      return p;
    }

    // Appends a component of the given kind and makes it current. An order attribute that is not
    // an integer leaves the default order.
    void startComponent(MzMLHandler::Impl& d, std::string_view kind, const XMLAttributes& attributes)
    {
      Instrument::Component c;
      c.kind = std::string(kind);
      const std::string order = attributes.valueUTF8("order");
      long long o = 0;
      if (parseInt(order, o)) c.order = static_cast<int>(o);
      d.settings.getInstrument().getComponents().push_back(std::move(c));
      d.component = &d.settings.getInstrument().getComponents().back();
    }

    // The run id always replaces any earlier one. A start time stamp, when present, is stored both
    // as a setting and as a meta value.
    void startRun(MzMLHandler::Impl& d, const XMLAttributes& attributes)
    {
      d.settings.setRunID(attributes.valueUTF8("id"));
      const std::string stamp = attributes.valueUTF8("startTimeStamp");
      if (!stamp.empty())
      {
        d.settings.setStartTimeStamp(stamp);
        d.settings.setMetaValue("mzml_start_time_stamp", DataValue(stamp));
      }
    }

    // A declared array length: `absent` when the attribute is missing; a value that no array may
    // have (negative, not a number, beyond the codec's limit) is refused before any data is read.
    long long declaredLength(const MzMLHandler& h, const XMLAttributes& attributes, const char* name, long long absent)
    {
      // A missing attribute returns `absent`. "-5", "abc" or a value above max_array_values end in
      // fatalError, while "0" is accepted.
      std::string text;
      if (!attributes.valueUTF8(name, text)) return absent;
      long long length = -1;
      if (!parseInt(text, length) || length < 0 ||
          static_cast<unsigned long long>(length) > BinaryArrayCodec::max_array_values)
      {
        h.fatalError(std::string(name) + " '" + StringUtils::shownText(text) + "' is no length an array may have (0 to " +
                     std::to_string(BinaryArrayCodec::max_array_values) + ")");
      }
      return length;
    }

    // The arrays of a new spectrum or chromatogram.
    void startArrays(MzMLHandler::Impl& d, const MzMLHandler& h, const XMLAttributes& attributes)
    {
      // A missing defaultArrayLength counts as 0, so an array without its own arrayLength is then
      // expected to hold no values.
      d.default_array_length = declaredLength(h, attributes, "defaultArrayLength", 0);
      d.arrays.clear();
    }

    // A spectrum may have several precursors, so each precursor element appends one. A
    // chromatogram has a single precursor, which a second element would reuse. Outside both,
    // precursor stays null.
    void startPrecursor(MzMLHandler::Impl& d, const XMLAttributes& attributes)
    {
      if (d.in_spectrum)
      {
        d.spectrum.getPrecursors().emplace_back();
        d.precursor = &d.spectrum.getPrecursors().back();
      }
      else if (d.in_chromatogram)
      {
        d.precursor = &d.chromatogram.getPrecursor();
      }
      if (d.precursor)
      {
        const std::string ref = attributes.valueUTF8("spectrumRef");
        if (!ref.empty()) d.precursor->setSpectrumRef(ref);
      }
    }

    void startProduct(MzMLHandler::Impl& d)
    {
      if (d.in_spectrum)
      {
        d.spectrum.getProducts().emplace_back();
        d.product = &d.spectrum.getProducts().back();
      }
      else if (d.in_chromatogram)
      {
        d.product = &d.chromatogram.getProduct();
      }
    }
  }

  // Every start tag is pushed, known or not, so the end handler pops in step. The parent is read
  // before the push, so for a cvParam it is the element that contains the param.
  bool MzMLHandler::tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& attributes)
  {
    Impl& d = *d_;
    const auto& table = tagTable();
    const auto found = table.find(localName(qname));
    const Tag tag = found == table.end() ? Tag::OTHER : found->second;
    const Tag parent = d.parent();
    d.stack.push_back(tag);
    // <binary> holds text only: an element inside it (a corrupt file) ends the collection.
    d.collecting_binary = false;
    switch (tag)
    {
      case Tag::CV_PARAM:
      case Tag::USER_PARAM:
      {
        ParamEntry p = readParamEntry(tag == Tag::CV_PARAM, attributes);
        // Inside a group definition, params are stored rather than applied; each reference applies
        // them later.
        if (parent == Tag::REF_GROUP) d.ref_groups[d.current_ref_group].push_back(std::move(p));
        else applyParam(d, parent, p, *this);
        break;
      }
      case Tag::REF_GROUP:
        d.current_ref_group = attributes.valueUTF8("id");
        // operator[] creates an empty entry, so a group without params can still be referenced
        // without an error.
        d.ref_groups[d.current_ref_group];
        break;
      case Tag::REF_GROUP_REF:
      {
        const std::string ref = attributes.valueUTF8("ref");
        auto it = d.ref_groups.find(ref);
        // A reference to a group not defined by this point stops parsing with this error.
        if (it == d.ref_groups.end()) fatalError("unknown referenceableParamGroup '" + ref + "'");
        // Replayed with the referencing element as context, so a group acts as if its params were
        // written there.
        for (const auto& p : it->second) applyParam(d, parent, p, *this);
        break;
      }
      case Tag::SOURCE_FILE:
      {
        SourceFile f;
        f.setNameOfFile(attributes.valueUTF8("name"));
        f.setPathToFile(attributes.valueUTF8("location"));
        f.setMetaValue("id", DataValue(attributes.valueUTF8("id")));
        d.settings.getSourceFiles().push_back(std::move(f));
        break;
      }
      case Tag::INSTRUMENT_CONFIGURATION: ++d.instrument_configurations; break;
      case Tag::COMPONENT:
        // localName supplies "source", "analyzer" or "detector" as the component kind.
        if (d.instrument_configurations == 1) startComponent(d, localName(qname), attributes);
        break;
      case Tag::RUN:
        startRun(d, attributes);
        break;
      case Tag::SPECTRUM_LIST:
      {
        long long n = 0;
        if (parseInt(attributes.valueUTF8("count"), n) && n > 0) d.expected_spectra = static_cast<std::size_t>(n);
        // Elements still in the pipeline are delivered first, so they reach the consumer ahead of
        // the settings and size calls that follow.
        finishPending();
        sendSettings(nullptr, d.settings_sent, d.settings, d.settings_out, d.consumer);
        // Skipped after continueRunAfter, when the size has already been announced.
        if (d.consumer && !d.list_size_sent) d.consumer->setExpectedSize(d.expected_spectra, 0);
        break;
      }
      case Tag::CHROMATOGRAM_LIST:
      {
        long long n = 0;
        if (parseInt(attributes.valueUTF8("count"), n) && n > 0) d.expected_chromatograms = static_cast<std::size_t>(n);
        finishPending();
        sendSettings(nullptr, d.settings_sent, d.settings, d.settings_out, d.consumer);
        // Uses the larger of the announced and the seen spectrum count: with no count attribute
        // and 120 spectra read, 120 is reported.
        if (d.consumer) d.consumer->setExpectedSize(std::max(d.expected_spectra, spectra_seen_), d.expected_chromatograms);
        break;
      }
      case Tag::SPECTRUM:
        // The object is reused for every spectrum, so it is cleared before the new one is read.
        d.spectrum.clear(true);
        d.in_spectrum = true;
        d.skip_current = !d.options.getLoadSpectra();
        d.spectrum.setNativeID(attributes.valueUTF8("id"));
        startArrays(d, *this, attributes);
        break;
      case Tag::CHROMATOGRAM:
        d.chromatogram.clear(true);
        d.in_chromatogram = true;
        d.skip_current = !d.options.getLoadChromatograms();
        d.chromatogram.setNativeID(attributes.valueUTF8("id"));
        startArrays(d, *this, attributes);
        break;
      case Tag::SCAN_WINDOW:
        if (d.in_spectrum) d.spectrum.getScanWindows().emplace_back();
        break;
      case Tag::PRECURSOR:
        startPrecursor(d, attributes);
        break;
      case Tag::PRODUCT:
        startProduct(d);
        break;
      case Tag::BINARY_DATA_ARRAY_LIST:
        if (d.in_spectrum && !d.skip_current)
        {
          // By this point the spectrum's own params, which come before its array list, have set
          // the MS level. Skipping here spares the decode for levels not requested or spectra
          // rejected by the filter.
          if (!d.options.containsMSLevel(static_cast<int>(d.spectrum.getMSLevel()))) d.skip_current = true;
          else if (metadata_filter_ && !metadata_filter_(d.spectrum)) d.skip_current = true;
        }
        break;
      case Tag::BINARY_DATA_ARRAY:
      {
        d.arrays.emplace_back();
        // -1 marks a missing arrayLength; a present but impossible value stops parsing in
        // declaredLength.
        d.arrays.back().array_length = declaredLength(*this, attributes, "arrayLength", -1);
        break;
      }
      case Tag::BINARY:
      {
        const std::optional<std::string_view>* cut = nullptr;
        // The i-th cut text belongs to the i-th binary element of the document. The count moves on
        // even for skipped arrays, so the indices stay aligned.
        if (d.cut_texts && d.cut_texts_used++ < d.cut_texts->size()) cut = &(*d.cut_texts)[d.cut_texts_used - 1];
        // Text is collected only for an open array of a wanted element, and only when data is to
        // be filled.
        if (!d.arrays.empty() && !d.skip_current && d.options.getFillData())
        {
          d.collecting_binary = true;
          d.arrays.back().text.clear();
          // An engaged cut text takes precedence over the collected text at decode time. An empty
          // optional leaves the characters as the source.
          if (cut && *cut) d.arrays.back().cut_text = **cut;
        }
        break;
      }
      default: break;
    }
    return true;
  }

  namespace
  {
    // The energy term sets the activation energy when its value is numeric, and is dropped
    // otherwise. Any other value-less cv term is recorded as an activation method by its
    // accession. Everything else becomes a meta value by name.
    void setActivationOrMeta(Precursor& precursor, const ParamEntry& p)
    {
      if (p.accession == "MS:1000045")
      {
        double e = 0;
        if (parseDouble(p.value, e)) precursor.setActivationEnergy(e);
      }
      else if (p.cv && p.value.empty())
      {
        precursor.getActivationMethods().insert(p.accession);
      }
      else
      {
        precursor.setMetaValue(p.name, toDataValue(p));
      }
    }

    // The instrument of a file with one instrument configuration.
    void applyInstrumentParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      // Params of the second and later configurations are ignored.
      if (d.instrument_configurations != 1) return;
      if (!p.cv)
      {
        d.settings.getInstrument().setMetaValue(p.name, toDataValue(p));
      }
      else if (acc == "MS:1000529")
      {
        // Stored as text even when it looks numeric, so leading zeros survive.
        d.settings.getInstrument().setMetaValue("instrument serial number", DataValue(p.value));
      }
      else if (p.value.empty() && d.settings.getInstrument().getModelAccession().empty() && isInstrumentModel(acc))
      {
        d.settings.getInstrument().setName(p.name);
        d.settings.getInstrument().setModelAccession(acc);
      }
      else
      {
        d.settings.getInstrument().setMetaValue(p.name, toDataValue(p));
      }
    }

    void applySpectrumParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      if (!d.in_spectrum) return;
      if (acc == "MS:1000511")
      {
        long long level = 0;
        // A level that is not an integer, or is negative, stops parsing: "2" sets level 2, "2.0"
        // fails.
        if (!parseInt(p.value, level) || level < 0) h.fatalError("invalid ms level '" + p.value + "'");
        d.spectrum.setMSLevel(static_cast<unsigned>(level));
      }
      else if (acc == "MS:1000127") d.spectrum.setType(SpectrumSettings::SpectrumType::CENTROID);
      else if (acc == "MS:1000128") d.spectrum.setType(SpectrumSettings::SpectrumType::PROFILE);
      else if (acc == "MS:1000130") d.spectrum.setPolarity(SpectrumSettings::Polarity::POSITIVE);
      else if (acc == "MS:1000129") d.spectrum.setPolarity(SpectrumSettings::Polarity::NEGATIVE);
      else if (acc == "MS:1000579" || acc == "MS:1000580") {} // MS1/MSn spectrum: follows from the MS level
      else if (acc == "MS:1003440") d.spectrum.setIMPeakType(IMPeakType::IM_PROFILE);
      else if (acc == "MS:1003441") d.spectrum.setIMPeakType(IMPeakType::IM_CENTROIDED);
      else d.spectrum.setMetaValue(p.name, toDataValue(p));
    }

    // Retention time and ion mobility of a scan.
    void applyScanParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      if (!d.in_spectrum) return;
      if (acc == "MS:1000016")
      {
        double t = toDouble(p, h);
        // A retention time in minutes is stored in seconds: 1.5 minutes becomes 90.
        if (p.unit_accession == "UO:0000031" || p.unit_name == "minute") t *= 60.0;
        d.spectrum.setRT(t);
      }
      else if (acc == "MS:1002476")
      {
        // All three ion-mobility terms set the same drift time, each with its own unit, so a later
        // term in the scan overwrites an earlier one.
        d.spectrum.setDriftTime(toDouble(p, h));
        d.spectrum.setDriftTimeUnit(DriftTimeUnit::MILLISECOND);
      }
      else if (acc == "MS:1002815")
      {
        d.spectrum.setDriftTime(toDouble(p, h));
        d.spectrum.setDriftTimeUnit(DriftTimeUnit::VSSC);
      }
      else if (acc == "MS:1001581")
      {
        d.spectrum.setDriftTime(toDouble(p, h));
        d.spectrum.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);
      }
      else d.spectrum.setMetaValue(p.name, toDataValue(p));
    }

    // The isolation window of a precursor or a product.
    void applyIsolationWindowParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      // The param is on top of the stack with the isolationWindow below it, so stack[size-3] is
      // the element that owns the window. A precursor there claims it; otherwise an open product
      // does.
      if (d.precursor && d.stack.size() >= 3 && d.stack[d.stack.size() - 3] == Tag::PRECURSOR)
      {
        if (acc == "MS:1000827")
        {
          const double target = toDouble(p, h);
          d.precursor->setIsolationWindowTarget(target);
          // The target is kept both as the field and as a meta value.
          d.precursor->setMetaValue("isolation window target m/z", DataValue(target));
        }
        else if (acc == "MS:1000828") d.precursor->setIsolationWindowLowerOffset(toDouble(p, h));
        else if (acc == "MS:1000829") d.precursor->setIsolationWindowUpperOffset(toDouble(p, h));
        else d.precursor->setMetaValue(p.name, toDataValue(p));
      }
      else if (d.product)
      {
        // For a product, the window target becomes its m/z.
        if (acc == "MS:1000827") d.product->setMZ(toDouble(p, h));
        else if (acc == "MS:1000828") d.product->setIsolationWindowLowerOffset(toDouble(p, h));
        else if (acc == "MS:1000829") d.product->setIsolationWindowUpperOffset(toDouble(p, h));
        else d.product->setMetaValue(p.name, toDataValue(p));
      }
    }

    void applySelectedIonParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      if (!d.precursor) return;
      if (acc == "MS:1000744") d.precursor->setMZ(toDouble(p, h));
      else if (acc == "MS:1000041")
      {
        long long z = 0;
        // A charge that is not an integer is ignored rather than reported.
        if (parseInt(p.value, z)) d.precursor->setCharge(static_cast<int>(z));
      }
      else if (acc == "MS:1000042") d.precursor->setIntensity(toDouble(p, h));
      else if (acc == "MS:1002815")
      {
        d.precursor->setDriftTime(toDouble(p, h));
        d.precursor->setDriftTimeUnit(DriftTimeUnit::VSSC);
      }
      else if (acc == "MS:1002476")
      {
        d.precursor->setDriftTime(toDouble(p, h));
        d.precursor->setDriftTimeUnit(DriftTimeUnit::MILLISECOND);
      }
      else if (acc == "MS:1000633")
      {
        d.precursor->setMetaValue(p.name, toDataValue(p)); // possible charge state
      }
      else d.precursor->setMetaValue(p.name, toDataValue(p));
    }

    // Encoding, kind and name of a binary data array.
    void applyArrayParam(MzMLHandler::Impl& d, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      if (d.arrays.empty()) return;
      ArrayState& a = d.arrays.back();
      // The width terms also set has_width, so an explicit integer width can be told apart from
      // the codec's default.
      if (acc == "MS:1000521") { a.encoding.width = BinaryArrayCodec::Width::FLOAT32; a.has_width = true; }
      else if (acc == "MS:1000523") { a.encoding.width = BinaryArrayCodec::Width::FLOAT64; a.has_width = true; }
      else if (acc == "MS:1000519") { a.encoding.width = BinaryArrayCodec::Width::INT32; a.has_width = true; }
      else if (acc == "MS:1000522") { a.encoding.width = BinaryArrayCodec::Width::INT64; a.has_width = true; }
      else if (acc == "MS:1000574") a.encoding.zlib = true;
      else if (acc == "MS:1000576") {}
      else if (acc == "MS:1002312") a.encoding.numpress = NumpressConfig::Scheme::LINEAR;
      else if (acc == "MS:1002313") a.encoding.numpress = NumpressConfig::Scheme::PIC;
      else if (acc == "MS:1002314") a.encoding.numpress = NumpressConfig::Scheme::SLOF;
      else if (acc == "MS:1002746") { a.encoding.numpress = NumpressConfig::Scheme::LINEAR; a.encoding.zlib = true; }
      else if (acc == "MS:1002747") { a.encoding.numpress = NumpressConfig::Scheme::PIC; a.encoding.zlib = true; }
      else if (acc == "MS:1002748") { a.encoding.numpress = NumpressConfig::Scheme::SLOF; a.encoding.zlib = true; }
      else if (p.cv && a.accession.empty())
      {
        // The first cv term that is no encoding term gives the array its kind; later ones go to
        // extra.
        a.accession = acc;
        // Non-standard arrays carry their name in the value.
        a.name = acc == "MS:1000786" && !p.value.empty() ? p.value : p.name;
        a.unit_accession = p.unit_accession;
    }
    else if (!p.cv && a.accession.empty() && a.name.empty())
    {
      // A userParam names the array only while no cv term has done so, and a cv term that follows
      // still takes over the accession and name.
      a.name = p.name;
      a.unit_accession = p.unit_accession;
    }
    else a.extra.push_back(p);
    }

    // Routes a param by the element that contains it. SCAN_LIST and any context not listed ignore
    // the param.
    void applyParam(MzMLHandler::Impl& d, Tag context, const ParamEntry& p, const MzMLHandler& h)
    {
      const std::string& acc = p.accession;
      switch (context)
      {
        case Tag::FILE_CONTENT:
          // File content terms are kept as raw terms, with value and unit.
          d.settings.getFileContent().push_back({acc, p.name, p.value, p.unit_accession, p.unit_name});
          break;
        case Tag::SOURCE_FILE:
          // Params of a sourceFile go to the source file appended most recently, which is the one
          // being read.
          if (!d.settings.getSourceFiles().empty())
          {
            d.settings.getSourceFiles().back().getTerms().push_back({acc, p.name, p.value, p.unit_accession, p.unit_name});
          }
          break;
        case Tag::INSTRUMENT_CONFIGURATION:
          applyInstrumentParam(d, p, h);
          break;
        case Tag::COMPONENT:
          if (d.component) d.component->terms.push_back({acc, p.name, p.value, p.unit_accession, p.unit_name});
          break;
        case Tag::RUN:
          d.settings.setMetaValue(p.name, toDataValue(p));
          break;
        case Tag::SPECTRUM:
          applySpectrumParam(d, p, h);
          break;
        case Tag::SCAN_LIST: break; // combination terms ("no combination", "sum of spectra")
        case Tag::SCAN:
          applyScanParam(d, p, h);
          break;
        case Tag::SCAN_WINDOW:
          // Only the last scan window opened receives the lower and upper limits; other terms of a
          // scan window are dropped.
          if (!d.in_spectrum || d.spectrum.getScanWindows().empty()) break;
          if (acc == "MS:1000501") d.spectrum.getScanWindows().back().begin = toDouble(p, h);
          else if (acc == "MS:1000500") d.spectrum.getScanWindows().back().end = toDouble(p, h);
          break;
        case Tag::ISOLATION_WINDOW:
          applyIsolationWindowParam(d, p, h);
          break;
        case Tag::SELECTED_ION:
          applySelectedIonParam(d, p, h);
          break;
        case Tag::ACTIVATION:
          if (d.precursor) setActivationOrMeta(*d.precursor, p);
          break;
        case Tag::BINARY_DATA_ARRAY:
          applyArrayParam(d, p, h);
          break;
        case Tag::CHROMATOGRAM:
        {
          if (!d.in_chromatogram) break;
          // Terms that name no chromatogram type get a negative number and are kept as meta
          // values.
          const int type = MzMLTerms::chromatogramTypeFromAccession(acc);
          if (type >= 0) d.chromatogram.setChromatogramType(static_cast<MSChromatogram::ChromatogramType>(type));
          else d.chromatogram.setMetaValue(p.name, toDataValue(p));
          break;
        }
        default: break;
      }
    }

    // Decodes the array's text and checks its length against the element's default.
    void decodeArray(ArrayState& a, long long default_array_length, std::string& s1, std::string& s2,
                     const MzMLHandler& h, const std::string& id)
    {
      // The array's own length wins over the element's default: arrayLength 50 with
      // defaultArrayLength 100 expects 50, and without arrayLength it expects 100.
      const long long expected = a.array_length >= 0 ? a.array_length : default_array_length;
      try
      {
        // Compressed data is inflated no further than the declared length needs.
        BinaryArrayCodec::decodeBase64(a.cut_text.empty() ? std::string_view(a.text) : a.cut_text, a.encoding,
                                       a.values, s1, s2, expected >= 0 ? static_cast<std::size_t>(expected) : SIZE_MAX);
      }
      catch (const Exception::ConversionError& e)
      {
        // Codec failures are reported at the array's end tag, a position recorded before any
        // deferred decode.
        h.fatalErrorAt(a.end.line, a.end.column,
                       "binary data array of '" + id + "' (declared length " + std::to_string(expected) +
                         "): " + e.getMessage());
      }
      a.text.clear();
      // The base64 text is no longer needed. Returning its memory matters while many elements wait
      // in the pipeline.
      a.text.shrink_to_fit();
      // Too many and too few values both fail: a declared 100 with 99 decoded stops parsing.
      if (static_cast<long long>(a.values.size()) != expected)
      {
        // Numpress and byte padding never shorten an array; a mismatch is corrupt data.
        h.fatalErrorAt(a.end.line, a.end.column,
                       "binary data array '" + a.name + "' of '" + id + "' holds " + std::to_string(a.values.size()) +
                         " values, expected " + std::to_string(expected));
      }
    }

    // The peaks and the other data arrays of the spectrum just read. With `peaks`, its m/z and
    // intensities are moved there instead of into the spectrum's peaks.
    void fillSpectrum(MSSpectrum& s, std::vector<ArrayState>& arrays, const PeakFileOptions& options,
                      const MzMLHandler& h, Position at, SpectrumPeakArrays* peaks = nullptr)
    {
      ArrayState* mz = nullptr; // not const: with `peaks`, its values are moved out, not copied
      ArrayState* intensity = nullptr;
      // The first m/z array and the first intensity array are taken as the peaks. Any further
      // array with the same accession stays an ordinary data array.
      for (auto& a : arrays)
      {
        if (a.accession == "MS:1000514" && !mz) mz = &a;
        else if (a.accession == "MS:1000515" && !intensity) intensity = &a;
      }
      if (mz && intensity && mz->values.size() != intensity->values.size())
      {
        h.fatalErrorAt(at.line, at.column, "spectrum '" + s.getNativeID() + "': m/z and intensity arrays differ in length");
      }
      // Without an m/z array the spectrum gets no peaks, whatever an intensity array holds.
      const std::size_t n = mz ? mz->values.size() : 0;
      // Removes any peaks already present before new ones are written.
      s.erase(s.begin(), s.end());
      if (peaks)
      {
        // As peaks: none without m/z values, zero intensities without an intensity array.
        *peaks = SpectrumPeakArrays();
        if (mz) peaks->mz = std::move(mz->values);
        if (mz && intensity) peaks->intensity = std::move(intensity->values);
        else peaks->intensity.assign(n, 0.0);
        // Numpress decodes into a larger buffer; a run kept in memory holds no spare room.
        peaks->mz.shrink_to_fit();
        peaks->intensity.shrink_to_fit();
        roundIntensitiesToPeakPrecision(*peaks);
      }
      else
      {
        // Peaks built in place: no zero-filled array written first.
        s.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
        {
          // Intensities are narrowed to float; with no intensity array, each peak gets 0.
          s.emplace_back(mz->values[i], intensity ? static_cast<float>(intensity->values[i]) : 0.0f);
        }
      }
      for (const auto& a : arrays)
      {
        if (&a == mz || &a == intensity) continue;
        // An array is integer only with an explicit integer width and no numpress. Numpress arrays
        // and arrays without a width term become float arrays.
        const bool integer = a.has_width && a.encoding.numpress == NumpressConfig::Scheme::NONE &&
                             (a.encoding.width == BinaryArrayCodec::Width::INT32 ||
                              a.encoding.width == BinaryArrayCodec::Width::INT64);
        auto fill_meta = [&](auto& array) {
          array.setName(a.name);
          // The non-standard array term is not kept as the accession; the array's name carries its
          // meaning instead.
          array.setAccession(a.accession == "MS:1000786" ? std::string() : a.accession);
          array.setUnitAccession(a.unit_accession);
          for (const auto& e : a.extra) array.setMetaValue(e.name, toDataValue(e));
        };
        if (integer)
        {
          DataArrays::IntegerDataArray array;
          array.reserve(a.values.size());
          for (const double value : a.values)
          {
            // Integer arrays hold 32-bit values; a wider one is refused, never wrapped.
            if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
            {
              h.fatalErrorAt(at.line, at.column,
                             "binary data array '" + a.name + "' of '" + s.getNativeID() +
                               "' holds an integer outside the 32-bit range");
            }
            array.push_back(static_cast<int>(value));
          }
          fill_meta(array);
          s.getIntegerDataArrays().push_back(std::move(array));
        }
        else
        {
          DataArrays::FloatDataArray array;
          array.resize(a.values.size());
          // Values are narrowed to float one by one.
          for (std::size_t i = 0; i < a.values.size(); ++i) array[i] = static_cast<float>(a.values[i]);
          fill_meta(array);
          s.getFloatDataArrays().push_back(std::move(array));
        }
      }
      // Sorting happens only when the options ask for it.
      if (!options.getSortSpectraByMZ()) return;
      if (peaks) sortPeakArraysByMZ(s, *peaks);
      else if (!s.isSorted()) s.sortByPosition();
    }

    // The points and the other data arrays of the chromatogram just read.
    void fillChromatogram(MSChromatogram& c, const std::vector<ArrayState>& arrays, const PeakFileOptions& options,
                          const MzMLHandler& h, Position at)
    {
      const ArrayState* time = nullptr;
      const ArrayState* intensity = nullptr;
      for (const auto& a : arrays)
      {
        // As for spectra, the first time array and the first intensity array are the points; the
        // rest stay data arrays.
        if (a.accession == "MS:1000595" && !time) time = &a;
        else if (a.accession == "MS:1000515" && !intensity) intensity = &a;
      }
      const std::size_t n = time ? time->values.size() : 0;
      if (time && intensity && time->values.size() != intensity->values.size())
      {
        h.fatalErrorAt(at.line, at.column,
                       "chromatogram '" + c.getNativeID() + "': time and intensity arrays differ in length");
      }
      double factor = 1.0;
      // Times in minutes become seconds: 2.0 becomes 120. Only the unit accession is checked here,
      // not a unit name.
      if (time && (time->unit_accession == "UO:0000031")) factor = 60.0;
      // One point per time value; without an intensity array, every point gets intensity 0.
      c.resize(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        c[i].setRT(time->values[i] * factor);
        c[i].setIntensity(intensity ? intensity->values[i] : 0.0);
      }
      for (const auto& a : arrays)
      {
        if (&a == time || &a == intensity) continue;
        // Every other array becomes a float array, whatever its width, and its extra params are
        // not copied.
        DataArrays::FloatDataArray array;
        array.resize(a.values.size());
        for (std::size_t i = 0; i < a.values.size(); ++i) array[i] = static_cast<float>(a.values[i]);
        array.setName(a.name);
        array.setAccession(a.accession == "MS:1000786" ? std::string() : a.accession);
        array.setUnitAccession(a.unit_accession);
        c.getFloatDataArrays().push_back(std::move(array));
      }
      if (options.getSortChromatogramsByRT() && !c.isSorted()) c.sortByPosition();
    }

    // The parser's current position; called at an end tag, it marks where the element ended.
    Position positionOf(const MzMLHandler& h) { return {h.currentLine(), h.currentColumn()}; }

    // Decodes and fills an element read earlier (on a worker thread).
    void completeElement(PendingElement& e, const PeakFileOptions& options, const MzMLHandler& h, bool peak_arrays)
    {
      // thread_local gives each worker thread its own scratch buffers, reused across the elements
      // it decodes.
      thread_local std::string s1, s2;
      const std::string& id = e.is_spectrum ? e.spectrum.getNativeID() : e.chromatogram.getNativeID();
      for (auto& a : e.arrays) decodeArray(a, e.default_array_length, s1, s2, h, id);
      if (e.is_spectrum) fillSpectrum(e.spectrum, e.arrays, options, h, e.end, peak_arrays ? &e.peaks : nullptr);
      else fillChromatogram(e.chromatogram, e.arrays, options, h, e.end);
      // The arrays are released before the element waits to be consumed.
      e.arrays.clear();
    }
  } // namespace

  // Replaces any earlier pipeline. A new one is built only when it is switched on, a consumer
  // exists and data is to be filled; otherwise elements are completed in place. The first function
  // decodes and fills an element on a worker, and the second hands the finished element to the
  // consumer.
  void MzMLHandler::setParallelDecoding(bool on)
  {
    Impl& d = *d_;
    d.pending.reset();
    if (!on || !d.consumer || !d.options.getFillData()) return;
    const PeakFileOptions& options = d.options;
    Interfaces::IMSDataConsumer* consumer = d.consumer;
    // Read once, so the consumer's choice of peak arrays holds for the whole pipeline.
    const bool peak_arrays = consumer->takesPeakArrays();
    d.pending = std::make_unique<OrderedBatchPipeline<PendingElement>>(
      [this, &options, peak_arrays](PendingElement& e) { completeElement(e, options, *this, peak_arrays); },
      [consumer, peak_arrays](PendingElement& e) {
        if (e.is_spectrum && peak_arrays) consumer->consumeSpectrumArrays(e.spectrum, std::move(e.peaks));
        else if (e.is_spectrum) consumer->consumeSpectrum(e.spectrum);
        else consumer->consumeChromatogram(e.chromatogram);
        // Resetting the element frees its spectrum and peaks right after delivery.
        e = PendingElement();
      },
      PARALLEL_BATCH_ELEMENTS, PARALLEL_BATCH_BYTES);
  }

  // Once set, parsing stops at the spectrum list's end tag, so chromatograms after it are not
  // read.
  void MzMLHandler::stopAtEndOfSpectrumList() { d_->stop_at_list_end = true; }

  void MzMLHandler::useCutArrayTexts(const std::vector<std::optional<std::string_view>>* texts)
  {
    d_->cut_texts = texts;
    // Resets the count, so each pass matches texts from the first binary element again.
    d_->cut_texts_used = 0;
  }

  bool MzMLHandler::cutArrayTextsMatched() const
  {
    // True when no texts are installed, or when exactly as many binary elements were seen as texts
    // were given.
    return !d_->cut_texts || d_->cut_texts_used == d_->cut_texts->size();
  }

  // For a pass that resumes a run: the settings and the list size count as already announced, and
  // spectra_before seeds the count of spectra seen, which the chromatogram list's size call uses.
  void MzMLHandler::continueRunAfter(std::size_t spectra_before)
  {
    d_->settings_sent = true;
    d_->list_size_sent = true;
    spectra_seen_ = spectra_before;
  }

  void MzMLHandler::finishPending()
  {
    // Does nothing when elements are decoded in place.
    if (d_->pending) d_->pending->finish();
  }

  // Moves the current element and its arrays into a pending element, so Impl's objects are free
  // for the next one. The size of the collected text is passed along with it as its weight.
  void MzMLHandler::deferElement_(bool is_spectrum)
  {
    Impl& d = *d_;
    PendingElement e;
    e.is_spectrum = is_spectrum;
    if (is_spectrum) e.spectrum = std::move(d.spectrum);
    else e.chromatogram = std::move(d.chromatogram);
    std::size_t bytes = 0;
    for (const auto& a : d.arrays) bytes += a.text.size();
    e.arrays = std::move(d.arrays);
    // A moved-from vector is only valid but unspecified, so it is reset explicitly before the next
    // element adds arrays.
    d.arrays = {};
    e.default_array_length = d.default_array_length;
    // Captured now, because the parser will have moved on by the time the element is decoded.
    e.end = positionOf(*this);
    d.pending->push(std::move(e), bytes);
  }

  bool MzMLHandler::tryOnEndElementUTF8(std::string_view qname)
  {
    Impl& d = *d_;
    // An end tag with nothing on the stack is ignored.
    if (d.stack.empty()) return true;
    // The tag is taken from the stack rather than from qname, so each end matches its own start.
    const Tag tag = d.stack.back();
    d.stack.pop_back();
    switch (tag)
    {
      case Tag::BINARY: d.collecting_binary = false; break;
      case Tag::BINARY_DATA_ARRAY:
      {
        if (d.arrays.empty()) break;
        ArrayState& a = d.arrays.back();
        const std::string& id = d.in_spectrum ? d.spectrum.getNativeID() : d.chromatogram.getNativeID();
        if (!d.skip_current && d.options.getFillData())
        {
          a.end = positionOf(*this);
          // Without a pipeline, the array is decoded as soon as it ends, which frees its text
          // early. With one, decoding waits until the whole element is deferred.
          if (!d.pending) decodeArray(a, d.default_array_length, d.scratch1, d.scratch2, *this, id);
        }
        break;
      }
      case Tag::PRECURSOR:
        // A precursor without a selected-ion m/z takes its isolation window target: with target
        // 500.2 and no m/z, the m/z becomes 500.2.
        if (d.precursor && d.precursor->getMZ() == 0.0) d.precursor->setMZ(d.precursor->getIsolationWindowTarget());
        d.precursor = nullptr;
        break;
      case Tag::PRODUCT: d.product = nullptr; break;
      case Tag::COMPONENT: d.component = nullptr; break;
      case Tag::SPECTRUM:
      {
        d.in_spectrum = false;
        // Counted whether or not the spectrum is delivered.
        ++spectra_seen_;
        // Spectra of MS levels not requested are dropped without reaching the consumer.
        if (!d.options.containsMSLevel(static_cast<int>(d.spectrum.getMSLevel()))) break;
        // Spectra without arrays never reached the decision point of the array list.
        if (!d.skip_current && d.arrays.empty() && metadata_filter_ && !metadata_filter_(d.spectrum)) break;
        if (!d.skip_current)
        {
          MSSpectrum& s = d.spectrum;
          if (d.pending)
          {
            deferElement_(true);
            break;
          }
          // A consumer that takes peak arrays receives m/z and intensities separately; the
          // spectrum passed with them then holds no peaks.
          if (d.options.getFillData() && d.consumer && d.consumer->takesPeakArrays())
          {
            SpectrumPeakArrays peaks;
            fillSpectrum(s, d.arrays, d.options, *this, positionOf(*this), &peaks);
            d.consumer->consumeSpectrumArrays(s, std::move(peaks));
            break;
          }
          // Without fill data, the spectrum goes out with its metadata only.
          if (d.options.getFillData()) fillSpectrum(s, d.arrays, d.options, *this, positionOf(*this));
          if (d.consumer) d.consumer->consumeSpectrum(s);
        }
        break;
      }
      case Tag::CHROMATOGRAM:
      {
        d.in_chromatogram = false;
        // Chromatograms have no MS level or metadata filter; only skip_current, set at their
        // start, holds one back.
        if (d.skip_current) break;
        MSChromatogram& c = d.chromatogram;
        if (d.pending)
        {
          deferElement_(false);
          break;
        }
        if (d.options.getFillData()) fillChromatogram(c, d.arrays, d.options, *this, positionOf(*this));
        if (d.consumer) d.consumer->consumeChromatogram(c);
        break;
      }
      case Tag::RUN:
        // A run without lists still drains the pipeline and sends the settings. When no positive
        // list count was seen, the consumer is told to expect nothing.
        finishPending();
        sendSettings(nullptr, d.settings_sent, d.settings, d.settings_out, d.consumer);
        if (d.consumer && d.expected_spectra == 0 && d.expected_chromatograms == 0) d.consumer->setExpectedSize(0, 0);
        break;
      case Tag::REF_GROUP: d.current_ref_group.clear(); break;
      case Tag::SPECTRUM_LIST:
        // Ends the pass here when stopAtEndOfSpectrumList was called.
        if (d.stop_at_list_end) stopParsing();
        break;
      default: break;
    }
    (void)qname;
    return true;
  }
} // namespace Zelvor::Internal
