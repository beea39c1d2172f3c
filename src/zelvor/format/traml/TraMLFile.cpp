/*
 * Reads a TraML document into a TargetedExperiment through SAX callbacks. The handler appends
 * proteins, compounds and transitions straight to the experiment as their start tags arrive. A
 * small state decides where each later cvParam, userParam or run of text belongs: the current
 * section, the current part of a transition, and a depth counter for skipped subtrees. Each value
 * is checked against library limits as it is read, and every problem goes through fatalError.
 * After parsing, load checks that each transition refers to a peptide or compound that exists.
 */
#include <zelvor/format/traml/TraMLFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/LibraryValueLimits.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <limits>

#include <set>

namespace Zelvor
{
  namespace
  {
    using LibraryValueLimits::Quantity;

    // Returns the ion-series letter for the given term, or an empty string for any other
    // accession. The caller treats the empty string as "not a series term".
    std::string fragmentTypeOfTerm(const std::string& accession)
    {
      if (accession == "MS:1001229") return "a";
      if (accession == "MS:1001224") return "b";
      if (accession == "MS:1001231") return "c";
      if (accession == "MS:1001228") return "x";
      if (accession == "MS:1001220") return "y";
      if (accession == "MS:1001230") return "z";
      return "";
    }

    class TraMLHandler : public Internal::XMLHandler
    {
    public:
      TraMLHandler(const std::string& filename, TargetedExperiment& experiment)
        : XMLHandler(filename, "1.0.0"), exp_(experiment)
      {
      }

      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        // Text is collected afresh at every tag, so chars_ holds only what came after the most
        // recent start or end tag.
        chars_.clear();
        // The depth counts open elements inside a skipped subtree. For
        // <TargetList><X/></TargetList> it goes 1, 2, 1, 0, and only at 0 does normal handling
        // resume.
        if (skip_depth_ > 0)
        {
          ++skip_depth_;
          return true;
        }
        if (name == "IntermediateProduct" || name == "TargetList" || name == "ConfigurationList" ||
            name == "Prediction" || name == "SourceFileList" || name == "ContactList" || name == "InstrumentList" ||
            name == "SoftwareList" || name == "PublicationList")
        {
          skip_depth_ = 1;
          return true;
        }
        if (name == "Protein")
        {
          exp_.proteins.emplace_back();
          exp_.proteins.back().id = required_(attributes, "id");
          // The section routes later cvParams and the Sequence text to this protein until its end
          // tag.
          section_ = Section::PROTEIN;
        }
        else if (name == "Peptide" || name == "Compound")
        {
          exp_.compounds.emplace_back();
          auto& c = exp_.compounds.back();
          c.id = required_(attributes, "id");
          if (name == "Peptide")
          {
            // Peptides must carry a non-empty sequence. A Compound has no sequence and uses its id
            // as its name.
            c.sequence = required_(attributes, "sequence");
            if (c.sequence.empty()) fatalError("Peptide '" + c.id + "' has an empty sequence");
          }
          else
          {
            c.name = c.id;
          }
          section_ = Section::COMPOUND;
          // Reset for each compound, so every compound picks its own best retention time.
          rt_priority_ = 0;
        }
        else if (name == "ProteinRef" && section_ == Section::COMPOUND)
        {
          exp_.compounds.back().protein_refs.push_back(required_(attributes, "ref"));
        }
        else if (name == "Modification" && section_ == Section::COMPOUND)
        {
          TargetedExperiment::Modification m;
          // TraML locations are converted to zero-based positions here: location 3 becomes 2, and
          // location 0 becomes -1.
          const int location = integer_(required_(attributes, "location"));
          if (location < 0) fatalError("negative modification location");
          m.location = location - 1;
          std::string delta;
          // The mass delta is optional. When present it must pass the mass-shift limits.
          if (attributes.valueUTF8("monoisotopicMassDelta", delta)) m.mass_delta = number_(delta, Quantity::MASS_SHIFT);
          exp_.compounds.back().modifications.push_back(m);
          // While this flag is set, cvParams go to the last modification instead of the compound.
          in_modification_ = true;
        }
        else if (name == "Transition")
        {
          exp_.transitions.emplace_back();
          auto& t = exp_.transitions.back();
          t.id = required_(attributes, "id");
          // The set lives as long as the handler, so ids are unique across one load.
          if (!transition_ids_.insert(t.id).second) fatalError("transition identifier '" + t.id + "' occurs more than once");
          std::string ref;
          // compoundRef is read only when there is no peptideRef at all. A peptideRef that is
          // present but empty therefore fails the check below.
          if (!attributes.valueUTF8("peptideRef", ref)) attributes.valueUTF8("compoundRef", ref);
          if (ref.empty()) fatalError("Transition '" + t.id + "' names no peptide or compound");
          // The reference is checked as text, and the message names it peptideRef even when it
          // came from compoundRef.
          t.compound_ref = text_(ref, "peptideRef");
          section_ = Section::TRANSITION;
          // Precursor, Product and RetentionTime set the part, and their end tags reset it.
          // cvParams directly under the Transition are read while the part is NONE.
          part_ = Part::NONE;
        }
        else if (name == "Precursor" && section_ == Section::TRANSITION)
        {
          part_ = Part::PRECURSOR;
        }
        else if (name == "Product" && section_ == Section::TRANSITION)
        {
          part_ = Part::PRODUCT;
          // Reset for each Product, so the first Interpretation of each product counts as 1.
          interpretations_ = 0;
        }
        else if (name == "Interpretation" && part_ == Part::PRODUCT)
        {
          ++interpretations_;
        }
        else if (name == "RetentionTime" && section_ == Section::TRANSITION)
        {
          part_ = Part::RT;
        }
        else if (name == "cvParam")
        {
          cvParam_(attributes);
        }
        else if (name == "userParam")
        {
          userParam_(attributes);
        }
        return true;
      }

