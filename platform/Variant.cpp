// Conversions between variant kinds.
#include "platform/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Converts a variant's tagged value to integers, doubles and text. AsInt64 and AsDouble call each
// other: float kinds are rounded from AsDouble's result, while integer kinds, Boolean and Empty
// reach AsDouble through AsInt64. Each kind must therefore be settled in one of the two, or the
// calls would recurse without end. Strings go through ParseNumber in both. Conversions that fail
// end in RaiseConversion, which never returns, so the callers need no return value after it.
[[noreturn]] void RaiseConversion(VarType from, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (") +
                      VarTypeName(from) + ") into type (" + to + ")");
}

// Rounds half to even, as variant conversions of floats to integers do.
bool RoundToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  double rounded = std::nearbyint(value);  // default rounding mode: half to even
  // The upper bound is excluded because 2^63 is exact as a double but one more than int64_t holds,
  // and casting it would be undefined; -2^63 itself fits.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

// Works per UTF-16 unit: values below 256 keep their number as one byte, others become '?', so a
// surrogate pair gives two of them.
std::string NarrowWide(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 256 ? static_cast<char>(c) : '?');
  return out;
}

// Parses a whole string as a number: an integer, or a float rounded half to
// even. Leading and trailing blanks are allowed.
bool ParseNumber(const std::string& text, double& asFloat, int64_t& asInt, bool& isInt) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  // Empty or all-blank text is no number, so such a string raises where an Empty variant gives 0.
  if (begin == std::string::npos) return false;
  std::string trimmed = text.substr(begin, end - begin + 1);
  // strtoll and strtod set errno on a range error but never clear it, hence the reset before each
  // call.
  errno = 0;
  char* stop = nullptr;
  // Integers are tried first because a double would lose digits beyond 2^53. "12.5" stops at the
  // point and falls through to strtod, as does "9223372036854775808", which overflows here.
  long long integer = std::strtoll(trimmed.c_str(), &stop, 10);
  if (errno == 0 && stop == trimmed.c_str() + trimmed.size()) {
    asInt = integer;
    isInt = true;
    return true;
  }
  errno = 0;
  double value = std::strtod(trimmed.c_str(), &stop);
  // Refuses trailing text as in "12x", overflow as in "1e999", and the "inf" and "nan" that strtod
  // accepts.
  if (errno != 0 || stop != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) {
    return false;
  }
  asFloat = value;
  isInt = false;
  return true;
}

std::string FormatFloat(double value) {
  char buffer[40];
  // Fifteen significant digits print 0.1 as "0.1" rather than with its binary error; %g also drops
  // trailing zeros.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

}  // namespace

const char* VarTypeName(VarType type) {
  // ORDER VARTYPE
  static const char* const kNames[] = {
      "Empty",    "Null",    "Boolean", "ShortInt", "Byte",     "Smallint",
      "Word",     "Integer", "LongWord", "Int64",   "UInt64",   "Single",
      "Double",   "Currency", "Date",   "String",   "WideString", "Array Integer",
  };
  // The enum value is the index, unchecked, so a new kind needs its name at the same position.
  return kNames[static_cast<size_t>(type)];
}

