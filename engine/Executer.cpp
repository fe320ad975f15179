// The template code executer: the run loop, the term search and the
// operators on position arrays.
//
// While a run goes, a stack value is kept as the list of arrays it joins,
// in order: AND and OR move the shorter list onto the longer one, so that
// no operator copies the positions its operands hold, and the arrays are
// put together once, when the run ends or NEAR needs their elements.
// Stepping one instruction with ExecuteCommand works on Stack directly.
#include <algorithm>
#include <deque>
#include <utility>

#include "engine/TermSearch.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Clears the executer's stream reference however the run ends.
class StreamScope {
 public:
  StreamScope(TStream*& slot, TStream& stream) : slot_(slot) { slot_ = &stream; }
  ~StreamScope() { slot_ = nullptr; }
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

 private:
  TStream*& slot_;
};

// A stack value: Empty, or an array made of its parts in order.
struct Value {
  bool array = false;
  std::deque<Variant::IntArray> parts;

  static Value Of(Variant::IntArray positions) {
    Value value;
    value.array = true;
    value.parts.push_back(std::move(positions));
    return value;
  }
  static Value OfCell(Variant&& cell) {
    return cell.IsArray() ? Of(std::move(cell.MutableArray())) : Value();
  }
  static Value OrEmpty(Variant::IntArray positions) {
    return positions.empty() ? Value() : Of(std::move(positions));
  }
  Variant::IntArray Elements() && {
    if (parts.size() == 1) return std::move(parts.front());
    size_t count = 0;
    for (const auto& part : parts) count += part.size();
    Variant::IntArray elements;
    elements.reserve(count);
    for (const auto& part : parts) elements.insert(elements.end(), part.begin(), part.end());
    return elements;
  }
  Variant Cell() && { return array ? Variant(std::move(*this).Elements()) : Variant(); }
};

// right's elements, then left's.
Value Join(Value right, Value left) {
  if (right.parts.size() >= left.parts.size()) {
    for (auto& part : left.parts) right.parts.push_back(std::move(part));
    return right;
  }
  for (auto part = right.parts.rbegin(); part != right.parts.rend(); ++part) {
    left.parts.push_front(std::move(*part));
  }
  return left;
}

// The executer's Stack as values.
class CellValues {
 public:
  explicit CellValues(TSegment& stack) : stack_(stack) {}
  Value Pop() {
    Variant cell;
    stack_.Pop(cell);
    return Value::OfCell(std::move(cell));
  }
  void Push(Value value) { stack_.AddCode(std::move(value).Cell()); }

 private:
  TSegment& stack_;
};

// A run's own stack; popping it empty gives Empty.
class RunValues {
 public:
  Value Pop() {
    if (values_.empty()) return Value();
    Value top = std::move(values_.back());
    values_.pop_back();
    return top;
  }
  void Push(Value value) { values_.push_back(std::move(value)); }
  std::vector<Value>& All() { return values_; }

 private:
  std::vector<Value> values_;
};

// The pairs (r, l), r of right in order and, for each, l of left in order,
// with |r - l| < distance.
Variant::IntArray NearPairs(const Variant::IntArray& right, const Variant::IntArray& left,
                            int64_t distance) {
  Variant::IntArray pairs;
  if (std::is_sorted(left.begin(), left.end())) {
    // Term hits come sorted: the partners of r form one run of left, in
    // left's order, so only the pairs themselves cost.
    for (int32_t r : right) {
      auto first = std::upper_bound(left.begin(), left.end(), int64_t{r} - distance,
                                    [](int64_t bound, int32_t l) { return bound < l; });
      for (auto it = first; it != left.end() && int64_t{*it} < int64_t{r} + distance; ++it) {
        pairs.push_back(r);
        pairs.push_back(*it);
      }
    }
    return pairs;
  }
  for (int32_t r : right) {
    for (int32_t l : left) {
      int64_t gap = int64_t{r} - int64_t{l};
      if ((gap < 0 ? -gap : gap) < distance) {
        pairs.push_back(r);
        pairs.push_back(l);
      }
    }
  }
  return pairs;
}

}  // namespace

