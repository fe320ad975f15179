// The binary filer's value encoding.
#include "platform/Filer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn {
namespace {

// Deeper nesting than this in SkipValue is treated as corrupt data.
constexpr int kMaxSkipDepth = 256;

// Writes an integer lowest byte first, whatever the host's byte order. The cast to unsigned makes
// the shifts plain bit moves: int16_t -2 becomes 0xFFFE and is stored as FE FF.
template <typename T>
void PutLE(TWriter& writer, T value) {
  uint8_t bytes[sizeof(T)];
  auto raw = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
  writer.WriteBytes(bytes, sizeof bytes);
}

// The inverse of PutLE. The bytes are gathered in the unsigned type and cast back at the end, so
// FE FF read as int16_t is -2 again. Running out of data throws from ReadBytes.
template <typename T>
T GetLE(TReader& reader) {
  uint8_t bytes[sizeof(T)];
  reader.ReadBytes(bytes, sizeof bytes);
  std::make_unsigned_t<T> raw = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    raw |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(bytes[i])
                                                << (8 * i));
  }
  return static_cast<T>(raw);
}

}  // namespace

// The table is indexed by the tag's numeric value, so its order must follow TValueType and a new
// tag needs its name at the matching place. The names serve the reader's error messages.
const char* ValueTypeName(TValueType type) {
  // ORDER VALUETYPE
  static const char* const kNames[] = {
      "null",   "list",   "int8",     "int16",      "int32",  "extended", "string",
      "ident",  "false",  "true",     "binary",     "set",    "lstring",  "nil",
      "collection", "single", "currency", "date",   "wstring", "int64",   "utf8string",
  };
  auto index = static_cast<size_t>(type);
  return index <= kMaxValueType ? kNames[index] : "unknown";
}

// ---------------------------------------------------------------- extended

void DoubleToExtended(double value, uint8_t out[10]) {
  // Builds the 10-byte form: a 64-bit mantissa whose top bit is an explicit leading 1, then 15
  // exponent bits and the sign, lowest byte first. The wider format holds each finite double
  // exactly. 1.0 has exponent 1023, which becomes 16383, and mantissa 2^63, giving seven 00 bytes,
  // then 80 FF 3F.
  std::memset(out, 0, 10);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mantissa = 0;
  int extExponent = 0;
  if (exponent == 0x7FF) {  // infinity or NaN
    extExponent = 0x7FFF;
    // The shift by 11 lines up the 52 fraction bits just below the explicit top bit, so a NaN
    // keeps its payload.
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent == 0) {
    // A subnormal has no implied leading 1, so the fraction is shifted until bit 52 is set and the
    // exponent drops by as many steps. The smallest one, fraction 1, needs 52 shifts and gets
    // exponent 15309, which is 2^-1074. A zero skips this and keeps mantissa and exponent 0.
    if (fraction != 0) {  // subnormal: normalise
      int shift = 0;
      uint64_t f = fraction;
      while ((f & (uint64_t{1} << 52)) == 0) {
        f <<= 1;
        ++shift;
      }
      extExponent = 1 - 1023 + 16383 - shift;
      mantissa = f << 11;
    }
  } else {
    extExponent = exponent - 1023 + 16383;
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  // The sign is taken from the bit pattern, so negative zero survives.
  uint16_t top = static_cast<uint16_t>(extExponent | (negative ? 0x8000 : 0));
  out[8] = static_cast<uint8_t>(top);
  out[9] = static_cast<uint8_t>(top >> 8);
}

// The inverse of DoubleToExtended. The 64-bit mantissa is rounded to a double's 53 bits, and
// magnitudes beyond a double's range become infinity through ldexp.
double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(in[i]) << (8 * i);
  const uint16_t top = static_cast<uint16_t>(in[8] | (in[9] << 8));
  const bool negative = (top & 0x8000) != 0;
  const int exponent = top & 0x7FFF;
  double result;
  if (exponent == 0x7FFF) {
    // The shift discards the explicit leading bit; any fraction bit left marks a NaN.
    result = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
  } else if (mantissa == 0) {
    result = 0.0;
  } else {
    // The mantissa is taken as an integer, 2^63 times its real value, hence the extra -63. For 2.5
    // it is 1.25 * 2^63 with exponent 16384, so the scale is 2^-62.
    result = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -result : result;
}

// ---------------------------------------------------------------- TWriter

void TWriter::WriteBytes(const void* data, int64_t count) { stream_.WriteBuffer(data, count); }

void TWriter::WriteValue(TValueType type) {
  uint8_t tag = static_cast<uint8_t>(type);
  WriteBytes(&tag, 1);
}

// Picks the narrowest tag that holds the value: 127 takes one byte, 128 already takes two and is
// stored as 80 00. A value outside 32 bits gets vaInt64, which ReadInteger refuses, so it has to
// be read with ReadInt64 or ReadFloat.
void TWriter::WriteInteger(int64_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    WriteValue(TValueType::vaInt8);
    PutLE(*this, static_cast<int8_t>(value));
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    WriteValue(TValueType::vaInt16);
    PutLE(*this, static_cast<int16_t>(value));
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteValue(TValueType::vaInt32);
    PutLE(*this, static_cast<int32_t>(value));
  } else {
    WriteInt64(value);
  }
}

