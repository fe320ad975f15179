// The template compiler's runtime: the code segment that carries compiled
// template code, the character streams, and the table-driven lexer and
// parser runtimes that the template lexer and grammar are built on.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/Variant.h"

namespace vyn {

class TReader;
class TWriter;

// ---------------------------------------------------------------- TSegment

// A growable vector of variant cells, indexed from 0. It carries template
// code, serves as the executer's value stack and as a scratch stack. Bad
// indexes and out-of-bound requests are ignored, never reported.
class TSegment {
 public:
  // The largest count or capacity a segment accepts.
  static constexpr int32_t kMaxCells = 0x7FFFFFF;

  TSegment() = default;
  virtual ~TSegment();
  TSegment(const TSegment&) = delete;
  TSegment& operator=(const TSegment&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  void SetCount(int32_t n);
  void SetCapacity(int32_t n);

  // Appends a copy of value, growing first when full.
  void AddCode(const Variant& value);
  void AddCode(Variant&& value);
  void AddCodes(std::initializer_list<Variant> values);
  // Appends copies of source's cells; the count is read once, so a segment
  // appended to itself doubles.
  virtual void AddSegment(const TSegment& source);

  // Each leaves value unchanged when the index is outside 0..Count-1.
  void GetCode(int32_t index, Variant& value) const;
  void SetCode(int32_t index, const Variant& value);
  void GetLastCode(Variant& value) const { GetCode(count_ - 1, value); }
  void SetLastCode(const Variant& value) { SetCode(count_ - 1, value); }
  // Moves the last cell into value and removes it; nothing on an empty segment.
  void Pop(Variant& value);
  // Removes a cell, moving the cells above it down; Capacity stays.
  void Delete(int32_t index);
  // Releases every cell and the storage.
  void Clear();

  // Direct read access to a cell; the index must be valid.
  const Variant& Cell(int32_t index) const { return cells_[index]; }

  // Number of cells after the last marker cell (a 32-bit integer cell
  // holding INT32_MIN), or -1 without one.
  int32_t ParamsCount() const;
  // value := default, then the n-th cell after the last marker when there is one.
  void GetParam(int32_t n, const Variant& defaultValue, Variant& value) const;

  // Stream form through the filer: one list of integers, floats and strings.
  // Both answer false on failure and never pass an exception on.
  bool Load(TReader& reader);
  bool Save(TWriter& writer) const;

 protected:
  // Raises Capacity by the growth rule: +8 up to 16, +32 up to 128, +25% beyond.
  virtual void Grow();

 private:
  Variant* cells_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// ---------------------------------------------------------------- lexer runtime
// (declared below by the lexer and parser runtimes)

}  // namespace vyn