TVYNRefineExecuter::~TVYNRefineExecuter() = default;

bool TVYNRefineExecuter::ExecuteCode(const TSegment& code, const std::string& text) {
  TMemoryStream memory;
  memory.SetSize(static_cast<int64_t>(text.size()));
  if (!text.empty()) std::copy(text.begin(), text.end(), memory.Memory());
  StreamScope scope(Stream, memory);
  return Run(code);
}

bool TVYNRefineExecuter::ExecuteCodeByStream(const TSegment& code, TStream& stream) {
  StreamScope scope(Stream, stream);
  return Run(code);
}

bool TVYNRefineExecuter::Run(const TSegment& code) {
  Details.clear();
  Stack.Clear();
  Code = &code;
  CodeIndex = 0;
  RunValues values;
  // The stack holds what the instructions run so far made, also when one
  // of them raises.
  auto flush = [&] {
    for (Value& value : values.All()) Stack.AddCode(std::move(value).Cell());
  };
  try {
    while (Step(values)) {
    }
  } catch (...) {
    flush();
    throw;
  }
  flush();
  return Stack.Count() > 0 && Stack.Cell(Stack.Count() - 1).IsArray();
}

bool TVYNRefineExecuter::ExecuteCommand() {
  CellValues values(Stack);
  return Step(values);
}

template <typename Values>
bool TVYNRefineExecuter::Step(Values& values) {
  if (Code == nullptr || CodeIndex >= Code->Count()) return false;
  Variant cell;
  Code->GetCode(CodeIndex, cell);
  // ORDER REFINE CODE
  switch (cell.AsInteger()) {
    case rcWord:
      values.Push(Value::OrEmpty(ExecuteWord()));
      break;
    case rcAnd: {
      Value right = values.Pop();
      Value left = values.Pop();
      values.Push(right.array && left.array ? Join(std::move(right), std::move(left)) : Value());
      break;
    }
    case rcOr: {
      Value right = values.Pop();
      Value left = values.Pop();
      if (right.array && left.array) {
        values.Push(Join(std::move(right), std::move(left)));
      } else {
        values.Push(right.array ? std::move(right) : std::move(left));
      }
      break;
    }
    case rcNear: {
      Value right = values.Pop();
      Value left = values.Pop();
      if (!right.array || !left.array || NearestLength <= 0) {
        values.Push(Value());
      } else {
        values.Push(Value::OrEmpty(
            NearPairs(std::move(right).Elements(), std::move(left).Elements(), NearestLength)));
      }
      break;
    }
    case rcNot: {
      Value operand = values.Pop();
      values.Push(operand.array ? Value() : Value::Of({0}));
      break;
    }
    default:
      break;  // unknown operation codes are skipped
  }
  ++CodeIndex;
  return true;
}

Variant::IntArray TVYNRefineExecuter::ExecuteWord() {
  ++CodeIndex;
  // An rcWord in the last cell finds no text cell: the empty term.
  Variant cell;
  Code->GetCode(CodeIndex, cell);
  TVYNRefineDetailItem item;
  item.Term = cell.AsString();
  if (Stream == nullptr) throw EStreamError("No stream to search");

  scan::Pump pump;
  scan::ByteSource source(*Stream);
  scan::CharView view(source, TextEncoding == teUTF8, source.Size());
  scan::TermSearcher searcher(view, item.Term, {MatchCase, WholeWordsOnly, false, true}, pump);
  Variant::IntArray positions;
  scan::TermHit hit;
  while (searcher.Next(hit)) {
    auto position = static_cast<int32_t>(hit.position);
    item.Positions.push_back({std::move(hit.foundText), position});
    positions.push_back(position);
  }
  if (Stream->Position() != searcher.FinalPosition()) {
    Stream->Seek(searcher.FinalPosition(), TSeekOrigin::soBeginning);
  }
  Details.push_back(std::move(item));
  return positions;
}

}  // namespace vyn