// Keeps the 8-byte form even for small values, unlike WriteInteger.
void TWriter::WriteInt64(int64_t value) {
  WriteValue(TValueType::vaInt64);
  PutLE(*this, value);
}

void TWriter::WriteFloat(double value) {
  WriteValue(TValueType::vaExtended);
  uint8_t bytes[10];
  DoubleToExtended(value, bytes);
  WriteBytes(bytes, sizeof bytes);
}

void TWriter::WriteSingle(float value) {
  WriteValue(TValueType::vaSingle);
  uint32_t bits;
  // The bit pattern is copied into an integer because PutLE works on integers only; the value is
  // not converted.
  std::memcpy(&bits, &value, sizeof bits);
  PutLE(*this, bits);
}

// The argument is the amount times 10,000, the scale that ReadFloat divides out again: 12.34 is
// passed as 123400.
void TWriter::WriteCurrency(int64_t scaled) {
  WriteValue(TValueType::vaCurrency);
  PutLE(*this, scaled);
}

void TWriter::WriteDate(double value) {
  WriteValue(TValueType::vaDate);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE(*this, bits);
}

void TWriter::WriteString(const std::string& value) {
  // 255 is the most that WriteStr's one-byte length can express; longer text takes the tag with a
  // 4-byte length.
  if (value.size() <= 255) {
    WriteValue(TValueType::vaString);
    WriteStr(value);
  } else {
    if (value.size() > UINT32_MAX) throw EFilerError("String too long to store");
    WriteValue(TValueType::vaLString);
    PutLE(*this, static_cast<uint32_t>(value.size()));
    WriteBytes(value.data(), static_cast<int64_t>(value.size()));
  }
}

void TWriter::WriteWideString(const std::u16string& value) {
  // The stored length counts 16-bit units, not bytes. Half the 32-bit range is the limit so that
  // the reader can double the count without wrapping.
  if (value.size() > UINT32_MAX / 2) throw EFilerError("String too long to store");
  WriteValue(TValueType::vaWString);
  PutLE(*this, static_cast<uint32_t>(value.size()));
  for (char16_t unit : value) PutLE(*this, static_cast<uint16_t>(unit));
}

void TWriter::WriteUTF8String(const std::string& value) {
  if (value.size() > UINT32_MAX) throw EFilerError("String too long to store");
  WriteValue(TValueType::vaUTF8String);
  PutLE(*this, static_cast<uint32_t>(value.size()));
  WriteBytes(value.data(), static_cast<int64_t>(value.size()));
}

