// The code segment.
#include <exception>
#include <limits>
#include <utility>

#include "compiler/VYNYParser.h"
#include "platform/Filer.h"

namespace vyn {

TSegment::~TSegment() { Clear(); }

// Ignores a size below count_ or above kMaxCells, so callers must look at capacity_ to learn
// whether it took effect. The size 0 gets past the first test only when no cell is in use.
void TSegment::SetCapacity(int32_t n) {
  if (n < count_ || n > kMaxCells || n == capacity_) return;
  if (n == 0) {
    delete[] cells_;
    cells_ = nullptr;
    capacity_ = 0;
    return;
  }
  // The new array is allocated before the old one is released, so a failed allocation leaves the
  // segment as it was.
  auto* fresh = new Variant[static_cast<size_t>(n)];
  for (int32_t i = 0; i < count_; ++i) fresh[i] = std::move(cells_[i]);
  delete[] cells_;
  cells_ = fresh;
  capacity_ = n;
}

void TSegment::SetCount(int32_t n) {
  if (n < 0 || n > kMaxCells) return;
  if (n > capacity_) SetCapacity(n);
  // Cells from count_ up to the capacity are kept empty. This frees what the dropped cells held
  // and lets a later increase of the count expose only empty values.
  for (int32_t i = n; i < count_; ++i) cells_[i] = Variant();
  count_ = n;
}

void TSegment::Grow() {
  int32_t c = capacity_;
  // From an empty segment the capacity runs 8, 16, 24, 56, 88, 120, 152, 190: small steps first,
  // then a quarter at a time.
  int32_t delta = c > 128 ? c / 4 : c > 16 ? 32 : 8;
  SetCapacity(c + delta);
}

// The copy is made before any growth, so value may be a cell of this same segment.
void TSegment::AddCode(const Variant& value) { AddCode(Variant(value)); }

void TSegment::AddCode(Variant&& value) {
  if (count_ == capacity_) Grow();
  if (count_ == capacity_) return;  // at the bound: the request is ignored
  cells_[count_] = std::move(value);
  ++count_;
}

void TSegment::AddCodes(std::initializer_list<Variant> values) {
  for (const Variant& value : values) AddCode(value);
}

void TSegment::AddSegment(const TSegment& source) {
  // The count is fixed beforehand; otherwise appending a segment to itself would chase its own
  // growing end. Two cells become four.
  const int32_t n = source.count_;
  for (int32_t i = 0; i < n; ++i) {
    // Copy first: growing may move the cells of source when it is this segment.
    Variant copy = source.cells_[i];
    AddCode(std::move(copy));
  }
}

// An index out of range leaves value as the caller set it.
void TSegment::GetCode(int32_t index, Variant& value) const {
  if (index >= 0 && index < count_) value = cells_[index];
}

void TSegment::SetCode(int32_t index, const Variant& value) {
  if (index >= 0 && index < count_) cells_[index] = value;
}

void TSegment::Pop(Variant& value) {
  if (count_ == 0) return;
  value = std::move(cells_[count_ - 1]);
  cells_[count_ - 1] = Variant();
  --count_;
}

void TSegment::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  // Deleting index 1 of 4 moves cells 2 and 3 down by one; the last slot is then emptied.
  for (int32_t i = index; i + 1 < count_; ++i) cells_[i] = std::move(cells_[i + 1]);
  cells_[count_ - 1] = Variant();
  --count_;
}

void TSegment::Clear() {
  SetCount(0);
  SetCapacity(0);
}

// Counts the cells above the topmost marker, an integer cell holding the smallest int32_t. A
// marker on top gives 0, no marker at all gives -1.
int32_t TSegment::ParamsCount() const {
  for (int32_t i = count_ - 1; i >= 0; --i) {
    const Variant& cell = cells_[i];
    if (cell.Type() == VarType::varInteger &&
        cell.Get<int32_t>() == std::numeric_limits<int32_t>::min()) {
      return count_ - 1 - i;
    }
  }
  return -1;
}

void TSegment::GetParam(int32_t n, const Variant& defaultValue, Variant& value) const {
  value = defaultValue;
  int32_t params = ParamsCount();
  // Parameter 1 lies directly above the marker. With the cells 5, marker, 10, 20, 30 there are 3
  // parameters, and n = 1 reads index 5 - 1 - 3 + 1 = 2, the value 10. Without a marker params is
  // -1 and the default stays.
  if (n >= 1 && n <= params) value = cells_[count_ - 1 - params + n];
}

// On false the writer may already hold the start of the list and some cells, so that output is not
// a complete segment.
bool TSegment::Save(TWriter& writer) const {
  try {
    writer.WriteListBegin();
    for (int32_t i = 0; i < count_; ++i) {
      const Variant& cell = cells_[i];
      switch (cell.Type()) {
        case VarType::varSmallint:
        case VarType::varInteger:
          writer.WriteInteger(cell.AsInt64());
          break;
        case VarType::varSingle:
        case VarType::varDouble:
        case VarType::varCurrency:
        case VarType::varDate:
          // All four kinds are written as plain floats, so Load cannot tell a date or currency
          // from a double.
          writer.WriteFloat(cell.AsDouble());
          break;
        case VarType::varString:
          writer.WriteString(cell.Get<std::string>());
          break;
        default:
          return false;  // a kind the stream form cannot hold
      }
    }
    writer.WriteListEnd();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TSegment::Load(TReader& reader) {
  try {
    // The old contents go first, so a failed load leaves only the cells read up to that point, not
    // the former segment.
    Clear();
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
      switch (reader.NextValue()) {
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
          AddCode(Variant::FromInteger(reader.ReadInteger()));
          break;
        case TValueType::vaExtended:
          AddCode(Variant::FromDouble(reader.ReadFloat()));
          break;
        case TValueType::vaString:
        case TValueType::vaLString:
          AddCode(Variant::FromString(reader.ReadString()));
          break;
        default:
          return false;  // the writer never produces another kind
      }
    }
    reader.ReadListEnd();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vyn
