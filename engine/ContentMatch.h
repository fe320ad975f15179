// Whether template code matches a span of bytes, for checks that need only
// the answer (the file search's content check, the command's -q and -l).
// Each term stops at its first accepted hit unless a NEAR needs its
// positions, AND and OR leave out an operand that can no longer change the
// answer, and NEAR is decided on sorted hit lists in one merge; the answer
// is always the executer's. Where code holds two or more plain terms, one
// multi-literal pass (LiteralPass) finds them all and stops where the
// answer is decided; the other terms keep their own searches. Positions
// are 64-bit here, so the whole of a subject of any size is searched, and
// memory stays proportional to the hits a NEAR needs (never to the pairs
// it could form) plus one window of a buffered source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/SubjectScope.h"
#include "compiler/VYNYParser.h"
#include "engine/ByteScan.h"
#include "engine/PositionSets.h"
#include "engine/VYNStrSupp.h"

namespace vyn::scan {

class CharView;
class LiteralPass;

// The executer's settings, and where the subject ends.
struct ContentOptions {
  bool matchCase = true;  // false: the span's a..z count as A..Z (UTF-8: keys)
  bool wholeWordsOnly = false;
  int32_t nearestLength = 50;
  TVYNQTextEncoding textEncoding = teCodePage;
  // The bytes are a prefix of a longer subject (what a pipe has given so
  // far). No test looks past their end: no whole word or boundary ends
  // there, '?' and '*' do not reach beyond it, and in UTF-8 a sequence the
  // prefix cuts short is not read at all. For code without rcNot a match
  // then holds for every subject that begins with these bytes, so a caller
  // may answer at once; no match says nothing yet (run again on more, or
  // closed on the whole). With rcNot the answer says nothing about the
  // whole subject.
  bool openEnd = false;
  // What one answer covers: with lines or paragraphs the span matches when
  // one of them does (openEnd is not looked at then).
  TVYNQSubjectScope scope = ssFile;
  // True: every term by its own search, a pass each, as before the plain
  // terms were found together in one pass; for the tests and benchmarks
  // that compare the two. Answers are the same either way.
  bool termByTerm = false;
};

// Template code turned into a tree of its operations, to run over any
// number of spans, from any number of threads at once.
class ContentProgram {
 public:
  // Reads code as the executer runs it: unknown operation codes are
  // skipped, operators on an empty stack take Empty, and only the last value
  // pushed decides. Code on which the executer would stop with an error (a
  // cell that does not convert) never matches, as that run answers false.
  explicit ContentProgram(const TSegment& code);
  ContentProgram() = default;

  // True when no span can match: no value is left on the stack, or the run
  // would stop with an error.
  bool NeverMatches() const { return root_ < 0; }

  // The executer's answer for the code over the size bytes at data. pump
  // accounts every byte scanned; its tick may raise to abandon the run.
  bool Matches(const uint8_t* data, int64_t size, const ContentOptions& options, Pump& pump) const;
  // The same over all bytes of stream (any size), read in place where it
  // offers a view and through a window otherwise, so that a file of any
  // size is answered in bounded memory; its read errors propagate.
  bool Matches(TStream& stream, const ContentOptions& options, Pump& pump) const;
  // The same over the bytes of source (up to its limit).
  bool Matches(ByteSource& source, const ContentOptions& options, Pump& pump) const;

  // The terms whose hits can make the code match: those the last value
  // pushed depends on, outside every NOT; each text once, in code order.
  std::vector<std::string> PositiveTerms() const;
  // True when a NOT takes part in the answer. Without one, more hits never
  // undo a match: a match over the first bytes of a subject, where no hit
  // rests on what follows them, holds for the whole subject.
  bool DependsOnNot() const;

  // The answer from what each term holds, node by node without recursion:
  // term(n, positions, hits) answers whether the term at node n has a hit
  // and, when positions asks for them (a NEAR above reads them), fills
  // hits with their positions, sorted. A true NOT counts as one position,
  // start, the subject's first byte. distance is the NEAR distance.
  template <class TermValue>
  bool Evaluate(TermValue&& term, int64_t start, int64_t distance) const;

 private:
  friend class StreamMatch;

  enum class Kind : uint8_t { kEmpty, kTerm, kAnd, kOr, kNear, kNot };
  struct Pass;
  struct PassRun;
  struct Node {
    Kind kind = Kind::kEmpty;
    std::string term;
    // Operands, left to right; chains of AND and of OR are flattened into
    // one node, which gives the same answer and the same set of positions.
    std::vector<int> operands;
  };
  class Run;

  int Add(Node node);
  // Joins the chains of AND and of OR into one node each.
  void Flatten();
  std::vector<bool> Reached() const;
  // The one pass over the plain terms for the mode of options, built on
  // first use; null where the terms go one by one (fewer than two taken).
  const Pass* PassFor(const ContentOptions& options) const;
  std::unique_ptr<Pass> BuildPass(bool utf8, bool matchCase) const;
  bool MatchesInOnePass(const Pass& pass, CharView& view, const ContentOptions& options, Pump& pump) const;

  std::vector<Node> nodes_;
  int root_ = -1;
  // Deeper trees are run by a loop over the nodes instead of recursion.
  int depth_ = 0;
  // For that loop: the nodes the root depends on, those whose positions a
  // NEAR needs, and the last node that reads each one's value.
  std::vector<bool> reached_;
  std::vector<bool> positionsNeeded_;
  std::vector<int> lastReader_;
  // The distinct texts of the terms reached, and each term node's text.
  std::vector<std::string> texts_;
  std::vector<int> textOf_;
  // The passes of the four modes (8-bit or UTF-8, case or not), shared by
  // the copies of a program.
  struct Passes;
  std::shared_ptr<Passes> passes_;
};

template <class TermValue>
bool ContentProgram::Evaluate(TermValue&& term, int64_t start, int64_t distance) const {
  if (root_ < 0) return false;
  const size_t count = nodes_.size();
  std::vector<Positions> values(count);
  std::vector<bool> truth(count, false);
  for (size_t n = 0; n < count; ++n) {
    if (!reached_[n]) continue;
    const Node& node = nodes_[n];
    const bool positions = positionsNeeded_[n];
    switch (node.kind) {
      case Kind::kEmpty:
        break;
      case Kind::kTerm:
        truth[n] = term(static_cast<int>(n), positions, values[n]);
        break;
      case Kind::kAnd:
      case Kind::kOr: {
        const bool every = node.kind == Kind::kAnd;
        bool result = every;
        std::vector<Positions> parts;
        for (int operand : node.operands) {
          const auto o = static_cast<size_t>(operand);
          result = every ? result && truth[o] : result || truth[o];
          if (positions) parts.push_back(values[o]);
        }
        truth[n] = result;
        if (positions && result) values[n] = UnionOf(parts);
        break;
      }
      case Kind::kNot:
        truth[n] = !truth[static_cast<size_t>(node.operands[0])];
        if (positions && truth[n]) values[n] = {start};
        break;
      case Kind::kNear:
        if (distance > 0) {
          values[n] = NearPositions(values[static_cast<size_t>(node.operands[0])],
                                    values[static_cast<size_t>(node.operands[1])], distance);
        }
        truth[n] = !values[n].empty();
        if (!positions) values[n].clear();
        break;
    }
    // A value is dropped once its last reader has taken it.
    for (int operand : node.operands) {
      const auto o = static_cast<size_t>(operand);
      if (lastReader_[o] == static_cast<int>(n)) Positions().swap(values[o]);
    }
  }
  return truth[static_cast<size_t>(root_)];
}

}  // namespace vyn::scan