// These four words are stored as a bare tag, and ReadIdent turns the tag back into the word. The
// comparison is case-sensitive, so "false" is written as an ordinary identifier. "Null" uses the
// same tag that ends a list.
void TWriter::WriteIdent(const std::string& ident) {
  if (ident == "False") {
    WriteValue(TValueType::vaFalse);
  } else if (ident == "True") {
    WriteValue(TValueType::vaTrue);
  } else if (ident == "Null") {
    WriteValue(TValueType::vaNull);
  } else if (ident == "nil") {
    WriteValue(TValueType::vaNil);
  } else {
    WriteValue(TValueType::vaIdent);
    WriteStr(ident);
  }
}

void TWriter::WriteBoolean(bool value) {
  WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse);
}

void TWriter::WriteBinary(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > UINT32_MAX) throw EFilerError("Binary value too long to store");
  WriteValue(TValueType::vaBinary);
  PutLE(*this, static_cast<uint32_t>(bytes.size()));
  WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Members follow each other without a count, and an empty name ends them: a and b give 01 61 01 62
// 00 after the tag. A member must therefore not be empty, or ReadSet would stop there.
void TWriter::WriteSet(const std::vector<std::string>& members) {
  WriteValue(TValueType::vaSet);
  for (const std::string& member : members) WriteStr(member);
  WriteStr(std::string());
}

// Writes a length byte and the text without a tag, for places where the format already implies a
// string. The size is checked before anything is written, and the message quotes only the first 40
// bytes.
void TWriter::WriteStr(const std::string& text) {
  if (text.size() > 255) throw EFilerError("Name too long to store: " + text.substr(0, 40) + "...");
  uint8_t length = static_cast<uint8_t>(text.size());
  WriteBytes(&length, 1);
  WriteBytes(text.data(), static_cast<int64_t>(text.size()));
}

void TWriter::WriteSignature() { WriteBytes(kFormSignature, sizeof kFormSignature); }

// ---------------------------------------------------------------- TReader

void TReader::Fail(const std::string& message, int64_t offset) {
  // This never returns, which is why callers can end a function or a switch with it and give no
  // value.
  throw EFilerError(message + " at " + Where(offset));
}

std::string TReader::Where(int64_t offset) const {
  // A locator, when set, translates the byte offset into a position of its own kind.
  return locator_ ? locator_(offset) : "offset " + std::to_string(offset);
}

// Returns only with all count bytes, asking again when the stream delivers fewer. A read of 0 or
// less ends in an error whose offset is that of the first missing byte. A count of 0 or less
// leaves the stream alone.
void TReader::ReadBytes(void* data, int64_t count) {
  if (count <= 0) return;
  int64_t at = stream_.Position();
  int64_t got = 0;
  auto* out = static_cast<uint8_t*>(data);
  while (got < count) {
    int64_t n = stream_.Read(out + got, count - got);
    if (n <= 0) Fail("Unexpected end of data", at + got);
    got += n;
  }
}

TValueType TReader::ReadValue() {
  int64_t at = stream_.Position();
  uint8_t tag = 0;
  ReadBytes(&tag, 1);
  // Checked before the cast, so callers see only tags up to kMaxValueType. The offset was taken
  // first and points at the tag itself.
  if (tag > kMaxValueType) Fail("Invalid value tag " + std::to_string(tag), at);
  return static_cast<TValueType>(tag);
}

// Peeks by reading the tag and moving back, so the stream must be able to reposition.
TValueType TReader::NextValue() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  stream_.SetPosition(at);
  return type;
}

// Leaves the end marker in place; ReadListEnd has to consume it. At the end of the data this
// throws, so a loop over an unterminated list stops with an error.
bool TReader::EndOfList() { return NextValue() == TValueType::vaNull; }

void TReader::ReadListBegin() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  if (type != TValueType::vaList) {
    Fail(std::string("Expected a list, found ") + ValueTypeName(type), at);
  }
}

void TReader::ReadListEnd() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  if (type != TValueType::vaNull) {
    Fail(std::string("Expected the end of a list, found ") + ValueTypeName(type), at);
  }
}

