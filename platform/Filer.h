// The binary filer: writes and reads tagged values in the standard value
// encoding of form files (little endian), the building block of binary form
// files and of code segments' stream form. Readers check every length and
// tag and raise EFilerError naming the problem and the stream offset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyn {

class TStream;

// ORDER VALUETYPE: the tag byte of each encoded value.
enum class TValueType : uint8_t {
  vaNull = 0,  // end of a list, or a null value
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,  // 80-bit float, 10 bytes
  vaString = 6,    // 1-byte length, bytes
  vaIdent = 7,     // 1-byte length, bytes
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,  // 4-byte length, bytes
  vaSet = 11,     // member names, ended by an empty name
  vaLString = 12,  // 4-byte length, bytes
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,  // 64-bit integer, value * 10000
  vaDate = 17,      // 64-bit double
  vaWString = 18,   // 4-byte count, UTF-16LE units
  vaInt64 = 19,
  vaUTF8String = 20,  // 4-byte length, bytes
};
constexpr uint8_t kMaxValueType = 20;

// The four bytes that open a binary form file.
inline constexpr char kFormSignature[4] = {'T', 'P', 'F', '0'};

// The name of a tag as messages write it ("int8", "string", ...).
const char* ValueTypeName(TValueType type);

// Converts between double and the 10-byte extended format.
void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

class TWriter {
 public:
  explicit TWriter(TStream& stream) : stream_(stream) {}

  void WriteValue(TValueType type);
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  // The smallest of int8, int16 and int32 that holds value; int64 beyond.
  void WriteInteger(int64_t value);
  void WriteInt64(int64_t value);  // always the 64-bit form
  void WriteFloat(double value);   // extended
  void WriteSingle(float value);
  void WriteCurrency(int64_t scaled);
  void WriteDate(double value);
  // The short form up to 255 bytes, the long form beyond.
  void WriteString(const std::string& value);
  void WriteWideString(const std::u16string& value);
  void WriteUTF8String(const std::string& value);
  // An identifier; False, True, nil and Null have tags of their own.
  void WriteIdent(const std::string& ident);
  void WriteBoolean(bool value);
  void WriteBinary(const std::vector<uint8_t>& bytes);
  // A set: the set tag, the member names, an empty name.
  void WriteSet(const std::vector<std::string>& members);
  // A bare short string (a length byte and up to 255 bytes), as used for
  // class, component and property names. Longer names raise EFilerError.
  void WriteStr(const std::string& text);
  void WriteSignature();
  void WriteBytes(const void* data, int64_t count);

  TStream& Stream() { return stream_; }

 private:
  TStream& stream_;
};

class TReader {
 public:
  explicit TReader(TStream& stream) : stream_(stream) {}

  // Reads the next tag; an unknown tag raises EFilerError.
  TValueType ReadValue();
  // Looks at the next tag without consuming it.
  TValueType NextValue();
  // True when the next tag ends a list.
  bool EndOfList();
  void ReadListBegin();
  void ReadListEnd();
  // An integer in the int8, int16 or int32 form.
  int32_t ReadInteger();
  // An integer in any of the four forms.
  int64_t ReadInt64();
  // A float in the extended, single, double-date or currency form, or an integer.
  double ReadFloat();
  // A string in the short, long, wide or UTF-8 form (wide ones narrowed).
  std::string ReadString();
  std::string ReadIdent();
  bool ReadBoolean();
  std::vector<uint8_t> ReadBinary();
  std::vector<std::string> ReadSet();
  std::string ReadStr();
  // Reads and checks the form signature.
  void ReadSignature();
  // Skips one value of any kind, nested lists and collections included.
  void SkipValue();
  void ReadBytes(void* data, int64_t count);

  TStream& Stream() { return stream_; }
  // Raises EFilerError with message and the place of the value at fault.
  [[noreturn]] void Fail(const std::string& message, int64_t offset);
  // Describes the place of an offset for messages: "offset N", or what the
  // locator says (the text form maps offsets back to lines and columns).
  std::string Where(int64_t offset) const;
  void SetLocator(std::function<std::string(int64_t)> locator) { locator_ = std::move(locator); }

 private:
  uint32_t ReadLength();
  std::string ReadCounted(uint32_t count);
  TStream& stream_;
  int skipDepth_ = 0;
  std::function<std::string(int64_t)> locator_;
};

}  // namespace vyn
