/*
 * Indexes peptide hits against a protein database and annotates them with the proteins they occur
 * in. The distinct unmodified sequences of all hits form the patterns of an Aho-Corasick
 * automaton, which is scanned over each protein of every database chunk in parallel, keeping only
 * occurrences that satisfy the enzyme rules. Patterns left unmatched can get a second pass that
 * seeds candidate windows with exact pieces and verifies them across ambiguous residues and
 * mismatches. The occurrences are then sorted and deduplicated, the decoy affix is settled, and
 * the hits and each run's protein hits are rewritten. A Search object carries all intermediate
 * state, and index_ calls the steps in a fixed order.
 */
#include <zelvor/analysis/id/PeptideIndexing.h>

#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/chemistry/ProteaseDB.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/DecoyHelper.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Marks a missing node, child or pattern.
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

    // Maps 'A' to 'Z' onto 0 to 25 and every other character, lower case included, onto -1, so
    // text must be upper-cased before it is scanned.
    inline int letterCode(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' : -1; }

    inline bool isAmbiguous(char c) { return c == 'B' || c == 'J' || c == 'Z' || c == 'X'; }

    // Can the protein residue `protein` (ambiguous) stand for the peptide residue `peptide`?
    inline bool ambiguousCovers(char protein, char peptide)
    {
      switch (protein)
      {
        case 'X': return true;
        case 'B': return peptide == 'D' || peptide == 'N';
        case 'J': return peptide == 'I' || peptide == 'L';
        case 'Z': return peptide == 'E' || peptide == 'Q';
        default: return false;
      }
    }

    // Converts ASCII letters only; every other byte is copied as it is.
    std::string upperCase(std::string_view s)
    {
      std::string out(s);
      for (char& c : out)
      {
        if (c >= 'a' && c <= 'z')
        {
          c = static_cast<char>(c - 'a' + 'A');
        }
      }
      return out;
    }

    // Applied to both patterns and proteins, so that I/L equivalence reduces to plain equality of
    // characters.
    void foldIL(std::string& s)
    {
      std::replace(s.begin(), s.end(), 'I', 'L');
    }

    // Aho-Corasick automaton over distinct, non-empty patterns of the letters A-Z. Nodes are numbered
    // breadth-first, so the children of node u are the consecutive nodes [first_child(u), first_child(u + 1))
    // sorted by letter, and the shallow nodes (depth <= DENSE_DEPTH) come first: those get a full
    // transition table, so the failure chain of a deep node ends in one table look-up. Protein text
    // mostly keeps the automaton at depth 3 to 5, where this saves most failure steps.
    class Automaton
    {
    public:
      void build(const std::vector<std::string>& patterns)
      {
        // Trie from the sorted patterns: each new node is the last child of its parent so far.
        std::vector<std::uint32_t> order(patterns.size());
        // Sorting the patterns makes each one share its longest common prefix with the one before
        // it, so the trie path of the previous pattern can be reused up to that prefix.
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });
        // Per temporary node: first child, next sibling, last child and the id of the pattern
        // ending there; node 0 is the root.
        std::vector<std::uint32_t> first{NONE}, next{NONE}, last{NONE}, pattern{NONE};
        std::vector<std::uint8_t> label{0};
        std::vector<std::uint8_t> depth{0};
        // path[d] is the node at depth d on the previous pattern's path; it is cut to the shared
        // prefix before new nodes are added.
        std::vector<std::uint32_t> path{0};
        const std::string* previous = nullptr;
        for (std::uint32_t id : order)
        {
          const std::string& p = patterns[id];
          std::size_t lcp = 0;
          if (previous)
          {
            while (lcp < p.size() && lcp < previous->size() && p[lcp] == (*previous)[lcp])
            {
              ++lcp;
            }
          }
          path.resize(lcp + 1);
          for (std::size_t d = lcp; d < p.size(); ++d)
          {
            const std::uint32_t parent = path[d];
            const auto node = static_cast<std::uint32_t>(label.size());
            label.push_back(static_cast<std::uint8_t>(letterCode(p[d])));
            // The depth is clamped to 255 to fit in a byte; it is only compared against
            // DENSE_DEPTH.
            depth.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(d + 1, 255)));
            first.push_back(NONE);
            next.push_back(NONE);
            last.push_back(NONE);
            pattern.push_back(NONE);
            // The patterns arrive sorted, so the children of a node are linked in increasing
            // letter order, which the early exit in child_ relies on.
            if (first[parent] == NONE)
            {
              first[parent] = node;
            }
            else
            {
              next[last[parent]] = node;
            }
            last[parent] = node;
            path.push_back(node);
          }
          // The node at the end of the pattern's path records the pattern's id.
          pattern[path[p.size()]] = id;
          previous = &p;
        }
        // The last-child links are needed only while the trie is built.
        last = std::vector<std::uint32_t>();

        // Breadth-first renumbering.
        const std::size_t n = label.size();
        label_.assign(n, 0);
        nodes_.assign(n + 1, Node{});
        // The queue holds old node ids; a node's position in the queue is its new id, so the
        // children of each node get consecutive new ids in their linked letter order.
        std::vector<std::uint32_t> queue{0};
        queue.reserve(n);
        std::uint32_t next_free = 1;
        dense_count_ = 0;
        for (std::size_t head = 0; head < queue.size(); ++head)
        {
          const std::uint32_t old = queue[head];
          const auto id = static_cast<std::uint32_t>(head);
          // Breadth-first order visits nodes by depth, so the shallow nodes form a prefix of the
          // ids and dense_count_ ends one past the last of them.
          if (depth[old] <= DENSE_DEPTH)
          {
            dense_count_ = id + 1;
          }
          nodes_[id].pattern = pattern[old];
          nodes_[id].first_child = next_free;
          for (std::uint32_t c = first[old]; c != NONE; c = next[c])
          {
            label_[next_free] = label[c];
            ++next_free;
            queue.push_back(c);
          }
        }
        nodes_[n].first_child = next_free; // sentinel: the end of the last node's children

        // Failure and dictionary links, level by level.
        for (std::uint32_t u = 0; u < n; ++u)
        {
          // Parents have smaller ids than their children, so the failure link of u is set before
          // those of its children are derived from it.
          for (std::uint32_t v = nodes_[u].first_child; v < nodes_[u + 1].first_child; ++v)
          {
            // Children of the root fail to the root.
            std::uint32_t f = 0;
            if (u != 0)
            {
              f = nodes_[u].fail;
              std::uint32_t t;
              // Follows the parent's failure chain until a node has a child with v's letter or the
              // root is reached.
              while ((t = child_(f, label_[v])) == NONE && f != 0)
              {
                f = nodes_[f].fail;
              }
              f = t == NONE ? 0 : t;
            }
            nodes_[v].fail = f;
            // The nearest node on the failure chain that ends a pattern, or 0 when there is none;
            // the root holds no pattern.
            nodes_[v].dict = nodes_[f].pattern != NONE ? f : nodes_[f].dict;
          }
        }

        // Full transitions of the shallow nodes; a node's failure target is shallower, so it is done first.
        dense_.assign(static_cast<std::size_t>(dense_count_) * ALPHABET, 0);
        // A failure target has a smaller id than its node, so its row is filled before the row
        // that copies from it.
        for (std::uint32_t u = 0; u < dense_count_; ++u)
        {
          for (std::uint8_t c = 0; c < ALPHABET; ++c)
          {
            const std::uint32_t t = child_(u, c);
            // A missing transition takes the failure target's row entry, so a dense state never
            // needs a failure step; at the root it stays at the root.
            dense_[u * ALPHABET + c] = t != NONE ? t : (u == 0 ? 0 : dense_[nodes_[u].fail * ALPHABET + c]);
          }
        }
      }

      // Calls emit(pattern id, index of its last letter in text) for every occurrence.
      template <typename Emit>
      void scan(std::string_view text, Emit&& emit) const
      {
        // Only the root exists, so there are no patterns to find.
        if (label_.size() <= 1)
        {
          return;
        }
        std::uint32_t state = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
          const int c = letterCode(text[i]);
          // Any character outside A to Z, such as a lower-case letter, sends the automaton back to
          // the root, so no match spans it.
          if (c < 0)
          {
            state = 0;
            continue;
          }
          for (;;)
          {
            // Dense rows already include failure transitions, so one look-up ends the step.
            if (state < dense_count_)
            {
              state = dense_[state * ALPHABET + static_cast<std::uint32_t>(c)];
              break;
            }
            const std::uint32_t t = child_(state, static_cast<std::uint8_t>(c));
            if (t != NONE)
            {
              state = t;
              break;
            }
            // Each failure step makes the state shallower, so the loop reaches a dense state in
            // the end.
            state = nodes_[state].fail;
          }
          // Reports the pattern ending at the state, if any, and then every pattern along its
          // dictionary links.
          for (std::uint32_t t = nodes_[state].pattern != NONE ? state : nodes_[state].dict; t != 0; t = nodes_[t].dict)
          {
            emit(nodes_[t].pattern, i);
          }
        }
      }

    private:
      static constexpr std::uint32_t ALPHABET = 26;
      static constexpr std::uint8_t DENSE_DEPTH = 3;

      struct Node
      {
        std::uint32_t first_child = 0;
        std::uint32_t fail = 0;
        std::uint32_t dict = 0;
        std::uint32_t pattern = NONE;
      };

      // Linear scan over the children's sorted labels that stops at the first label not below c.
      std::uint32_t child_(std::uint32_t node, std::uint8_t c) const
      {
        const std::uint32_t end = nodes_[node + 1].first_child;
        for (std::uint32_t k = nodes_[node].first_child; k < end; ++k)
        {
          if (label_[k] >= c)
          {
            return label_[k] == c ? k : NONE;
          }
        }
        return NONE;
      }

      std::vector<std::uint8_t> label_;
      std::vector<Node> nodes_; // one more than there are nodes (sentinel)
      std::vector<std::uint32_t> dense_;
      std::uint32_t dense_count_ = 0;
    };

    // The rest of a database opened with FASTAFile::readStart, seen like a FASTAContainer; reset() returns
    // to where reading began.
    class OpenedFASTA
    {
    public:
      // Remembers the file position at construction as the start; a negative start makes every
      // read end at once.
      explicit OpenedFASTA(FASTAFile& file) : file_(file), start_(file.position()) {}

      bool readNextChunk()
      {
        chunk_.clear();
        offset_ = next_offset_;
        FASTAEntry entry;
        // Reads at most CHUNK_ENTRIES entries per call and stops for good once the file is
        // exhausted.
        while (!at_end_ && chunk_.size() < CHUNK_ENTRIES)
        {
          if (start_ < 0 || !file_.readNext(entry))
          {
            at_end_ = true;
            break;
          }
          chunk_.push_back(std::move(entry));
          entry = FASTAEntry();
        }
        // The entries of the chunk have the database indices offset_ to next_offset_ - 1, while
        // chunkAt takes a position within the chunk.
        next_offset_ = offset_ + chunk_.size();
        return !chunk_.empty();
      }
      std::size_t chunkSize() const { return chunk_.size(); }
      const FASTAEntry& chunkAt(std::size_t pos) const { return chunk_[pos]; }
      std::size_t chunkOffset() const { return offset_; }
      void reset()
      {
        // Seeks back only when something has been read, so a fresh container never seeks.
        if (start_ >= 0 && (offset_ > 0 || next_offset_ > 0))
        {
          file_.setPosition(start_);
        }
        at_end_ = false;
        chunk_.clear();
        offset_ = 0;
        next_offset_ = 0;
      }

    private:
      static constexpr std::size_t CHUNK_ENTRIES = FASTAContainer<TFI_File>::DEFAULT_CHUNK_ENTRIES;
      FASTAFile& file_;
      std::int64_t start_;
      bool at_end_ = false;
      std::vector<FASTAEntry> chunk_;
      std::size_t offset_ = 0;
      std::size_t next_offset_ = 0;
    };

    // One exact or approximate match of a pattern in a protein. The key leaves out the flanking
    // residues because they follow from the protein and the start; sorting by the key groups the
    // occurrences by pattern, then protein, then start, which checkUnmatched_ and the uniqueness
    // test in annotateHits_ rely on.
    struct Occurrence
    {
      std::uint32_t pattern;
      std::uint32_t protein; // database index
      std::int32_t start;
      char aa_before;
      char aa_after;

      auto key() const { return std::tie(pattern, protein, start); }
      bool operator<(const Occurrence& o) const { return key() < o.key(); }
      bool operator==(const Occurrence& o) const { return key() == o.key(); }
    };

    struct ProteinInfo
    {
      std::string accession;
      std::string description;
      std::string sequence;
      bool decoy = false;
    };

    // A protein as the matchers see it: upper case (for enzyme rules and flanking residues) and the
    // same with I folded into L when required.
    struct PreparedProtein
    {
      std::string upper;
      std::string folded; // empty when no folding is needed
      // The text that the automata scan: the folded copy when one exists, otherwise the upper-case
      // sequence.
      std::string_view matched() const { return folded.empty() ? std::string_view(upper) : std::string_view(folded); }
    };

    PreparedProtein prepare(const std::string& sequence, bool il)
    {
      PreparedProtein p;
      p.upper = upperCase(sequence);
      // A trailing stop codon is not part of the protein: its C-terminus is the residue before.
      while (!p.upper.empty() && p.upper.back() == '*')
      {
        p.upper.pop_back();
      }
      // A folded copy is made only when I/L equivalence is on and the protein contains an I.
      // Folding replaces one character by one, so positions in both strings agree.
      if (il && p.upper.find('I') != std::string::npos)
      {
        p.folded = p.upper;
        foldIL(p.folded);
      }
      return p;
    }

    // Flanking residues come from the unfolded upper-case sequence. A start of 0 gives
    // N_TERMINAL_AA, and an end at or past the sequence length gives C_TERMINAL_AA.
    Occurrence makeOccurrence(std::uint32_t pattern, std::uint32_t protein, std::size_t start, std::size_t length,
                              const std::string& upper)
    {
      const std::size_t end = start + length; // one past the last residue
      return Occurrence{pattern, protein, static_cast<std::int32_t>(start),
                        start == 0 ? PeptideEvidence::N_TERMINAL_AA : upper[start - 1],
                        end >= upper.size() ? PeptideEvidence::C_TERMINAL_AA : upper[end]};
    }

    // Runs `work(index in chunk, thread-local occurrences)` over the proteins of the current chunk in
    // parallel; occurrences of all threads are appended to `out` (their order is fixed later by sorting).
    template <typename Work>
    void forEachProteinParallel(std::size_t count, std::vector<Occurrence>& out, Work&& work)
    {
      // Small chunks are not worth waking the thread team.
      const ParallelForOptions options{count < 256 ? 1u : 0u, 16, ParallelSchedule::Dynamic};
      // One output vector per thread slot, so the workers append without locking.
      std::vector<std::vector<Occurrence>> local(parallelForThreads(count, options.threads));
      parallelFor(
          count, [&](std::size_t i, unsigned slot) { work(i, local[slot]); }, options);
      // The parts are joined after parallelFor returns, in slot order, which depends on
      // scheduling.
      for (auto& part : local)
      {
        out.insert(out.end(), part.begin(), part.end());
      }
    }

    // Exact pieces of the peptides left unmatched: a peptide with at most `e` differing residues has
    // one of its e + 1 pieces unchanged in the protein.
    struct SeedIndex
    {
      // Links a piece to a peptide that contains it: the pattern id, the start of the piece in the
      // peptide and the piece's number.
      struct Target
      {
        std::uint32_t pattern;
        std::uint32_t offset; // piece start within the peptide
        std::uint32_t piece;
      };
      std::vector<std::string> pieces;
      // The targets of piece q are targets[target_begin[q]] up to but not including
      // targets[target_begin[q + 1]].
      std::vector<std::uint32_t> target_begin; // CSR over pieces
      std::vector<Target> targets;
      Automaton automaton;
      std::size_t pieces_per_peptide = 1;
      // Unmatched patterns too short to be split into enough non-empty pieces.
      std::size_t skipped_short = 0;
      // Length of the longest peptide indexed, used to bound the windows in which a piece can lie.
      std::size_t max_length = 0;
    };

    SeedIndex buildSeedIndex(const std::vector<std::string>& patterns, const std::vector<char>& matched, std::size_t allowed_differences)
    {
      SeedIndex index;
      index.pieces_per_peptide = allowed_differences + 1;
      const std::size_t k = index.pieces_per_peptide;
      std::unordered_map<std::string, std::uint32_t> piece_ids;
      std::vector<std::pair<std::uint32_t, SeedIndex::Target>> raw;
      for (std::uint32_t p = 0; p < patterns.size(); ++p)
      {
        if (matched[p])
        {
          continue;
        }
        const std::string& s = patterns[p];
        // A pattern of at most allowed_differences residues would give empty pieces: length 3 with
        // 3 differences means 4 pieces, the first spanning 0 to 0.
        if (s.size() <= allowed_differences)
        {
          ++index.skipped_short;
          continue;
        }
        index.max_length = std::max(index.max_length, s.size());
        for (std::size_t j = 0; j < k; ++j)
        {
          // Splits the pattern into k nearly equal pieces: length 10 with k = 3 gives [0,3), [3,6)
          // and [6,10).
          const std::size_t b = j * s.size() / k;
          const std::size_t e = (j + 1) * s.size() / k;
          // Equal pieces of different peptides share one id, so the automaton holds each distinct
          // piece once and the piece leads to several targets.
          auto [it, inserted] = piece_ids.try_emplace(s.substr(b, e - b), static_cast<std::uint32_t>(index.pieces.size()));
          if (inserted)
          {
            index.pieces.push_back(it->first);
          }
          raw.push_back({it->second, SeedIndex::Target{p, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(j)}});
        }
      }
      // Groups the targets by piece id and keeps their insertion order within each piece.
      std::stable_sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      index.target_begin.assign(index.pieces.size() + 1, 0);
      for (const auto& r : raw)
      {
        ++index.target_begin[r.first + 1];
      }
      // Counts per piece shifted by one, then summed into start offsets.
      std::partial_sum(index.target_begin.begin(), index.target_begin.end(), index.target_begin.begin());
      index.targets.reserve(raw.size());
      for (const auto& r : raw)
      {
        index.targets.push_back(r.second);
      }
      index.automaton.build(index.pieces);
      return index;
    }

    // Does `peptide` match `protein` at `start` with at most the allowed ambiguous residues and
    // mismatches (ambiguous residues beyond aaa_max count as mismatches), and is `piece` the first of
    // its pieces found unchanged? Exact matches belong to the exact pass and are refused here.
    bool verifyApproximate(std::string_view peptide, std::string_view protein, std::size_t start, std::size_t piece,
                           std::size_t pieces, int aaa_max, int mismatches_max)
    {
      // Checks the pieces in order, counting ambiguous residues up to aaa_max and treating any
      // further difference as a mismatch.
      int ambiguous = 0;
      int mismatches = 0;
      for (std::size_t j = 0; j < pieces; ++j)
      {
        const std::size_t b = j * peptide.size() / pieces;
        const std::size_t e = (j + 1) * peptide.size() / pieces;
        bool clean = true;
        for (std::size_t k = b; k < e; ++k)
        {
          const char q = protein[start + k];
          const char p = peptide[k];
          if (q == p)
          {
            continue;
          }
          clean = false;
          // A residue counts as ambiguous only when the protein's ambiguity code covers the
          // peptide's residue and the ambiguous budget is not yet used up.
          if (isAmbiguous(q) && ambiguousCovers(q, p) && ambiguous < aaa_max)
          {
            ++ambiguous;
          }
          else if (++mismatches > mismatches_max)
          {
            return false;
          }
        }
        // An unchanged piece before the seeding piece means that an earlier piece also seeds this
        // window; refusing here lets only the first unchanged piece report it. Example: pieces 0
        // and 2 are unchanged, so the seed from piece 2 is refused and the one from piece 0 is
        // kept.
        if (clean && j < piece)
        {
          return false;
        }
      }
      // A window with no differences is an exact match and already comes from pass 1.
      return ambiguous + mismatches > 0;
    }

    // Joins at most n items with commas and appends ", ..." when there are more: six items with n
    // = 5 give "a, b, c, d, e, ...".
    std::string joinFirst(const std::vector<std::string>& items, std::size_t n)
    {
      std::string out;
      for (std::size_t i = 0; i < items.size() && i < n; ++i)
      {
        out += (i ? ", " : "") + items[i];
      }
      if (items.size() > n)
      {
        out += ", ...";
      }
      return out;
    }
  } // namespace

  // Declares the defaults; updateMembers_ copies the values into members whenever the parameters
  // are set.
  PeptideIndexing::PeptideIndexing() : DefaultParamHandler("PeptideIndexing")
  {
    const std::vector<std::string> yes_no{"true", "false"};
    defaults_.setValue("decoy_string", "",
                       "Text that marks decoy proteins in their accession (e.g. 'DECOY_' or '_rev'). Empty: detected from the "
                       "database's accessions.");
    defaults_.setValue("decoy_string_position", "prefix", "Is 'decoy_string' a prefix or a suffix of the accession? Used when "
                                                          "'decoy_string' is given.");
    defaults_.setValidStrings("decoy_string_position", {"prefix", "suffix"});
    defaults_.setValue("missing_decoy_action", "error",
                       "When no decoy protein is found: 'error' stops the indexing, 'warn' writes a warning and continues, "
                       "'silent' continues quietly.");
    defaults_.setValidStrings("missing_decoy_action", {"error", "warn", "silent"});

    std::vector<std::string> enzymes{"auto"};
    // Only enzyme names without a comma become valid choices, besides "auto".
    for (const std::string& name : ProteaseDB::getInstance()->getAllNames())
    {
      if (name.find(',') == std::string::npos)
      {
        enzymes.push_back(name);
      }
    }
    defaults_.setValue("enzyme:name", "auto",
                       "Enzyme whose cleavage sites the peptide termini must match. 'auto': the enzyme of the runs' search "
                       "parameters, Trypsin when they name none.");
    defaults_.setValidStrings("enzyme:name", enzymes);
    defaults_.setValue("enzyme:specificity", "auto",
                       "Termini that must be cleavage sites: 'full' both, 'semi' one, 'none' neither. 'auto': the runs' "
                       "search parameters, 'full' when they give none. Protein termini and a start after the initiator "
                       "methionine count as sites.");
    defaults_.setValidStrings("enzyme:specificity", {"auto", "full", "semi", "none"});
    defaults_.setSectionDescription("enzyme", "The digestion enzyme.");

    defaults_.setValue("write_protein_sequence", "false", "Store the protein sequences in the protein hits.");
    defaults_.setValidStrings("write_protein_sequence", yes_no);
    defaults_.setValue("write_protein_description", "false", "Store the protein descriptions in the protein hits.");
    defaults_.setValidStrings("write_protein_description", yes_no);
    defaults_.setValue("keep_unreferenced_proteins", "false",
                       "Keep protein hits that no peptide maps to (they are removed otherwise).");
    defaults_.setValidStrings("keep_unreferenced_proteins", yes_no);
    defaults_.setValue("unmatched_action", "error",
                       "Peptide hits that map to no protein: 'error' stops the indexing, 'warn' keeps them (without proteins) "
                       "and writes a warning, 'remove' removes them.");
    defaults_.setValidStrings("unmatched_action", {"error", "warn", "remove"});
    defaults_.setValue("aaa_max", 3,
                       "Ambiguous protein residues (B, J, Z, X) a peptide may be matched across. Searched only for peptides "
                       "without an exact match.");
    defaults_.setMinInt("aaa_max", 0);
    defaults_.setMaxInt("aaa_max", 10);
    defaults_.setValue("mismatches_max", 0,
                       "Substituted residues allowed between a peptide and its protein. Searched only for peptides without "
                       "an exact match; values above 0 make that search read the whole database a second time.");
    defaults_.setMinInt("mismatches_max", 0);
    defaults_.setMaxInt("mismatches_max", 4);
    defaults_.setValue("IL_equivalent", "false", "Treat isoleucine (I) and leucine (L) as the same residue.");
    defaults_.setValidStrings("IL_equivalent", yes_no);
    defaults_.setValue("allow_nterm_protein_cleavage", "true", "A peptide may start right after an initiator methionine.");
    defaults_.setValidStrings("allow_nterm_protein_cleavage", yes_no);
    defaultsToParam_();
  }

  PeptideIndexing::~PeptideIndexing() = default;

  void PeptideIndexing::updateMembers_()
  {
    decoy_string_ = param_.getValue("decoy_string").toString();
    prefix_ = param_.getValue("decoy_string_position").toString() == "prefix";
    missing_decoy_action_ = param_.getValue("missing_decoy_action").toString();
    enzyme_name_ = param_.getValue("enzyme:name").toString();
    enzyme_specificity_ = param_.getValue("enzyme:specificity").toString();
    write_protein_sequence_ = getFlag(param_, "write_protein_sequence");
    write_protein_description_ = getFlag(param_, "write_protein_description");
    keep_unreferenced_proteins_ = getFlag(param_, "keep_unreferenced_proteins");
    unmatched_action_ = param_.getValue("unmatched_action").toString();
    aaa_max_ = static_cast<int>(param_.getValue("aaa_max"));
    mismatches_max_ = static_cast<int>(param_.getValue("mismatches_max"));
    il_equivalent_ = getFlag(param_, "IL_equivalent");
    allow_nterm_protein_cleavage_ = getFlag(param_, "allow_nterm_protein_cleavage");
  }

  // Wraps the entries in a FASTAContainer and indexes them.
  PeptideIndexing::ExitCodes PeptideIndexing::run(const std::vector<FASTAEntry>& proteins, std::vector<ProteinIdentification>& prot_ids,
                                                  PeptideIdentificationList& pep_ids)
  {
    FASTAContainer<TFI_Vector> container(proteins);
    return index_(container, prot_ids, pep_ids);
  }

  // Indexes the database from the file's current position onwards; both passes seek back to that
  // position.
  PeptideIndexing::ExitCodes PeptideIndexing::run(FASTAFile& database, std::vector<ProteinIdentification>& prot_ids,
                                                  PeptideIdentificationList& pep_ids)
  {
    OpenedFASTA container(database);
    return index_(container, prot_ids, pep_ids);
  }

  // Instantiated at the end of this file for both container types.
  template <typename T>
  PeptideIndexing::ExitCodes PeptideIndexing::run(FASTAContainer<T>& proteins, std::vector<ProteinIdentification>& prot_ids,
                                                  PeptideIdentificationList& pep_ids)
  {
    return index_(proteins, prot_ids, pep_ids);
  }

  // The state of one indexing run, passed from step to step.
  struct PeptideIndexing::Search
  {
    // True when no decoy string was given, so the affix is detected from the accessions after pass
    // 1.
    bool detect_decoy = false;
    std::optional<ProteaseDigestion> digestion;
    // Distinct peptide sequences; every hit points to its pattern (NONE: cannot occur in a protein).
    std::vector<std::string> patterns;
    // One entry per hit, in the order in which collectPatterns_ walks the identifications;
    // checkUnmatched_ and annotateHits_ walk the hits in the same order, so pep_ids must not
    // change between these steps.
    std::vector<std::uint32_t> hit_pattern;
    Automaton automaton;
    std::vector<Occurrence> occurrences;
    // Keyed by database index; holds only proteins that have at least one occurrence.
    std::unordered_map<std::uint32_t, ProteinInfo> referenced;
    std::vector<FASTAEntry> accessions; // identifiers only, for decoy detection
    std::size_t database_size = 0;
    // Counted during pass 1 when the affix is given, and taken from detection otherwise.
    std::size_t database_decoys = 0;
    std::vector<std::uint32_t> pattern_begin; // occurrences of pattern p: [pattern_begin[p], pattern_begin[p + 1])
    std::size_t unmatched_hits = 0;
    std::vector<std::string> unmatched_examples;
    // Database indices of the proteins found for each run, with repeats until rebuildProteinHits_
    // removes them.
    std::vector<std::vector<std::uint32_t>> run_proteins;
    std::size_t stats_target = 0, stats_decoy = 0, stats_both = 0, stats_removed = 0;
    std::size_t proteins_written = 0;

    // A hit without a usable pattern gets an empty range.
    std::pair<std::size_t, std::size_t> occurrencesOf(std::uint32_t pattern) const
    {
      if (pattern == NONE)
      {
        return {0, 0};
      }
      return {pattern_begin[pattern], pattern_begin[pattern + 1]};
    }

    // Keeps accession, description (and sequence) of the proteins first referenced by occurrences[first_new..].
    template <typename Container>
    void rememberReferenced(Container& container, std::size_t first_new, bool with_sequence)
    {
      // container.chunkAt is valid only for the current chunk, so this is called right after each
      // chunk is scanned, for the occurrences that chunk added.
      for (std::size_t k = first_new; k < occurrences.size(); ++k)
      {
        const std::uint32_t index = occurrences[k].protein;
        if (referenced.count(index))
        {
          continue;
        }
        const FASTAEntry& entry = container.chunkAt(index - container.chunkOffset());
        ProteinInfo info;
        info.accession = entry.identifier;
        info.description = entry.description;
        if (with_sequence)
        {
          info.sequence = entry.sequence;
        }
        referenced.emplace(index, std::move(info));
      }
    }
  };

  template <typename Container>
  PeptideIndexing::ExitCodes PeptideIndexing::index_(Container& proteins, std::vector<ProteinIdentification>& prot_ids,
                                                     PeptideIdentificationList& pep_ids)
  {
    // The affix of this run starts from the parameters; detection may replace it.
    decoy_string_ = param_.getValue("decoy_string").toString();
    prefix_ = param_.getValue("decoy_string_position").toString() == "prefix";
    Search state;
    // An empty decoy string switches on detection.
    state.detect_decoy = decoy_string_.empty();

    // pep_ids and prot_ids are first written by annotateHits_, so every earlier return leaves them
    // as they were.
    if (pep_ids.empty())
    {
      getThreadLocalLogWarn() << "No peptide identifications given: nothing to index." << std::endl;
      return ExitCodes::PEPTIDE_IDS_EMPTY;
    }
    if (!chooseDigestion_(prot_ids, state))
    {
      return ExitCodes::ILLEGAL_PARAMETERS;
    }
    collectPatterns_(pep_ids, state);
    findExactOccurrences_(proteins, state);
    // The database size is known only after pass 1 has streamed it.
    if (state.database_size == 0)
    {
      getThreadLocalLogError() << "The protein database is empty." << std::endl;
      return ExitCodes::DATABASE_EMPTY;
    }
    findApproximateOccurrences_(proteins, state);
    // The sort orders the occurrences by pattern, protein and start, and unique removes any
    // occurrence equal to another in all three.
    std::sort(state.occurrences.begin(), state.occurrences.end());
    state.occurrences.erase(std::unique(state.occurrences.begin(), state.occurrences.end()), state.occurrences.end());
    if (!settleDecoys_(state))
    {
      return ExitCodes::DECOYSTRING_EMPTY;
    }
    if (!checkUnmatched_(pep_ids, state))
    {
      return ExitCodes::UNEXPECTED_RESULT;
    }
    annotateHits_(pep_ids, prot_ids, state);
    rebuildProteinHits_(prot_ids, state);
    logSummary_(state);
    return ExitCodes::EXECUTION_OK;
  }

  // Enzyme and specificity, from the parameters or the runs' search parameters; false for an unknown enzyme.
  bool PeptideIndexing::chooseDigestion_(const std::vector<ProteinIdentification>& prot_ids, Search& state) const
  {
    std::string enzyme = enzyme_name_;
    // "auto" takes the first enzyme of the runs that the database knows, using its database name;
    // a different enzyme in a later run gives a warning and the first one is kept. Runs with an
    // empty or unknown enzyme are ignored.
    if (enzyme == "auto")
    {
      enzyme.clear();
      for (const ProteinIdentification& run : prot_ids)
      {
        const std::string& name = run.getSearchParameters().digestion_enzyme;
        if (!name.empty() && ProteaseDB::getInstance()->hasEnzyme(name))
        {
          if (enzyme.empty())
          {
            enzyme = ProteaseDB::getInstance()->getEnzyme(name)->getName();
          }
          else if (ProteaseDB::getInstance()->getEnzyme(name)->getName() != enzyme)
          {
            getThreadLocalLogWarn() << "Warning: the identification runs name different enzymes; using " << enzyme << "."
                                    << std::endl;
            break;
          }
        }
      }
      if (enzyme.empty())
      {
        enzyme = "Trypsin";
      }
    }
    // An explicitly named enzyme is checked as well; an unknown one fails the whole run.
    if (!ProteaseDB::getInstance()->hasEnzyme(enzyme))
    {
      getThreadLocalLogError() << "Unknown enzyme '" << enzyme << "'." << std::endl;
      return false;
    }
    std::string specificity = enzyme_specificity_;
    if (specificity == "auto")
    {
      specificity = "full";
      // The first run that gives "full", "semi" or "none" decides; later runs are not compared.
      for (const ProteinIdentification& run : prot_ids)
      {
        const std::string& s = run.getSearchParameters().enzyme_term_specificity;
        if (s == "full" || s == "semi" || s == "none")
        {
          specificity = s;
          break;
        }
      }
    }
    state.digestion.emplace(enzyme, 0, ProteaseDigestion::getSpecificityByName(specificity));
    getThreadLocalLogInfo() << "Peptide indexing with enzyme " << state.digestion->getEnzymeName() << ", " << specificity
                            << " specificity" << (il_equivalent_ ? ", I/L equivalent" : "") << "." << std::endl;
    return true;
  }

  void PeptideIndexing::collectPatterns_(const PeptideIdentificationList& pep_ids, Search& state) const
  {
    {
      std::unordered_map<std::string, std::uint32_t> ids;
      for (const PeptideIdentification& id : pep_ids)
      {
        for (const PeptideHit& hit : id.getHits())
        {
          // Modifications are dropped and the sequence is upper-cased. A sequence that is empty or
          // holds any character outside A to Z gets no pattern, so its hit stays unmatched.
          std::string seq = upperCase(hit.getSequence().toUnmodifiedString());
          const bool usable = !seq.empty() && std::all_of(seq.begin(), seq.end(), [](char c) { return letterCode(c) >= 0; });
          if (!usable)
          {
            state.hit_pattern.push_back(NONE);
            continue;
          }
          if (il_equivalent_)
          {
            foldIL(seq);
          }
          // Pattern ids follow the order in which sequences first appear.
          auto [it, inserted] = ids.try_emplace(std::move(seq), static_cast<std::uint32_t>(state.patterns.size()));
          if (inserted)
          {
            state.patterns.push_back(it->first);
          }
          state.hit_pattern.push_back(it->second);
        }
      }
    }
    state.automaton.build(state.patterns);
    getThreadLocalLogInfo() << "Peptide hits: " << state.hit_pattern.size() << " (" << state.patterns.size() << " distinct sequences)." << std::endl;
  }

  // Pass 1: exact occurrences, the database streamed chunk by chunk.
  template <typename Container>
  void PeptideIndexing::findExactOccurrences_(Container& proteins, Search& state)
  {
    const bool detect_decoy = state.detect_decoy;
    const ProteaseDigestion& digestion = *state.digestion;
    startProgress(0, 0, "Indexing peptides against proteins");
    // The container is rewound first, so both passes read the database from its start.
    proteins.reset();
    while (proteins.readNextChunk())
    {
      const std::size_t offset = proteins.chunkOffset();
      const std::size_t count = proteins.chunkSize();
      // Updated after each chunk, so it holds the total count once reading ends.
      state.database_size = offset + count;
      for (std::size_t i = 0; i < count; ++i)
      {
        const FASTAEntry& entry = proteins.chunkAt(i);
        // While detecting, only the identifiers are kept for settleDecoys_; with a given affix the
        // decoys are counted right away.
        if (detect_decoy)
        {
          state.accessions.emplace_back(entry.identifier, std::string(), std::string());
        }
        else if (DecoyHelper::isDecoy(entry.identifier, decoy_string_, prefix_))
        {
          ++state.database_decoys;
        }
      }
      const std::size_t first_new = state.occurrences.size();
      forEachProteinParallel(count, state.occurrences, [&](std::size_t i, std::vector<Occurrence>& out) {
        const PreparedProtein protein = prepare(proteins.chunkAt(i).sequence, il_equivalent_);
        const auto index = static_cast<std::uint32_t>(offset + i);
        // The folded text is scanned, but the enzyme rules and flanking residues use the
        // upper-case text; both have the same length. A match ending at index 9 with length 5
        // starts at 5.
        state.automaton.scan(protein.matched(), [&](std::uint32_t pattern, std::size_t last) {
          const std::size_t length = state.patterns[pattern].size();
          const std::size_t start = last + 1 - length;
          // Occurrences whose termini fail the enzyme rules are dropped.
          if (digestion.isValidProduct(protein.upper, start, length, true, allow_nterm_protein_cleavage_))
          {
            out.push_back(makeOccurrence(pattern, index, start, length, protein.upper));
          }
        });
      });
      // Run after the threads' results are merged, while the chunk is still loaded.
      state.rememberReferenced(proteins, first_new, write_protein_sequence_);
      setProgress(static_cast<std::int64_t>(state.database_size));
    }
    endProgress();
  }

  // Pass 2: peptides still unmatched, across ambiguous residues and mismatches.
  template <typename Container>
  void PeptideIndexing::findApproximateOccurrences_(Container& proteins, Search& state)
  {
    const ProteaseDigestion& digestion = *state.digestion;
    // Patterns that already have an exact occurrence are left out of pass 2.
    std::vector<char> matched(state.patterns.size(), 0);
    for (const Occurrence& o : state.occurrences)
    {
      matched[o.pattern] = 1;
    }
    const std::size_t unmatched_patterns = static_cast<std::size_t>(std::count(matched.begin(), matched.end(), 0));
    // Pass 2 runs only when some pattern is still unmatched and at least one of the two limits is
    // above 0.
    if (unmatched_patterns > 0 && (aaa_max_ > 0 || mismatches_max_ > 0))
    {
      // Windows without ambiguous residues differ from the peptide in at most mismatches_max residues, so
      // mismatches_max + 1 pieces seed them; windows with ambiguous residues need aaa_max + mismatches_max + 1
      // pieces, but occur only in the few proteins that hold such residues. With aaa_max 0 an ambiguous
      // residue is just a mismatch, and the first index covers every window.
      const auto mm = static_cast<std::size_t>(mismatches_max_);
      const auto aaa = static_cast<std::size_t>(aaa_max_);
      SeedIndex plain_seeds, ambiguous_seeds;
      // The plain index exists only when mismatches are allowed; with mismatches_max 0 and aaa_max
      // above 0 only ambiguous windows are searched.
      if (mm > 0)
      {
        plain_seeds = buildSeedIndex(state.patterns, matched, mm);
      }
      if (aaa > 0)
      {
        // Windows with ambiguous residues may differ in up to aaa_max + mismatches_max residues,
        // so this index uses that many plus one pieces.
        ambiguous_seeds = buildSeedIndex(state.patterns, matched, aaa + mm);
      }
      // The ambiguous index, when built, skips at least as many patterns because its threshold is
      // higher: with aaa_max 3 and mismatches_max 0, sequences of up to 3 residues are skipped.
      const std::size_t skipped = std::max(plain_seeds.skipped_short, ambiguous_seeds.skipped_short);
      if (skipped > 0)
      {
        getThreadLocalLogInfo() << skipped << " unmatched peptide sequence(s) of at most " << (aaa + mm)
                                << " residues are not searched with ambiguous residues or mismatches." << std::endl;
      }
      // ALL is used for the plain index when there is no ambiguous index, so windows with
      // ambiguous residues are then verified as plain ones.
      enum class Windows
      {
        ALL,
        PLAIN,
        AMBIGUOUS
      };
      // Occurrences seeded by `seeds` in windows of the given kind.
      auto search = [&](const SeedIndex& seeds, Windows kind, std::string_view text, const std::string& upper,
                        const std::vector<std::uint32_t>& ambiguous_before, std::uint32_t index, std::vector<Occurrence>& out) {
        seeds.automaton.scan(text, [&](std::uint32_t piece, std::size_t last) {
          const std::size_t piece_start = last + 1 - seeds.pieces[piece].size();
          if (kind == Windows::AMBIGUOUS)
          {
            // Any window of an indexed peptide that contains this piece lies within max_length
            // residues of it; if that range holds no ambiguous residue, no target can be an
            // ambiguous window.
            const std::size_t lo = piece_start >= seeds.max_length ? piece_start - seeds.max_length : 0;
            const std::size_t hi = std::min(text.size(), last + 1 + seeds.max_length);
            if (ambiguous_before[hi] == ambiguous_before[lo])
            {
              return;
            }
          }
          for (std::uint32_t t = seeds.target_begin[piece]; t < seeds.target_begin[piece + 1]; ++t)
          {
            const SeedIndex::Target& target = seeds.targets[t];
            const std::string& peptide = state.patterns[target.pattern];
            // The window would start before the protein or end past it.
            if (piece_start < target.offset || piece_start - target.offset + peptide.size() > text.size())
            {
              continue;
            }
            const std::size_t start = piece_start - target.offset;
            // Prefix counts tell in constant time whether the window holds an ambiguous residue.
            const bool has_ambiguous = ambiguous_before[start + peptide.size()] != ambiguous_before[start];
            // Each window is checked by exactly one index, chosen by its kind, so one index does
            // not report it with the other's piece count.
            if ((kind == Windows::AMBIGUOUS && !has_ambiguous) || (kind == Windows::PLAIN && has_ambiguous))
            {
              continue;
            }
            // The differences are verified before the enzyme rules are checked.
            if (verifyApproximate(peptide, text, start, target.piece, seeds.pieces_per_peptide, aaa_max_, mismatches_max_) &&
                digestion.isValidProduct(upper, start, peptide.size(), true, allow_nterm_protein_cleavage_))
            {
              out.push_back(makeOccurrence(target.pattern, index, start, peptide.size(), upper));
            }
          }
        });
      };

      if (!plain_seeds.pieces.empty() || !ambiguous_seeds.pieces.empty())
      {
        const std::size_t before = state.occurrences.size();
        startProgress(0, 0, "Searching unmatched peptides with ambiguous residues or mismatches");
        // A second full read of the database.
        proteins.reset();
        while (proteins.readNextChunk())
        {
          const std::size_t offset = proteins.chunkOffset();
          const std::size_t first_new = state.occurrences.size();
          forEachProteinParallel(proteins.chunkSize(), state.occurrences, [&](std::size_t i, std::vector<Occurrence>& out) {
            const std::string& raw = proteins.chunkAt(i).sequence;
            // Checked on the raw sequence with its own upper-casing, so proteins without ambiguous
            // residues are not prepared when only the ambiguous index is in use.
            const bool has_ambiguous = std::any_of(raw.begin(), raw.end(), [](char c) {
              const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
              return isAmbiguous(u);
            });
            const bool use_plain = !plain_seeds.pieces.empty();
            const bool use_ambiguous = !ambiguous_seeds.pieces.empty() && has_ambiguous;
            if (!use_plain && !use_ambiguous)
            {
              return;
            }
            const PreparedProtein protein = prepare(raw, il_equivalent_);
            const std::string_view text = protein.matched();
            // ambiguous_before[k] counts the ambiguous residues in text[0, k): "ABXC" gives 0, 0,
            // 1, 2, 2.
            std::vector<std::uint32_t> ambiguous_before(text.size() + 1, 0);
            for (std::size_t k = 0; k < text.size(); ++k)
            {
              ambiguous_before[k + 1] = ambiguous_before[k] + (isAmbiguous(text[k]) ? 1 : 0);
            }
            const auto index = static_cast<std::uint32_t>(offset + i);
            if (use_plain)
            {
              // With aaa_max 0 the plain index covers every window, as ALL.
              search(plain_seeds, aaa == 0 ? Windows::ALL : Windows::PLAIN, text, protein.upper, ambiguous_before, index, out);
            }
            if (use_ambiguous)
            {
              search(ambiguous_seeds, Windows::AMBIGUOUS, text, protein.upper, ambiguous_before, index, out);
            }
          });
          // Stores the newly referenced proteins while this chunk is loaded, as in pass 1.
          state.rememberReferenced(proteins, first_new, write_protein_sequence_);
          setProgress(static_cast<std::int64_t>(offset + proteins.chunkSize()));
        }
        endProgress();
        // Counts the patterns that received any occurrence in this pass.
        std::vector<char> found(state.patterns.size(), 0);
        for (std::size_t k = before; k < state.occurrences.size(); ++k)
        {
          found[state.occurrences[k].pattern] = 1;
        }
        getThreadLocalLogInfo() << std::count(found.begin(), found.end(), 1) << " of " << unmatched_patterns
                                << " unmatched peptide sequence(s) found with ambiguous residues or mismatches." << std::endl;
      }
    }
  }

  // Decoy affix: given, or detected from the accessions; false when decoys are missing and that is an error.
  bool PeptideIndexing::settleDecoys_(Search& state)
  {
    const bool detect_decoy = state.detect_decoy;
    if (detect_decoy)
    {
      // On success the detected affix, its position and its decoy count replace the members; on
      // failure database_decoys stays 0, because nothing was counted during detection.
      const DecoyHelper::Result found = DecoyHelper::findDecoyString(state.accessions);
      if (found.success)
      {
        decoy_string_ = found.name;
        prefix_ = found.is_prefix;
        state.database_decoys = found.count;
        getThreadLocalLogInfo() << "Decoy " << (prefix_ ? "prefix" : "suffix") << " '" << decoy_string_ << "' detected in "
                                << found.count << " of " << found.total << " proteins." << std::endl;
      }
      // The identifier list is only needed for detection and is freed.
      state.accessions.clear();
      state.accessions.shrink_to_fit();
    }
    if (state.database_decoys == 0)
    {
      const std::string message = detect_decoy ? "No decoy proteins found: no accession carries a known decoy affix. Set 'decoy_string' to name it."
                                               : "No decoy proteins found: no accession carries the " +
                                                   std::string(prefix_ ? "prefix" : "suffix") + " '" + decoy_string_ + "'.";
      // "error" stops the run; "warn" and "silent" go on and treat every protein as a target
      // unless it carries the affix.
      if (missing_decoy_action_ == "error")
      {
        getThreadLocalLogError() << "Error: " << message << " Set 'missing_decoy_action' to 'warn' or 'silent' to index a target-only database."
                                 << std::endl;
        return false;
      }
      if (missing_decoy_action_ == "warn")
      {
        getThreadLocalLogWarn() << "Warning: " << message << " All proteins count as targets." << std::endl;
      }
    }
    // Decoy flags are set only now, because a detected affix is known only after the whole
    // database has been read.
    for (auto& [index, info] : state.referenced)
    {
      info.decoy = DecoyHelper::isDecoy(info.accession, decoy_string_, prefix_);
    }
    return true;
  }

  // Occurrences per pattern, and the hits without any; false when unmatched hits are an error (inputs unchanged).
  bool PeptideIndexing::checkUnmatched_(const PeptideIdentificationList& pep_ids, Search& state) const
  {
    // A count per pattern, shifted by one and summed into start offsets; this relies on the
    // occurrences being sorted by pattern.
    state.pattern_begin.assign(state.patterns.size() + 1, 0);
    for (const Occurrence& o : state.occurrences)
    {
      ++state.pattern_begin[o.pattern + 1];
    }
    std::partial_sum(state.pattern_begin.begin(), state.pattern_begin.end(), state.pattern_begin.begin());

    for (std::size_t h = 0; h < state.hit_pattern.size(); ++h)
    {
      const auto [b, e] = state.occurrencesOf(state.hit_pattern[h]);
      if (b == e)
      {
        ++state.unmatched_hits;
      }
    }
    if (state.unmatched_hits > 0)
    {
      // k walks the hits in the same order as collectPatterns_, so it indexes hit_pattern
      // correctly.
      std::size_t k = 0;
      for (const PeptideIdentification& id : pep_ids)
      {
        for (const PeptideHit& hit : id.getHits())
        {
          const auto [b, e] = state.occurrencesOf(state.hit_pattern[k++]);
          // Collects at most 5 distinct example sequences, as written in the hits, without
          // upper-casing or folding.
          if (b != e || state.unmatched_examples.size() >= 5)
          {
            continue;
          }
          const std::string seq = hit.getSequence().toUnmodifiedString();
          if (std::find(state.unmatched_examples.begin(), state.unmatched_examples.end(), seq) == state.unmatched_examples.end())
          {
            state.unmatched_examples.push_back(seq);
          }
        }
      }
      // With "warn" or "remove" indexing goes on; annotateHits_ and logSummary_ apply the action.
      if (unmatched_action_ == "error")
      {
        getThreadLocalLogError() << "Error: " << state.unmatched_hits << " peptide hit(s) map to no protein of the database, e.g. "
                                 << joinFirst(state.unmatched_examples, 5)
                                 << ". Check the database and the enzyme settings, or set 'unmatched_action' to 'warn' or 'remove'."
                                 << std::endl;
        return false;
      }
    }
    return true;
  }

  // Annotates the peptide hits and collects the proteins of every run.
  void PeptideIndexing::annotateHits_(PeptideIdentificationList& pep_ids, const std::vector<ProteinIdentification>& prot_ids,
                                      Search& state) const
  {
    // Maps run identifiers to run positions; for a repeated identifier, emplace keeps the first
    // run.
    std::map<std::string, std::size_t> run_of;
    for (std::size_t r = 0; r < prot_ids.size(); ++r)
    {
      run_of.emplace(prot_ids[r].getIdentifier(), r);
    }
    state.run_proteins.assign(prot_ids.size(), {});
    // Position in hit_pattern, advanced for every hit, including those that are removed.
    std::size_t h = 0;
    for (PeptideIdentification& id : pep_ids)
    {
      const auto run = run_of.find(id.getIdentifier());
      std::vector<PeptideHit> kept;
      kept.reserve(id.getHits().size());
      for (PeptideHit& hit : id.getHits())
      {
        const auto [b, e] = state.occurrencesOf(state.hit_pattern[h++]);
        std::vector<PeptideEvidence> evidences;
        evidences.reserve(e - b);
        bool any_target = false;
        bool any_decoy = false;
        for (std::size_t k = b; k < e; ++k)
        {
          const Occurrence& o = state.occurrences[k];
          const ProteinInfo& info = state.referenced.at(o.protein);
          const std::size_t length = state.patterns[o.pattern].size();
          // The evidence end is inclusive: start 10 and length 7 give end 16.
          evidences.emplace_back(info.accession, o.start, o.start + static_cast<int>(length) - 1, o.aa_before, o.aa_after);
          (info.decoy ? any_decoy : any_target) = true;
          if (run != run_of.end())
          {
            state.run_proteins[run->second].push_back(o.protein);
          }
          else
          {
            // An identification whose identifier names no run adds its proteins to every run.
            for (auto& list : state.run_proteins)
            {
              list.push_back(o.protein);
            }
          }
        }
        if (evidences.empty())
        {
          // With "remove" the unmatched hit is dropped from its identification and counted.
          if (unmatched_action_ == "remove")
          {
            ++state.stats_removed;
            continue;
          }
          // Otherwise the hit is kept with its evidences cleared, its target_decoy value removed
          // and protein_references set to "unmatched".
          hit.setPeptideEvidences(std::vector<PeptideEvidence>());
          hit.removeMetaValue("target_decoy");
          hit.setMetaValue("protein_references", std::string("unmatched"));
          kept.push_back(std::move(hit));
          continue;
        }
        // Occurrences are sorted by protein, so one protein means equal first and last.
        const bool unique = state.occurrences[b].protein == state.occurrences[e - 1].protein;
        hit.setMetaValue("protein_references", std::string(unique ? "unique" : "non-unique"));
        hit.setPeptideEvidences(std::move(evidences));
        const char* type = any_target && any_decoy ? "target+decoy" : (any_decoy ? "decoy" : "target");
        hit.setTargetDecoyType(type);
        ++(any_target && any_decoy ? state.stats_both : (any_decoy ? state.stats_decoy : state.stats_target));
        kept.push_back(std::move(hit));
      }
      // Replaces the hit list with the kept hits, in their original order.
      id.setHits(std::move(kept));
    }
  }

  // Rebuilds the protein hits of every run in database order.
  void PeptideIndexing::rebuildProteinHits_(std::vector<ProteinIdentification>& prot_ids, Search& state) const
  {
    for (std::size_t r = 0; r < prot_ids.size(); ++r)
    {
      std::vector<std::uint32_t>& list = state.run_proteins[r];
      // Sorting by database index gives database order, and unique drops the repeats collected
      // from several hits.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      // A copy of the old hits, so that matched hits keep their scores and other data.
      std::vector<ProteinHit> old_hits = prot_ids[r].getHits();
      std::unordered_map<std::string, std::size_t> old_index;
      for (std::size_t k = 0; k < old_hits.size(); ++k)
      {
        old_index.emplace(old_hits[k].getAccession(), k);
      }
      std::vector<char> used(old_hits.size(), 0);
      std::vector<ProteinHit> hits;
      hits.reserve(list.size());
      std::unordered_map<std::string, char> written; // a repeated database accession gives one hit
      for (std::uint32_t index : list)
      {
        const ProteinInfo& info = state.referenced.at(index);
        if (!written.emplace(info.accession, 1).second)
        {
          continue;
        }
        ProteinHit hit;
        const auto it = old_index.find(info.accession);
        if (it != old_index.end())
        {
          // Matched by accession: an existing hit is copied, keeping its data, and marked as used;
          // for repeated old accessions the first one is taken.
          hit = old_hits[it->second];
          used[it->second] = 1;
        }
        hit.setAccession(info.accession);
        // info.sequence is filled only when write_protein_sequence is set, so both depend on the
        // same flag.
        if (write_protein_sequence_)
        {
          hit.setSequence(info.sequence);
        }
        if (write_protein_description_)
        {
          hit.setDescription(info.description);
        }
        hit.setMetaValue("target_decoy", std::string(info.decoy ? "decoy" : "target"));
        hits.push_back(std::move(hit));
      }
      // Unreferenced old hits follow the referenced ones, with a target_decoy value derived from
      // the affix.
      if (keep_unreferenced_proteins_)
      {
        for (std::size_t k = 0; k < old_hits.size(); ++k)
        {
          if (!used[k])
          {
            const bool decoy = DecoyHelper::isDecoy(old_hits[k].getAccession(), decoy_string_, prefix_);
            old_hits[k].setMetaValue("target_decoy", std::string(decoy ? "decoy" : "target"));
            hits.push_back(std::move(old_hits[k]));
          }
        }
      }
      state.proteins_written += hits.size();
      // Replaces the run's protein hits entirely; without keep_unreferenced_proteins, hits no
      // peptide refers to are gone.
      prot_ids[r].setHits(hits);
    }
  }

  void PeptideIndexing::logSummary_(const Search& state) const
  {
    // Counts decoys among the referenced proteins only, not the whole database.
    std::size_t referenced_decoys = 0;
    for (const auto& [index, info] : state.referenced)
    {
      referenced_decoys += info.decoy ? 1 : 0;
    }
    auto& info = getThreadLocalLogInfo();
    info << "Database: " << state.database_size << " proteins (" << state.database_decoys << " decoys)." << std::endl;
    info << "Proteins referenced by peptides: " << state.referenced.size() << " (" << referenced_decoys << " decoys); protein hits written: "
         << state.proteins_written << "." << std::endl;
    info << "Peptide hits: " << state.stats_target << " target, " << state.stats_decoy << " decoy, " << state.stats_both << " target+decoy, "
         << state.unmatched_hits << " unmatched" << (state.stats_removed ? " (removed)" : "") << "." << std::endl;
    // With "warn" the unmatched hits have been kept, and the warning gives up to five examples.
    if (state.unmatched_hits > 0 && unmatched_action_ == "warn")
    {
      getThreadLocalLogWarn() << "Warning: " << state.unmatched_hits << " peptide hit(s) map to no protein of the database, e.g. "
                              << joinFirst(state.unmatched_examples, 5) << ". They are kept without proteins." << std::endl;
    }
  }

  // The template is defined in this file, so the two container types that callers use are
  // instantiated here.
  template PeptideIndexing::ExitCodes PeptideIndexing::run<TFI_File>(FASTAContainer<TFI_File>&, std::vector<ProteinIdentification>&,
                                                                     PeptideIdentificationList&);
  template PeptideIndexing::ExitCodes PeptideIndexing::run<TFI_Vector>(FASTAContainer<TFI_Vector>&, std::vector<ProteinIdentification>&,
                                                                       PeptideIdentificationList&);
} // namespace Zelvor
