// Variant cells: tagged values that keep every kind the code segment, the
// executer and the filer tell apart, with the usual conversions between them.
// A conversion that cannot be made raises EVariantError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vyn {

// ORDER VARTYPE: the alternatives of Variant::Storage follow this order.
enum class VarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varShortInt,  // 8-bit signed
  varByte,      // 8-bit unsigned
  varSmallint,  // 16-bit signed
  varWord,      // 16-bit unsigned
  varInteger,   // 32-bit signed
  varLongWord,  // 32-bit unsigned
  varInt64,
  varUInt64,
  varSingle,
  varDouble,
  varCurrency,  // fixed point, four decimals, held as value * 10000
  varDate,      // days since 30 December 1899, fraction the time of day
  varString,    // 8-bit string
  varWideString,
  varIntArray,  // one-dimensional array of 32-bit integers, lower bound 1
};

// Names a kind for messages ("Integer", "String", ...).
const char* VarTypeName(VarType type);

class Variant {
 public:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct Currency {
    int64_t scaled = 0;
    bool operator==(const Currency&) const = default;
  };
  struct Date {
    double value = 0;
    bool operator==(const Date&) const = default;
  };
  using IntArray = std::vector<int32_t>;

  // Empty.
  Variant() = default;
  Variant(const char* text) : storage_(std::string(text)) {}
  Variant(std::string text) : storage_(std::move(text)) {}
  Variant(int32_t value) : storage_(value) {}
  Variant(double value) : storage_(value) {}
  Variant(bool value) : storage_(value) {}
  Variant(IntArray values) : storage_(std::move(values)) {}

  // Named constructors for the kinds that plain C++ types would blur.
  static Variant Null() { return Variant(Storage(NullTag{})); }
  static Variant FromShortInt(int8_t v) { return Variant(Storage(v)); }
  static Variant FromByte(uint8_t v) { return Variant(Storage(v)); }
  static Variant FromSmallint(int16_t v) { return Variant(Storage(v)); }
  static Variant FromWord(uint16_t v) { return Variant(Storage(v)); }
  static Variant FromInteger(int32_t v) { return Variant(Storage(v)); }
  static Variant FromLongWord(uint32_t v) { return Variant(Storage(v)); }
  static Variant FromInt64(int64_t v) { return Variant(Storage(v)); }
  static Variant FromUInt64(uint64_t v) { return Variant(Storage(v)); }
  static Variant FromSingle(float v) { return Variant(Storage(v)); }
  static Variant FromDouble(double v) { return Variant(Storage(v)); }
  static Variant FromCurrency(int64_t scaled) { return Variant(Storage(Currency{scaled})); }
  static Variant FromDate(double days) { return Variant(Storage(Date{days})); }
  static Variant FromString(std::string v) { return Variant(Storage(std::move(v))); }
  static Variant FromWideString(std::u16string v) { return Variant(Storage(std::move(v))); }
  static Variant FromIntArray(IntArray v) { return Variant(Storage(std::move(v))); }

  VarType Type() const { return static_cast<VarType>(storage_.index()); }
  bool IsEmpty() const { return Type() == VarType::varEmpty; }
  bool IsNull() const { return Type() == VarType::varNull; }
  bool IsArray() const { return Type() == VarType::varIntArray; }
  bool IsString() const {
    return Type() == VarType::varString || Type() == VarType::varWideString;
  }
  // True for the integer kinds of any width and sign.
  bool IsInteger() const;
  // True for single, double, currency and date.
  bool IsFloat() const;

  // Conversions; each raises EVariantError when the value does not convert.
  // Empty converts to 0 and to the empty string; Null to nothing.
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  std::string AsString() const;

  // Raw access to the payload of a kind; the kind must match.
  template <typename T>
  const T& Get() const {
    return std::get<T>(storage_);
  }
  // The elements of a position array (element 1 at index 0); the variant
  // must hold an array.
  const IntArray& Array() const { return std::get<IntArray>(storage_); }
  IntArray& MutableArray() { return std::get<IntArray>(storage_); }

  // Kind and value equal.
  bool operator==(const Variant& other) const = default;

 private:
  // ORDER VARTYPE
  using Storage = std::variant<std::monostate, NullTag, bool, int8_t, uint8_t, int16_t,
                               uint16_t, int32_t, uint32_t, int64_t, uint64_t, float,
                               double, Currency, Date, std::string, std::u16string,
                               IntArray>;
  explicit Variant(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};

}  // namespace vyn
