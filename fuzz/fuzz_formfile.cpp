// Form file reading and conversion on arbitrary bytes, in both forms:
// - reading into a component ends in success or EFilerError; a component
//   read whole writes a form that reads back into a fresh one, to the same
//   text;
// - text that converts to binary converts back and forth to the same bytes,
//   and reading the text gives what reading its binary form gives;
// - binary that converts to text converts back and forth to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "components/VYNSearchBase.h"
#include "fuzz/FuzzCheck.h"
#include "platform/Exceptions.h"
#include "platform/FormFile.h"
#include "platform/Streams.h"

namespace vyn {
namespace {

enum TFuzzLevel : uint8_t { flLow, flHigh };
inline constexpr std::string_view kFuzzLevelNames[] = {"flLow", "flHigh"};
inline constexpr TEnumInfo kFuzzLevelInfo{"TFuzzLevel", kFuzzLevelNames};

// A component with a property of each kind, and options nested in it.
class TFuzzProbe : public TVYNSearchBaseDlgComponent {
  VYN_CLASS(TFuzzProbe, TVYNSearchBaseDlgComponent);

 public:
  using TVYNSearchBaseDlgComponent::TVYNSearchBaseDlgComponent;
  static void Publish(TPublisher<TFuzzProbe>& p) {
    p.Publish("SearchOptions");
    p.Publish("DlgBuilderOptions");
    p.Publish("OnDlgHelpClick");
    p.Word("Port", &TFuzzProbe::port_, &TFuzzProbe::port_, uint16_t{80});
    p.String("Caption", &TFuzzProbe::caption_, &TFuzzProbe::caption_);
    p.Enumeration("Level", kFuzzLevelInfo, &TFuzzProbe::level_, &TFuzzProbe::level_, flLow);
  }

 private:
  uint16_t port_ = 80;
  std::string caption_;
  TFuzzLevel level_ = flLow;
};
VYN_IMPLEMENT_CLASS(TFuzzProbe);

TMemoryStream StreamOf(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  return stream;
}

}  // namespace
}  // namespace vyn

namespace {

using namespace vyn;

// Reads stream into a fresh probe; on success its text form, else nothing.
bool ReadProbe(TStream& stream, const TFormReadOptions& options, std::string& text) {
  TFuzzProbe probe;
  try {
    ReadComponent(stream, probe, options);
  } catch (const EFilerError&) {
    return false;
  }
  text = ComponentToText(probe);
  // What was read writes a form that reads back to the same component.
  TMemoryStream written;
  WriteComponent(written, probe);
  written.SetPosition(0);
  TFuzzProbe again;
  ReadComponent(written, again, options);
  FUZZ_CHECK(ComponentToText(again) == text);
  return true;
}

void CheckBinaryToText(const uint8_t* data, size_t size) {
  TMemoryStream binary = StreamOf(data, size);
  TMemoryStream text;
  try {
    FormBinaryToText(binary, text);
  } catch (const EFilerError&) {
    return;
  }
  text.SetPosition(0);
  TMemoryStream binaryAgain;
  FormTextToBinary(text, binaryAgain);
  binaryAgain.SetPosition(0);
  TMemoryStream textAgain;
  FormBinaryToText(binaryAgain, textAgain);
  FUZZ_CHECK(textAgain.Bytes() == text.Bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn;
  TEventResolver resolver;
  resolver.Add<TNotifyEvent>("Help", [](TObject*) {});
  TFormReadOptions options;
  options.events = &resolver;
  TMemoryStream stream = StreamOf(data, size);
  std::string readText;
  const bool read = ReadProbe(stream, options, readText);
  CheckBinaryToText(data, size);

  TMemoryStream text = StreamOf(data, size);
  TMemoryStream binary;
  try {
    FormTextToBinary(text, binary);
  } catch (const EFilerError&) {
    return 0;
  }
  binary.SetPosition(0);
  TMemoryStream again;
  FormBinaryToText(binary, again);
  again.SetPosition(0);
  TMemoryStream binaryAgain;
  FormTextToBinary(again, binaryAgain);
  FUZZ_CHECK(binaryAgain.Bytes() == binary.Bytes());
  // The text form is read through its binary form.
  binary.SetPosition(0);
  std::string binaryText;
  FUZZ_CHECK(ReadProbe(binary, options, binaryText) == read);
  FUZZ_CHECK(binaryText == readText);
  return 0;
}