// GetLE's signed types extend the sign, so a stored byte FF is -1. A vaInt64 is refused even when
// its value would fit.
int32_t TReader::ReadInteger() {
  int64_t at = stream_.Position();
  switch (TValueType type = ReadValue()) {
    case TValueType::vaInt8:
      return GetLE<int8_t>(*this);
    case TValueType::vaInt16:
      return GetLE<int16_t>(*this);
    case TValueType::vaInt32:
      return GetLE<int32_t>(*this);
    default:
      Fail(std::string("Expected an integer, found ") + ValueTypeName(type), at);
  }
}

int64_t TReader::ReadInt64() {
  int64_t at = stream_.Position();
  // The tag is only peeked at, because for the narrower kinds ReadInteger must still find it in
  // the stream.
  if (NextValue() == TValueType::vaInt64) {
    ReadValue();
    return GetLE<int64_t>(*this);
  }
  (void)at;
  return ReadInteger();
}

// Takes every numeric tag, so a property stored as an integer can be read as a float.
double TReader::ReadFloat() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  switch (type) {
    case TValueType::vaExtended: {
      uint8_t bytes[10];
      ReadBytes(bytes, sizeof bytes);
      return ExtendedToDouble(bytes);
    }
    case TValueType::vaSingle: {
      uint32_t bits = GetLE<uint32_t>(*this);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case TValueType::vaDate: {
      uint64_t bits = GetLE<uint64_t>(*this);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case TValueType::vaCurrency:
      return static_cast<double>(GetLE<int64_t>(*this)) / 10000.0;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      // Goes back to the tag, since ReadInt64 reads it again. Integers beyond 2^53 may be rounded
      // in the conversion.
      stream_.SetPosition(at);
      return static_cast<double>(ReadInt64());
    default:
      Fail(std::string("Expected a number, found ") + ValueTypeName(type), at);
  }
}

uint32_t TReader::ReadLength() { return GetLE<uint32_t>(*this); }

// Takes count raw bytes whose length has already been read; a count of 0 gives an empty string.
// String, binary and skipping code all come through here to share the size check.
std::string TReader::ReadCounted(uint32_t count) {
  int64_t at = stream_.Position();
  // A corrupt length must not make us allocate more than the data can hold.
  if (static_cast<int64_t>(count) > stream_.Size() - at) {
    Fail("Length " + std::to_string(count) + " runs past the end of the data", at);
  }
  std::string text(count, '\0');
  ReadBytes(text.data(), count);
  return text;
}

std::string TReader::ReadString() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  switch (type) {
    case TValueType::vaString:
      return ReadStr();
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      return ReadCounted(ReadLength());
    case TValueType::vaWString: {
      uint32_t units = ReadLength();
      // Tested before doubling, since 0x80000000 units would wrap to 0 bytes in 32 bits.
      if (units > UINT32_MAX / 2) Fail("Length runs past the end of the data", at);
      std::string bytes = ReadCounted(units * 2);
      std::string text;
      text.reserve(units);
      for (uint32_t i = 0; i < units; ++i) {
        // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended into the upper
        // bits.
        unsigned unit = static_cast<uint8_t>(bytes[2 * i]) |
                        (static_cast<unsigned>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8);
        // Each unit gives exactly one byte: 0x00E9 becomes byte E9, 0x20AC becomes "?", and a
        // surrogate pair becomes two of them.
        text.push_back(unit < 256 ? static_cast<char>(unit) : '?');
      }
      return text;
    }
    default:
      Fail(std::string("Expected a string, found ") + ValueTypeName(type), at);
  }
}

// Undoes WriteIdent, so the words stored as bare tags come back as the same text.
std::string TReader::ReadIdent() {
  int64_t at = stream_.Position();
  switch (TValueType type = ReadValue()) {
    case TValueType::vaIdent:
      return ReadStr();
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      Fail(std::string("Expected an identifier, found ") + ValueTypeName(type), at);
  }
}

bool TReader::ReadBoolean() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  if (type == TValueType::vaTrue) return true;
  if (type == TValueType::vaFalse) return false;
  Fail(std::string("Expected a Boolean, found ") + ValueTypeName(type), at);
}