// Boolean does not count as an integer here, although AsInt64 converts it.
bool Variant::IsInteger() const {
  switch (Type()) {
    case VarType::varShortInt:
    case VarType::varByte:
    case VarType::varSmallint:
    case VarType::varWord:
    case VarType::varInteger:
    case VarType::varLongWord:
    case VarType::varInt64:
    case VarType::varUInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const {
  switch (Type()) {
    case VarType::varSingle:
    case VarType::varDouble:
    case VarType::varCurrency:
    case VarType::varDate:
      return true;
    default:
      return false;
  }
}

int64_t Variant::AsInt64() const {
  int64_t result = 0;
  switch (Type()) {
    case VarType::varEmpty:
      return 0;
    case VarType::varBoolean:
      // True is -1, all bits set, and AsDouble passes that on as -1.0.
      return std::get<bool>(storage_) ? -1 : 0;
    case VarType::varShortInt:
      return std::get<int8_t>(storage_);
    case VarType::varByte:
      return std::get<uint8_t>(storage_);
    case VarType::varSmallint:
      return std::get<int16_t>(storage_);
    case VarType::varWord:
      return std::get<uint16_t>(storage_);
    case VarType::varInteger:
      return std::get<int32_t>(storage_);
    case VarType::varLongWord:
      return std::get<uint32_t>(storage_);
    case VarType::varInt64:
      return std::get<int64_t>(storage_);
    case VarType::varUInt64: {
      uint64_t value = std::get<uint64_t>(storage_);
      // Values above the signed maximum raise instead of wrapping to negative numbers.
      if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return static_cast<int64_t>(value);
    }
    case VarType::varSingle:
    case VarType::varDouble:
    case VarType::varDate:
      if (RoundToInt64(AsDouble(), result)) return result;
      break;
    case VarType::varCurrency: {
      // Integer part rounded half to even on the four decimals.
      int64_t scaled = std::get<Currency>(storage_).scaled;
      // Division truncates toward zero and the remainder takes the sign of scaled, so both
      // directions need a test. 2.5 (25000) gives whole 2, rest 5000 and stays 2; 3.5 goes from 3
      // to 4, and -3.5 from -3 to -4.
      int64_t whole = scaled / 10000;
      int64_t rest = scaled % 10000;
      if (rest > 5000 || (rest == 5000 && (whole & 1))) ++whole;
      if (rest < -5000 || (rest == -5000 && (whole & 1))) --whole;
      return whole;
    }
    case VarType::varString:
    case VarType::varWideString: {
      double asFloat = 0;
      bool isInt = false;
      if (ParseNumber(AsString(), asFloat, result, isInt)) {
        if (isInt) return result;
        if (RoundToInt64(asFloat, result)) return result;
      }
      break;
    }
    default:
      break;
  }
  RaiseConversion(Type(), "Int64");
}

int32_t Variant::AsInteger() const {
  int64_t value = AsInt64();
  // A LongWord of 3000000000 passes AsInt64 but raises here, naming Integer; a value that AsInt64
  // itself refuses is reported as Int64.
  if (value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    RaiseConversion(Type(), "Integer");
  }
  return static_cast<int32_t>(value);
}

double Variant::AsDouble() const {
  switch (Type()) {
    case VarType::varSingle:
      return std::get<float>(storage_);
    case VarType::varDouble:
      return std::get<double>(storage_);
    case VarType::varDate:
      return std::get<Date>(storage_).value;
    case VarType::varCurrency:
      return static_cast<double>(std::get<Currency>(storage_).scaled) / 10000.0;
    case VarType::varString:
    case VarType::varWideString: {
      double asFloat = 0;
      int64_t asInt = 0;
      bool isInt = false;
      if (ParseNumber(AsString(), asFloat, asInt, isInt)) {
        return isInt ? static_cast<double>(asInt) : asFloat;
      }
      break;
    }
    // Listed apart from the default so that the message names Double; AsInt64 would raise with
    // Int64.
    case VarType::varNull:
    case VarType::varIntArray:
      break;
    default:
      return static_cast<double>(AsInt64());
  }
  RaiseConversion(Type(), "Double");
}

std::string Variant::AsString() const {
  switch (Type()) {
    case VarType::varEmpty:
      return std::string();
    case VarType::varBoolean:
      return std::get<bool>(storage_) ? "True" : "False";
    case VarType::varString:
      return std::get<std::string>(storage_);
    case VarType::varWideString:
      return NarrowWide(std::get<std::u16string>(storage_));
    // Needs its own case: the default goes through AsInt64, which refuses the upper half of the
    // unsigned range.
    case VarType::varUInt64:
      return std::to_string(std::get<uint64_t>(storage_));
    case VarType::varSingle:
    case VarType::varDouble:
    // A date prints as its day count, so 1.5 gives "1.5" and no calendar text.
    case VarType::varDate:
    case VarType::varCurrency:
      return FormatFloat(AsDouble());
    case VarType::varNull:
    case VarType::varIntArray:
      RaiseConversion(Type(), "String");
    default:
      return std::to_string(AsInt64());
  }
}

}  // namespace vyn
