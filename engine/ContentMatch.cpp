// The answer-only run of template code. Stack values are taken as sets of
// positions: AND and OR collect the positions of their operands, NOT gives
// {0}, NEAR the members of its qualifying pairs, and a value is true when
// its set is not empty, exactly as the executer's arrays are true when they
// hold an element. Order and repetition inside an array never change an
// answer, so they are not kept.
#include "engine/ContentMatch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "engine/CharScan.h"
#include "engine/CodeReader.h"
#include "engine/PositionSets.h"
#include "engine/TermSearch.h"
#include "engine/Utf8Text.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"

namespace vyn::scan {
namespace {

// Trees deeper than this (only hand-made code nests so deep; the grammar's
// own stack is far shallower) are run without recursion.
constexpr int kMaxRecursion = 2000;

// A read-only stream over the span, so that the engine's term searches read
// it in place.
class SpanStream : public TStream {
 public:
  SpanStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::clamp<int64_t>(size_ - position_, 0, count);
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("The span is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : size_;
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return size_; }
  bool View(const uint8_t*& data, int64_t& size) override {
    data = data_;
    size = size_;
    return true;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- building

void ContentProgram::Flatten() {
  // Each node is the operand of one node at most (code pushes each value
  // once), so every AND or OR belongs to one chain of its kind: the chain's
  // top takes the operands of all, in order, and each node is visited once.
  std::vector<bool> inChain(nodes_.size(), false);
  for (const Node& node : nodes_) {
    if (node.kind != Kind::kAnd && node.kind != Kind::kOr) continue;
    for (int operand : node.operands) {
      if (nodes_[static_cast<size_t>(operand)].kind == node.kind) inChain[static_cast<size_t>(operand)] = true;
    }
  }
  std::vector<int> pending;
  for (size_t top = 0; top < nodes_.size(); ++top) {
    const Kind kind = nodes_[top].kind;
    if ((kind != Kind::kAnd && kind != Kind::kOr) || inChain[top]) continue;
    std::vector<int> operands;
    pending.assign(nodes_[top].operands.rbegin(), nodes_[top].operands.rend());
    while (!pending.empty()) {
      const int at = pending.back();
      pending.pop_back();
      Node& node = nodes_[static_cast<size_t>(at)];
      if (node.kind == kind && inChain[static_cast<size_t>(at)]) {
        pending.insert(pending.end(), node.operands.rbegin(), node.operands.rend());
        node = Node{};  // read by none now
      } else {
        operands.push_back(at);
      }
    }
    nodes_[top].operands = std::move(operands);
  }
}

int ContentProgram::Add(Node node) {
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

ContentProgram::ContentProgram(const TSegment& code) {
  const int empty = Add(Node{});
  std::optional<int> top;
  try {
    top = ReadCode<int>(
        code, [this](const std::string& text) { return Add(Node{Kind::kTerm, text, {}}); },
        [this](TVYNRefineCommand op, int left, int right) {
          if (op == rcNear) return Add(Node{Kind::kNear, {}, {left, right}});
          return Add(Node{op == rcAnd ? Kind::kAnd : Kind::kOr, {}, {left, right}});
        },
        [this](int operand) { return Add(Node{Kind::kNot, {}, {operand}}); }, [empty] { return empty; });
  } catch (const EVariantError&) {
    // The executer's run would end here with the error: no match. Running
    // out of memory is no answer, and goes on up.
    nodes_.clear();
    return;
  }
  if (!top) {
    nodes_.clear();
    return;
  }
  root_ = *top;
  Flatten();
  // Depth, children before parents: every operand was added before its node.
  std::vector<int> depth(nodes_.size(), 1);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    for (int operand : nodes_[n].operands) {
      depth[n] = std::max(depth[n], depth[static_cast<size_t>(operand)] + 1);
    }
  }
  depth_ = depth[static_cast<size_t>(root_)];
  // Parents come after their operands: walking down from the root marks
  // what it reaches and what a NEAR reads as positions.
  reached_.assign(nodes_.size(), false);
  positionsNeeded_.assign(nodes_.size(), false);
  lastReader_.assign(nodes_.size(), -1);
  reached_[static_cast<size_t>(root_)] = true;
  for (size_t n = nodes_.size(); n-- > 0;) {
    if (!reached_[n]) continue;
    const Node& node = nodes_[n];
    for (int operand : node.operands) {
      const auto o = static_cast<size_t>(operand);
      reached_[o] = true;
      if (node.kind == Kind::kNear || (positionsNeeded_[n] && node.kind != Kind::kNot)) positionsNeeded_[o] = true;
      lastReader_[o] = std::max(lastReader_[o], static_cast<int>(n));
    }
  }
}

// ---------------------------------------------------------------- running

class ContentProgram::Run {
 public:
  Run(const ContentProgram& program, CharView& view, const ContentOptions& options, Pump& pump)
      : program_(program), view_(view), options_(options), pump_(pump) {}

  bool Truth(int n) {
    const Node& node = At(n);
    switch (node.kind) {
      case Kind::kEmpty:
        return false;
      case Kind::kTerm: {
        TermSearcher searcher = Searcher(node);
        TermHit hit;
        return searcher.Next(hit);
      }
      case Kind::kAnd:
        return std::all_of(node.operands.begin(), node.operands.end(), [this](int o) { return Truth(o); });
      case Kind::kOr:
        return std::any_of(node.operands.begin(), node.operands.end(), [this](int o) { return Truth(o); });
      case Kind::kNot:
        return !Truth(node.operands[0]);
      case Kind::kNear:
        return NearTruth(node);
    }
    return false;
  }

  Positions Collect(int n) {
    const Node& node = At(n);
    switch (node.kind) {
      case Kind::kEmpty:
        return {};
      case Kind::kTerm:
        return TermPositions(node);
      case Kind::kAnd:
      case Kind::kOr: {
        std::vector<Positions> parts;
        for (int operand : node.operands) {
          parts.push_back(Collect(operand));
          if (node.kind == Kind::kAnd && parts.back().empty()) return {};
        }
        return UnionOf(parts);
      }
      case Kind::kNot:
        return Truth(node.operands[0]) ? Positions{} : Positions{0};
      case Kind::kNear: {
        if (options_.nearestLength <= 0) return {};
        Positions left = Collect(node.operands[0]);
        if (left.empty()) return {};
        Positions right = Collect(node.operands[1]);
        return NearPositions(left, right);
      }
    }
    return {};
  }

  // Every node the root depends on, operands first, without recursion:
  // its truth, and its positions where a NEAR above needs them. A value is
  // dropped once its last reader has taken it.
  bool FlatTruth() {
    const size_t count = program_.nodes_.size();
    std::vector<Positions> values(count);
    std::vector<bool> truth(count, false);
    for (size_t n = 0; n < count; ++n) {
      if (!program_.reached_[n]) continue;
      const Node& node = program_.nodes_[n];
      const bool positions = program_.positionsNeeded_[n];
      switch (node.kind) {
        case Kind::kEmpty:
          break;
        case Kind::kTerm:
          if (positions) {
            values[n] = TermPositions(node);
            truth[n] = !values[n].empty();
          } else {
            TermSearcher searcher = Searcher(node);
            TermHit hit;
            truth[n] = searcher.Next(hit);
          }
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
          if (positions && truth[n]) values[n] = {0};
          break;
        case Kind::kNear:
          if (options_.nearestLength > 0) {
            values[n] = NearPositions(values[static_cast<size_t>(node.operands[0])],
                                      values[static_cast<size_t>(node.operands[1])]);
          }
          truth[n] = !values[n].empty();
          if (!positions) values[n].clear();
          break;
      }
      for (int operand : node.operands) {
        const auto o = static_cast<size_t>(operand);
        if (program_.lastReader_[o] == static_cast<int>(n)) Positions().swap(values[o]);
      }
    }
    return truth[static_cast<size_t>(program_.root_)];
  }

 private:
  const Node& At(int n) const { return program_.nodes_[static_cast<size_t>(n)]; }

  TermSearcher Searcher(const Node& term) {
    const TermOptions options{options_.matchCase, options_.wholeWordsOnly, options_.openEnd, false};
    return TermSearcher(view_, term.term, options, pump_);
  }

  Positions TermPositions(const Node& term) {
    TermSearcher searcher = Searcher(term);
    Positions positions;
    TermHit hit;
    while (searcher.Next(hit)) positions.push_back(hit.position);
    return positions;
  }

  Positions NearPositions(const Positions& left, const Positions& right) {
    return scan::NearPositions(left, right, options_.nearestLength);
  }

  // Whether a pair of positions lies closer than NearestLength. Terms give
  // their hits in ascending order, so the two are merged as they come: the
  // smaller of two positions that are too far apart can have no partner
  // among the later ones, and the search stops at the first pair.
  bool NearTruth(const Node& node) {
    if (options_.nearestLength <= 0) return false;
    const int64_t distance = options_.nearestLength;
    const Node& leftNode = At(node.operands[0]);
    const Node& rightNode = At(node.operands[1]);
    if (leftNode.kind != Kind::kTerm || rightNode.kind != Kind::kTerm) {
      Positions left = Collect(node.operands[0]);
      if (left.empty()) return false;
      Positions right = Collect(node.operands[1]);
      size_t i = 0, j = 0;
      while (i < left.size() && j < right.size()) {
        if (Gap(left[i], right[j]) < distance) return true;
        if (left[i] < right[j]) {
          ++i;
        } else {
          ++j;
        }
      }
      return false;
    }
    TermSearcher leftTerm = Searcher(leftNode);
    TermSearcher rightTerm = Searcher(rightNode);
    TermHit l, r;
    if (!leftTerm.Next(l) || !rightTerm.Next(r)) return false;
    for (;;) {
      if (Gap(l.position, r.position) < distance) return true;
      if (!(l.position < r.position ? leftTerm.Next(l) : rightTerm.Next(r))) return false;
    }
  }

  const ContentProgram& program_;
  CharView& view_;
  const ContentOptions& options_;
  Pump& pump_;
};

bool ContentProgram::Matches(const uint8_t* data, int64_t size, const ContentOptions& options,
                             Pump& pump) const {
  if (root_ < 0) return false;
  SpanStream stream(data, size);
  ByteSource source(stream, size);
  return Matches(source, options, pump);
}

bool ContentProgram::Matches(TStream& stream, const ContentOptions& options, Pump& pump) const {
  if (root_ < 0) return false;
  ByteSource source(stream, std::numeric_limits<int64_t>::max());
  return Matches(source, options, pump);
}

bool ContentProgram::Matches(ByteSource& source, const ContentOptions& options, Pump& pump) const {
  if (root_ < 0) return false;
  const bool utf8 = options.textEncoding == teUTF8;
  int64_t end = source.Size();
  if (options.openEnd && utf8 && end > 0) {
    // A sequence cut short at the end is left for the bytes that follow.
    const int64_t tail = std::min<int64_t>(end, 3);
    int64_t available = 0;
    end -= utf8::CutTail(source.Fetch(end - tail, tail, available), tail);
  }
  CharView view(source, utf8, end);
  Run run(*this, view, options, pump);
  return depth_ > kMaxRecursion ? run.FlatTruth() : run.Truth(root_);
}

// The nodes the last value pushed depends on, not looking below a NOT.
std::vector<bool> ContentProgram::Reached() const {
  std::vector<bool> reached(nodes_.size(), false);
  if (root_ < 0) return reached;
  std::vector<int> pending{root_};
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    // The empty node stands for every pop from an empty stack: visit it once.
    if (reached[static_cast<size_t>(n)]) continue;
    reached[static_cast<size_t>(n)] = true;
    const Node& node = nodes_[static_cast<size_t>(n)];
    if (node.kind != Kind::kNot) pending.insert(pending.end(), node.operands.begin(), node.operands.end());
  }
  return reached;
}

std::vector<std::string> ContentProgram::PositiveTerms() const {
  const std::vector<bool> reached = Reached();
  // Terms were added in code order, before every node that reads them.
  std::vector<std::string> terms;
  std::set<std::string_view> seen;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (reached[n] && nodes_[n].kind == Kind::kTerm && seen.insert(nodes_[n].term).second) {
      terms.push_back(nodes_[n].term);
    }
  }
  return terms;
}

bool ContentProgram::DependsOnNot() const {
  const std::vector<bool> reached = Reached();
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (reached[n] && nodes_[n].kind == Kind::kNot) return true;
  }
  return false;
}

}  // namespace vyn::scan