      bool tryOnEndElementUTF8(std::string_view name) override
      {
        if (skip_depth_ > 0)
        {
          --skip_depth_;
          return true;
        }
        if (name == "Sequence" && section_ == Section::PROTEIN)
        {
          std::string seq;
          // All whitespace is dropped from the sequence, so "ACD EF\n G" becomes "ACDEFG".
          for (char c : chars_)
            if (!StringUtils::isWhitespace(c)) seq += c;
          exp_.proteins.back().sequence = seq;
        }
        else if (name == "Protein" || name == "Peptide" || name == "Compound" || name == "Transition")
        {
          // After one of these closes, section and part are NONE, so cvParams outside an entry are
          // ignored.
          section_ = Section::NONE;
          part_ = Part::NONE;
        }
        else if (name == "Modification")
        {
          in_modification_ = false;
        }
        else if ((name == "Precursor" || name == "Product" || name == "RetentionTime") &&
                 section_ == Section::TRANSITION)
        {
          part_ = Part::NONE;
        }
        chars_.clear();
        return true;
      }

      bool tryOnCharactersUTF8(std::string_view chars) override
      {
        // Text inside skipped subtrees is never kept.
        if (skip_depth_ == 0) chars_.append(chars);
        return true;
      }

    private:
      enum class Section
      {
        NONE,
        PROTEIN,
        COMPOUND,
        TRANSITION
      };
      enum class Part
      {
        NONE,
        PRECURSOR,
        PRODUCT,
        RT
      };

      void cvParam_(const Internal::XMLAttributes& attributes)
      {
        const std::string accession = attributes.valueUTF8("accession");
        const std::string value = attributes.valueUTF8("value");
        switch (section_)
        {
          case Section::PROTEIN:
            // An empty accession value leaves the protein's accession unchanged.
            if (accession == "MS:1000885" && !value.empty()) exp_.proteins.back().accession = text_(value, "value");
            break;
          case Section::COMPOUND:
          {
            auto& c = exp_.compounds.back();
            if (in_modification_)
            {
              if (StringUtils::startsWith(accession, "UNIMOD:"))
              {
                // Skips the seven characters of "UNIMOD:", so "UNIMOD:35" stores 35. Text after
                // the prefix that is not an integer stops the parse.
                c.modifications.back().unimod_id = integer_(accession.substr(7));
              }
            }
            else if (accession == "MS:1000041") c.charge = integer_(value, Quantity::CHARGE);
            else if (accession == "MS:1000893") c.peptide_group_label = text_(value, "value");
            else if (accession == "MS:1002476" || accession == "MS:1002815") c.drift_time = number_(value, Quantity::ION_MOBILITY);
            else if (accession == "MS:1000896" || accession == "MS:1000895" || accession == "MS:1000897")
            {
              // Normalised RT wins over a local one, which wins over a predicted one.
              const int priority = accession == "MS:1000896" ? 3 : (accession == "MS:1000895" ? 2 : 1);
              // The comparison is strict, so with equal priority the first value is kept. For
              // example, predicted (1) and then normalized (3) gives the normalized time; a local
              // one (2) that comes after it is ignored.
              if (priority > rt_priority_)
              {
                c.rt = number_(value, Quantity::RETENTION_TIME);
                rt_priority_ = priority;
              }
            }
            break;
          }
          case Section::TRANSITION:
          {
            auto& t = exp_.transitions.back();
            if (part_ == Part::PRECURSOR)
            {
              // These terms are read only inside Precursor. Outside it the same accessions fall to
              // other branches or are ignored.
              if (accession == "MS:1000827") t.precursor_mz = number_(value, Quantity::MZ);
              else if (accession == "MS:1000041") t.precursor_charge = integer_(value, Quantity::CHARGE);
            }
            else if (part_ == Part::PRODUCT)
            {
              // Before any Interpretation the count is 0, so terms placed directly under Product
              // are read as well.
              if (interpretations_ > 1) break; // only the first interpretation counts
              if (accession == "MS:1000827") t.product_mz = number_(value, Quantity::MZ);
              else if (accession == "MS:1000041") t.product_charge = integer_(value, Quantity::CHARGE);
              else if (accession == "MS:1000903") t.fragment_nr = integer_(value, Quantity::ORDINAL);
              else if (!fragmentTypeOfTerm(accession).empty()) t.fragment_type = fragmentTypeOfTerm(accession);
            }
            else if (part_ == Part::NONE)
            {
              // The two decoy terms simply set the flag, so the last one in the transition wins.
              if (accession == "MS:1001226") t.library_intensity = number_(value, Quantity::INTENSITY);
              else if (accession == "MS:1002007") t.decoy = true;
              else if (accession == "MS:1002008") t.decoy = false;
            }
            break;
          }
          case Section::NONE:
            break;
        }
      }

