// Bytes through the binary filer and the code segment's stream form. The
// same input is read three ways:
// - as a segment list (TSegment::Load): it answers, never raises; a list it
//   reads whole saves and loads again to the same cells, on streams with and
//   without a view;
// - as a run of values: skipping a value and reading it with the reader of
//   its kind either both fail with EFilerError or both end at the same offset;
// - as a recipe of values for TWriter, which TReader must read back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "fuzz/FuzzCheck.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Streams.h"
#include "tests/support/PlainStream.h"

namespace {

using namespace vyn;

TMemoryStream StreamOf(const void* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  return stream;
}

bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Cells as Load makes them: 32-bit integers, doubles and strings.
bool SameCells(const TSegment& a, const TSegment& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    const Variant& x = a.Cell(i);
    const Variant& y = b.Cell(i);
    if (x.Type() != y.Type()) return false;
    if (x.Type() == VarType::varDouble) {
      if (!SameDouble(x.Get<double>(), y.Get<double>())) return false;
    } else if (!(x == y)) {
      return false;
    }
  }
  return true;
}

void CheckSegment(const uint8_t* data, size_t size) {
  TMemoryStream stream = StreamOf(data, size);
  TReader reader(stream);
  TSegment segment;
  const bool loaded = segment.Load(reader);
  for (int32_t i = 0; i < segment.Count(); ++i) {
    const VarType type = segment.Cell(i).Type();
    FUZZ_CHECK(type == VarType::varInteger || type == VarType::varDouble || type == VarType::varString);
  }

  testing::PlainStream plain(std::string(reinterpret_cast<const char*>(data), size));
  TReader plainReader(plain);
  TSegment again;
  FUZZ_CHECK(again.Load(plainReader) == loaded);
  FUZZ_CHECK(SameCells(segment, again));
  if (!loaded) return;
  FUZZ_CHECK(plain.Position() == stream.Position());

  TMemoryStream saved;
  TWriter writer(saved);
  FUZZ_CHECK(segment.Save(writer));
  saved.SetPosition(0);
  TReader savedReader(saved);
  TSegment reloaded;
  FUZZ_CHECK(reloaded.Load(savedReader));
  FUZZ_CHECK(saved.Position() == saved.Size());
  FUZZ_CHECK(SameCells(segment, reloaded));
}

bool ReadAsKind(TReader& reader, TValueType type) {
  try {
    switch (type) {
      case TValueType::vaNull:
      case TValueType::vaFalse:
      case TValueType::vaTrue:
      case TValueType::vaNil:
      case TValueType::vaIdent:
        reader.ReadIdent();
        break;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
        reader.ReadInt64();
        break;
      case TValueType::vaExtended:
      case TValueType::vaSingle:
      case TValueType::vaCurrency:
      case TValueType::vaDate:
        reader.ReadFloat();
        break;
      case TValueType::vaString:
      case TValueType::vaLString:
      case TValueType::vaWString:
      case TValueType::vaUTF8String:
        reader.ReadString();
        break;
      case TValueType::vaBinary:
        reader.ReadBinary();
        break;
      case TValueType::vaSet:
        reader.ReadSet();
        break;
      case TValueType::vaList:
      case TValueType::vaCollection:
        reader.SkipValue();
        break;
    }
    return true;
  } catch (const EFilerError&) {
    return false;
  }
}

void CheckValues(const uint8_t* data, size_t size) {
  TMemoryStream stream = StreamOf(data, size);
  const int64_t end = stream.Size();
  while (stream.Position() < end) {
    const int64_t at = stream.Position();
    TReader skipper(stream);
    TValueType type{};
    bool skipped = true;
    try {
      type = skipper.NextValue();
      skipper.SkipValue();
    } catch (const EFilerError&) {
      skipped = false;
    }
    const int64_t skippedTo = stream.Position();
    stream.SetPosition(at);
    TReader reader(stream);
    try {
      type = reader.NextValue();
    } catch (const EFilerError&) {
      FUZZ_CHECK(!skipped);
      return;
    }
    const bool read = ReadAsKind(reader, type);
    FUZZ_CHECK(read == skipped);
    if (!read) return;
    FUZZ_CHECK(stream.Position() == skippedTo);
    FUZZ_CHECK(skippedTo > at);
  }
}

// Writes values that the input describes and reads them back.
void CheckRoundTrip(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  TMemoryStream stream;
  TWriter writer(stream);
  struct Written {
    int kind;
    int64_t integer;
    double real;
    std::string text;
    std::vector<std::string> members;
  };
  std::vector<Written> values;
  while (input.remaining_bytes() > 0 && values.size() < 64) {
    Written value{input.ConsumeIntegralInRange<int>(0, 6), 0, 0, {}, {}};
    switch (value.kind) {
      case 0:
        value.integer = input.ConsumeIntegral<int64_t>();
        writer.WriteInteger(value.integer);
        break;
      case 1:
        value.real = input.ConsumeFloatingPoint<double>();
        if (input.ConsumeBool()) {
          uint64_t bits = input.ConsumeIntegral<uint64_t>();
          std::memcpy(&value.real, &bits, sizeof bits);
        }
        writer.WriteFloat(value.real);
        break;
      case 2:
        value.text = input.ConsumeRandomLengthString(600);
        writer.WriteString(value.text);
        break;
      case 3:
        value.text = input.ConsumeRandomLengthString(40);
        if (value.text.empty()) value.text = "x";
        writer.WriteIdent(value.text);
        break;
      case 4:
        value.integer = input.ConsumeBool();
        writer.WriteBoolean(value.integer != 0);
        break;
      case 5:
        for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
          std::string member = input.ConsumeRandomLengthString(20);
          if (!member.empty()) value.members.push_back(member);
        }
        writer.WriteSet(value.members);
        break;
      default:
        value.text = input.ConsumeRandomLengthString(300);
        writer.WriteBinary(std::vector<uint8_t>(value.text.begin(), value.text.end()));
        break;
    }
    values.push_back(std::move(value));
  }
  stream.SetPosition(0);
  TReader reader(stream);
  for (const Written& value : values) {
    switch (value.kind) {
      case 0:
        FUZZ_CHECK(reader.ReadInt64() == value.integer);
        break;
      case 1:
        FUZZ_CHECK(SameDouble(reader.ReadFloat(), value.real));
        break;
      case 2:
        FUZZ_CHECK(reader.ReadString() == value.text);
        break;
      case 3:
        FUZZ_CHECK(reader.ReadIdent() == value.text);
        break;
      case 4:
        FUZZ_CHECK(reader.ReadBoolean() == (value.integer != 0));
        break;
      case 5:
        FUZZ_CHECK(reader.ReadSet() == value.members);
        break;
      default: {
        const std::vector<uint8_t> bytes = reader.ReadBinary();
        FUZZ_CHECK(std::string(bytes.begin(), bytes.end()) == value.text);
        break;
      }
    }
  }
  FUZZ_CHECK(stream.Position() == stream.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckSegment(data, size);
  CheckValues(data, size);
  CheckRoundTrip(data, size);
  return 0;
}
