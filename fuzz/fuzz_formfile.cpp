// Form file reading and conversion on arbitrary bytes: reading either form
// into a component ends in success or EFilerError, and text that converts
// to binary converts back and forth to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "components/VYNSearchBase.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn;
  TEventResolver resolver;
  resolver.Add<TNotifyEvent>("Help", [](TObject*) {});
  TFormReadOptions options;
  options.events = &resolver;
  {
    TMemoryStream stream = StreamOf(data, size);
    TFuzzProbe probe;
    try {
      ReadComponent(stream, probe, options);
    } catch (const EFilerError&) {
    }
  }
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
  if (binaryAgain.Bytes() != binary.Bytes()) std::abort();
  return 0;
}