      void userParam_(const Internal::XMLAttributes& attributes)
      {
        // userParams are read only at transition level, outside Precursor, Product and
        // RetentionTime.
        if (section_ != Section::TRANSITION || part_ != Part::NONE) return;
        auto& t = exp_.transitions.back();
        const std::string name = attributes.valueUTF8("name");
        const std::string value = attributes.valueUTF8("value");
        if (name == "annotation") t.annotation = text_(value, "value");
        else if (name == "detecting_transition") t.detecting = Internal::isXmlTrue(value);
        else if (name == "identifying_transition") t.identifying = Internal::isXmlTrue(value);
        else if (name == "quantifying_transition") t.quantifying = Internal::isXmlTrue(value);
      }

      // A missing attribute is fatal. A present one must also pass the text check, so an empty id
      // is accepted only if textProblem allows it.
      std::string required_(const Internal::XMLAttributes& attributes, std::string_view name) const
      {
        std::string value;
        if (!attributes.valueUTF8(name, value)) fatalError("missing attribute '" + std::string(name) + "'");
        return text_(std::move(value), name);
      }
      // A text the outputs carry (a character reference can still give a control byte).
      std::string text_(std::string value, std::string_view name) const
      {
        // An empty result means the text is acceptable. Any other result is the reason for
        // rejecting it.
        const std::string why = LibraryValueLimits::textProblem(value);
        if (!why.empty()) fatalError("'" + std::string(name) + "': " + why);
        return value;
      }
      double number_(const std::string& text, Quantity quantity) const
      {
        double v = 0.0;
        // The text is trimmed and then checked against the limits for the quantity. The message
        // adds the raw text.
        const std::string why = LibraryValueLimits::parse(quantity, StringUtils::trimView(text), v);
        if (!why.empty()) fatalError(why + ": '" + text + "'");
        return v;
      }
      int integer_(const std::string& text) const
      {
        std::int64_t v = 0;
        if (!StringUtils::tryToInt64(StringUtils::trimView(text), v)) fatalError("not an integer: '" + text + "'");
        // A value such as "3000000000" parses as a 64-bit integer but is larger than int, so it is
        // rejected instead of being cut down.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        {
          fatalError("integer out of range: '" + text + "'");
        }
        return static_cast<int>(v);
      }
      int integer_(const std::string& text, Quantity quantity) const
      {
        // The plain parse and range check come first, and then the quantity-specific limits, such
        // as allowed charges.
        const int v = integer_(text);
        const std::string why = LibraryValueLimits::problem(quantity, v);
        if (!why.empty()) fatalError(why + ": '" + text + "'");
        return v;
      }

      TargetedExperiment& exp_;
      Section section_ = Section::NONE;
      Part part_ = Part::NONE;
      int skip_depth_ = 0;
      int interpretations_ = 0;
      int rt_priority_ = 0;
      bool in_modification_ = false;
      std::set<std::string> transition_ids_;
      std::string chars_;
    };
  } // namespace

  TraMLFile::TraMLFile() : XMLFile("http://psi.hupo.org/ms/traml TraML1.0.0.xsd", "1.0.0") {}

  void TraMLFile::load(const std::string& filename, TargetedExperiment& experiment)
  {
    // The handler writes into the experiment directly, so a failed load leaves it holding whatever
    // was read before the error.
    experiment.clear();
    startProgress(0, 1, "loading TraML file");
    TraMLHandler handler(filename, experiment);
    parse_(filename, &handler);
    // Every transition must target a known peptide or compound.
    std::set<std::string> ids;
    for (const auto& c : experiment.compounds) ids.insert(c.id);
    for (const auto& t : experiment.transitions)
    {
      if (!ids.count(t.compound_ref))
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                    "transition '" + t.id + "' refers to unknown peptide or compound '" +
                                      t.compound_ref + "'");
      }
    }
    // Reached only when every reference was found. Exceptions above skip it.
    endProgress();
  }
} // namespace Zelvor
