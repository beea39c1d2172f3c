/*
 * Reads and writes idXML through the shared identification parser and writer. Load clears both
 * outputs, then streams the file through a handler that checks the root element and appends each
 * peptide identification as the parser completes it. Store assembles text in a string buffer,
 * hands buffers to the AtomicFileWriter stream through a callback, and commits only after the
 * closing tag is written.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/xml/XMLHandler.h>

namespace Zelvor
{
  namespace
  {
    class IdXMLHandler : public Internal::XMLHandler
    {
    public:
      // The parser gets the protein vector directly; peptides reach the caller's list through the
      // callback, in the order the parser completes them.
      IdXMLHandler(const std::string& filename, std::vector<ProteinIdentification>& proteins, PeptideIdentificationList& peptides)
        : XMLHandler(filename, "1.5"),
          parser_(*this, proteins, [&peptides](PeptideIdentification&& id, std::string_view) { peptides.push_back(std::move(id)); })
      {
      }

      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        checkRoot(name, "IdXML");
        parser_.startElement(name, attributes); // other elements carry nothing
        return true;
      }
      bool tryOnEndElementUTF8(std::string_view name) override
      {
        parser_.endElement(name);
        return true;
      }
      bool tryOnCharactersUTF8(std::string_view) override { return true; }

    private:
      Internal::IdentificationXMLParser parser_;
    };
  } // namespace

  IdXMLFile::IdXMLFile() : XMLFile("", "1.5") {}

  void IdXMLFile::load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids)
  {
    protein_ids.clear();
    peptide_ids.clear();
    IdXMLHandler handler(filename, protein_ids, peptide_ids);
    parse_(filename, &handler);
  }

  void IdXMLFile::store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
                        const PeptideIdentificationList& peptide_ids)
  {
    AtomicFileWriter file(filename);
    std::ostream& os = file.stream();
    std::string out;
    // Reserving 2 MiB (1 << 21 bytes) up front limits reallocation between flushes.
    out.reserve(1 << 21);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdXML version=\"1.5\">\n";
    Internal::IdentificationXMLWriter writer(protein_ids);
    writer.writeSearchParameters(out, 1);
    // The callback writes the buffer it is given and then clears it, so no text is written twice.
    // Whatever remains in out afterwards is written together with the closing tag below.
    writer.writeRuns(out, 1, &peptide_ids, [&os](std::string& buffer) {
      os.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    });
    out += "</IdXML>\n";
    os.write(out.data(), std::streamsize(out.size()));
    file.commit();
  }
} // namespace Zelvor