std::vector<uint8_t> TReader::ReadBinary() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  if (type != TValueType::vaBinary) {
    Fail(std::string("Expected binary data, found ") + ValueTypeName(type), at);
  }
  std::string bytes = ReadCounted(ReadLength());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Reads names until the empty one that WriteSet puts last, which is consumed but not returned.
std::vector<std::string> TReader::ReadSet() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  if (type != TValueType::vaSet) {
    Fail(std::string("Expected a set, found ") + ValueTypeName(type), at);
  }
  std::vector<std::string> members;
  for (;;) {
    std::string name = ReadStr();
    if (name.empty()) break;
    members.push_back(std::move(name));
  }
  return members;
}

// Expects no tag, so it serves names and the text behind vaString and vaIdent.
std::string TReader::ReadStr() {
  uint8_t length = 0;
  ReadBytes(&length, 1);
  return ReadCounted(length);
}

void TReader::ReadSignature() {
  int64_t at = stream_.Position();
  char signature[4] = {};
  ReadBytes(signature, sizeof signature);
  if (std::memcmp(signature, kFormSignature, sizeof signature) != 0) {
    Fail("Invalid form signature (expected TPF0)", at);
  }
}

// Moves past one whole value, nested lists included, without interpreting it. Fixed-size kinds
// seek ahead and leave the switch for the bounds check at the bottom; the others return directly,
// because their reads already fail at the end of the data.
void TReader::SkipValue() {
  int64_t at = stream_.Position();
  TValueType type = ReadValue();
  switch (type) {
    case TValueType::vaNull:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      return;
    case TValueType::vaInt8:
      stream_.Seek(1, TSeekOrigin::soCurrent);
      break;
    case TValueType::vaInt16:
      stream_.Seek(2, TSeekOrigin::soCurrent);
      break;
    case TValueType::vaInt32:
    case TValueType::vaSingle:
      stream_.Seek(4, TSeekOrigin::soCurrent);
      break;
    case TValueType::vaInt64:
    case TValueType::vaCurrency:
    case TValueType::vaDate:
      stream_.Seek(8, TSeekOrigin::soCurrent);
      break;
    case TValueType::vaExtended:
      stream_.Seek(10, TSeekOrigin::soCurrent);
      break;
    case TValueType::vaString:
    case TValueType::vaIdent:
      ReadStr();
      return;
    case TValueType::vaLString:
    case TValueType::vaBinary:
    case TValueType::vaUTF8String:
      // Read and thrown away rather than skipped by a seek, so that ReadCounted rejects a length
      // larger than the remaining data.
      ReadCounted(ReadLength());
      return;
    case TValueType::vaWString: {
      uint32_t units = ReadLength();
      if (units > UINT32_MAX / 2) Fail("Length runs past the end of the data", at);
      ReadCounted(units * 2);
      return;
    }
    case TValueType::vaSet:
      while (!ReadStr().empty()) {
      }
      return;
    case TValueType::vaList:
    case TValueType::vaCollection: {
      // The counter is shared by the recursive calls, so nesting in corrupt data ends in an error
      // instead of exhausting the stack. It is lowered once the list is finished, so siblings do
      // not add up.
      if (++skipDepth_ > kMaxSkipDepth) Fail("Values nested too deeply", at);
      if (type == TValueType::vaCollection) {
        // A collection may carry an order index before each item.
        while (!EndOfList()) {
          TValueType next = NextValue();
          if (next == TValueType::vaInt8 || next == TValueType::vaInt16 ||
              next == TValueType::vaInt32) {
            ReadInteger();
          }
          // An item is a list of name and value pairs with an end marker of its own, separate from
          // the collection's.
          ReadListBegin();
          while (!EndOfList()) {
            ReadStr();
            SkipValue();
          }
          ReadListEnd();
        }
      } else {
        while (!EndOfList()) SkipValue();
      }
      // Consumes the marker at which the loops above stopped.
      ReadListEnd();
      --skipDepth_;
      return;
    }
  }
  // A seek may land beyond the end without failing, so the position is checked afterwards; the
  // error names the start of the value.
  if (stream_.Position() > stream_.Size()) Fail("Unexpected end of data", at);
}

}  // namespace vyn
