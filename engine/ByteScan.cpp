// Span scanning: byte source windows, the pump, the vector text finder.
#include "engine/ByteScan.h"

#include <new>
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/ScanKernel.h"
#include "platform/Application.h"

namespace vyn::scan {
namespace {

// ORDER SEPARATORS
constexpr std::array<bool, 256> MakeSeparators() {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 47; ++c) table[c] = true;  // controls, blank, !"#$%&'()*+,-./
  for (int c = 58; c <= 64; ++c) table[c] = true;  // :;<=>?@
  for (int c = 91; c <= 94; ++c) table[c] = true;  // [\]^
  table[96] = true;                                // `
  for (int c = 123; c <= 125; ++c) table[c] = true;  // {|}
  table[166] = true;                                 // broken bar
  return table;
}

// A window of a buffered source holds at least this much beyond what a
// fetch asks for, so that scans read the stream in large blocks.
constexpr int64_t kWindowBytes = kPumpInterval + 4096;
// What a window holds before (or, after a step back, behind) the byte it
// was filled for.
constexpr int64_t kWindowMargin = 1024;
// Windows start at a multiple of this and their buffer is aligned to it.
constexpr int64_t kWindowAlignment = 4096;

// Separators are classified 32 bytes at a time by nibble tables: for a
// byte below 0x80 with high nibble h and low nibble l, bit h of
// kLowNibbleClasses[l] says whether it separates; 166 is the one separator
// above 0x7F. ORDER SEPARATORS
constexpr std::array<uint8_t, 16> MakeLowNibbleClasses() {
  std::array<uint8_t, 16> classes{};
  for (int c = 0; c < 0x80; ++c) {
    if (MakeSeparators()[static_cast<size_t>(c)]) classes[c & 15] |= static_cast<uint8_t>(1 << (c >> 4));
  }
  return classes;
}
constexpr std::array<uint8_t, 16> kLowNibbleClasses = MakeLowNibbleClasses();

#ifdef VYN_SCAN_X86
// Returns the offset of the first separator among the 32 bytes at data, or
// 32. With high, every byte above 0x7F counts too (the UTF-8 scans decide
// those themselves); without it, 166 is the one such separator.
template <bool high>
__attribute__((target("avx2"))) int FirstSeparatorAvx2(const uint8_t* data) {
  const __m256i lowTable = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleClasses.data())));
  const __m256i highBits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,
                                            1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  __m256i low = _mm256_shuffle_epi8(lowTable, _mm256_and_si256(bytes, nibble));
  __m256i highNibble =
      _mm256_shuffle_epi8(highBits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  __m256i word = _mm256_cmpeq_epi8(_mm256_and_si256(low, highNibble), _mm256_setzero_si256());
  auto words = static_cast<uint32_t>(_mm256_movemask_epi8(word));
  uint32_t extra = 0;
  if constexpr (high) {
    extra = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
  } else {
    extra = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(166)))));
  }
  auto separators = ~words | extra;
  return separators == 0 ? 32 : __builtin_ctz(separators);
}
#endif

// The first byte below n that is a separator (with high: or above 0x7F),
// or n.
template <bool high>
int64_t FirstSeparatorIn(const uint8_t* data, int64_t n) {
  int64_t i = 0;
#ifdef VYN_SCAN_X86
  if (kernel::kHaveAvx2) {
    for (; i + 32 <= n; i += 32) {
      int at = FirstSeparatorAvx2<high>(data + i);
      if (at < 32) return i + at;
    }
  }
#endif
  for (; i < n; ++i) {
    if (kSeparators[data[i]] || (high && data[i] >= 0x80)) return i;
  }
  return n;
}

}  // namespace

const std::array<bool, 256> kSeparators = MakeSeparators();

namespace kernel {
#ifdef VYN_SCAN_X86
// Initialised before main, so the CPU model is set up explicitly first.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool kHaveAvx2 = false;
#endif
}  // namespace kernel

int64_t FirstSeparatorOrHigh(const uint8_t* data, int64_t n) { return FirstSeparatorIn<true>(data, n); }

// ---------------------------------------------------------------- Pump

Pump::Pump() { Run(); }

Pump::Pump(std::function<void()> tick) : tick_(std::move(tick)) { Run(); }

void Pump::Run() {
  budget_ = kPumpInterval;
  if (tick_) {
    tick_();
  } else {
    Application().ProcessMessages();
  }
}

// ---------------------------------------------------------------- ByteSource

ByteSource::ByteSource(const uint8_t* data, int64_t base, int64_t size)
    : view_(size > base ? data : nullptr), base_(base), size_(size) {}

ByteSource::ByteSource(TStream& stream, int64_t limit) : stream_(&stream) {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  if (stream.View(data, size)) {
    view_ = size > 0 ? data : nullptr;
  } else {
    size = stream.Size();
  }
  size_ = std::clamp<int64_t>(size, 0, limit);
  // An empty view needs no window: nothing is ever fetched.
  if (size_ == 0) view_ = nullptr;
}

const uint8_t* ByteSource::Fetch(int64_t pos, int64_t want, int64_t& available) {
  assert(pos >= base_);
  if (view_ != nullptr) {
    available = size_ - pos;
    return view_ + (pos - base_);
  }
  int64_t need = std::max<int64_t>(1, std::min(want, size_ - pos));
  if (pos < windowStart_ || pos + need > windowStart_ + windowLength_) Refill(pos, need);
  available = windowStart_ + windowLength_ - pos;
  return window_.get() + (pos - windowStart_);
}

void ByteSource::FreeAligned::operator()(uint8_t* window) const {
  ::operator delete[](window, std::align_val_t(kWindowAlignment));
}

void ByteSource::Refill(int64_t pos, int64_t need) {
  int64_t capacity = need + kWindowBytes;
  // Moving backwards (a matcher stepping back inside a word) keeps pos near
  // the end of the new window, so that stepping on forwards stays inside it;
  // either way the window keeps a margin on the other side, for the bytes
  // just before and after a hit that whole-word tests read.
  int64_t start = std::max<int64_t>(0, pos - kWindowMargin);
  if (windowLength_ > 0 && pos < windowStart_) {
    start = std::max<int64_t>(0, pos + need + kWindowMargin - capacity);
  }
  // Whole pages of the stream, so that a file is read at page offsets.
  capacity += start % kWindowAlignment;
  start -= start % kWindowAlignment;
  capacity += kWindowAlignment - 1 - (capacity - 1) % kWindowAlignment;
  int64_t length = std::min(capacity, size_ - start);
  if (windowCapacity_ < capacity) {
    window_.reset(static_cast<uint8_t*>(
        ::operator new[](static_cast<size_t>(capacity), std::align_val_t(kWindowAlignment))));
    windowCapacity_ = capacity;
  }
  windowLength_ = 0;
  stream_->Seek(start, TSeekOrigin::soBeginning);
  stream_->ReadBuffer(window_.get(), length);
  windowStart_ = start;
  windowLength_ = length;
}

std::string ByteSource::Bytes(int64_t pos, int64_t count) {
  std::string bytes;
  count = std::min(count, size_ - pos);
  while (count > 0) {
    int64_t available = 0;
    // Asked in steps, so that a buffered source's window stays its size.
    const uint8_t* data = Fetch(pos, std::min(count, kWindowBytes), available);
    int64_t step = std::min(available, count);
    bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(step));
    pos += step;
    count -= step;
  }
  return bytes;
}

// ---------------------------------------------------------------- TextFinder

TextFinder::TextFinder(std::string_view text, bool foldStream) : text_(text), fold_(foldStream) {
  for (char c : text_) {
    auto b = static_cast<uint8_t>(c);
    if (fold_ && b >= 'a' && b <= 'z') impossible_ = true;
    if (IsSeparator(b)) holdsSeparator_ = true;
  }
  if (text_.empty()) return;
  auto maskOf = [this](uint8_t b) -> uint8_t {
    return fold_ && b >= 'A' && b <= 'Z' ? 0x20 : 0;
  };
  firstByte_ = static_cast<uint8_t>(text_.front());
  lastByte_ = static_cast<uint8_t>(text_.back());
  firstMask_ = maskOf(firstByte_);
  lastMask_ = maskOf(lastByte_);
}

bool TextFinder::Matches(uint8_t scanned, uint8_t textByte) const {
  return (fold_ ? UpperAscii(scanned) : scanned) == textByte;
}

bool TextFinder::MatchesAt(const uint8_t* data) const {
  const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
  if (!fold_) return std::memcmp(data, text, text_.size()) == 0;
  for (size_t k = 0; k < text_.size(); ++k) {
    if (UpperAscii(data[k]) != text[k]) return false;
  }
  return true;
}

int64_t TextFinder::FindIn(const uint8_t* data, int64_t n) const {
  const int64_t length = Length();
  if (length == 0 || impossible_ || n < length) return -1;
  if (!fold_ && length == 1) {
    const void* hit = std::memchr(data, firstByte_, static_cast<size_t>(n));
    return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - data;
  }
  const ByteFilter filter{static_cast<uint8_t>(firstByte_ | firstMask_), firstMask_,
                                  static_cast<uint8_t>(lastByte_ | lastMask_), lastMask_, length - 1};
  return kernel::Scan(data, n - length + 1, filter, [&](int64_t i) { return MatchesAt(data + i); });
}

int64_t TextFinder::Find(ByteSource& source, int64_t from, int64_t limit, Pump& pump) const {
  const int64_t length = Length();
  if (length == 0 || impossible_) return -1;
  limit = std::min(limit, source.Size());
  int64_t pos = from;
  while (limit - pos >= length) {
    // What the block holds is scanned, so that a buffered source's window
    // is not read again for each search that starts inside it.
    int64_t available = 0;
    const uint8_t* data = source.Fetch(pos, length, available);
    int64_t starts = std::min({limit - pos - length + 1, available - length + 1, kPumpInterval});
    int64_t hit = FindIn(data, starts + length - 1);
    // What was scanned: a search that stops early counts only that far.
    pump.Account(hit >= 0 ? hit + 1 : starts);
    if (hit >= 0) return pos + hit;
    pos += starts;
  }
  return -1;
}

// ---------------------------------------------------------------- searches

int64_t FindSeparator(ByteSource& source, int64_t from, int64_t limit, Pump& pump) {
  limit = std::min(limit, source.Size());
  int64_t pos = from;
  while (pos < limit) {
    int64_t available = 0;
    const uint8_t* data = source.Fetch(pos, 1, available);
    int64_t span = std::min({available, limit - pos, kPumpInterval});
    int64_t at = FirstSeparatorIn<false>(data, span);
    if (at < span) {
      pump.Account(at + 1);
      return pos + at;
    }
    pump.Account(span);
    pos += span;
  }
  return -1;
}

TextSearch SearchText(ByteSource& source, int64_t from, const TextFinder& finder, bool boundary,
                      bool crossSeparators, Pump& pump) {
  const int64_t size = source.Size();
  if (from >= size || (!boundary && finder.Length() == 0)) return {-1, from};
  if (boundary) {
    int64_t separator = FindSeparator(source, from, size, pump);
    return separator >= 0 ? TextSearch{separator, separator} : TextSearch{-1, size};
  }
  if (crossSeparators) {
    int64_t hit = finder.Find(source, from, size, pump);
    return hit >= 0 ? TextSearch{hit, hit} : TextSearch{-1, size};
  }
  // The byte-wise search stops on reading the first separator, matched or
  // not: only an occurrence wholly before it can be found (a later start
  // that fits before it cannot lose to an earlier partial match reaching
  // it, since that earlier one would extend further).
  int64_t separator = FindSeparator(source, from, size, pump);
  if (separator < 0) {
    int64_t hit = finder.Find(source, from, size, pump);
    return hit >= 0 ? TextSearch{hit, hit} : TextSearch{-1, size};
  }
  int64_t hit = finder.HoldsSeparator() ? -1 : finder.Find(source, from, separator, pump);
  if (hit >= 0) return {hit, hit};
  return {-1, StopAfterSeparator(source, from, separator, finder)};
}

int64_t StopAfterSeparator(ByteSource& source, int64_t from, int64_t separator,
                           const TextFinder& finder) {
  // The candidate being compared when the separator is read is the first
  // whose bytes up to it are a prefix of the text. A mismatch there sends
  // the stream back to just after that candidate; an empty prefix, or the
  // text's own separator matching, leaves it just after the separator.
  const int64_t length = finder.Length();
  const auto* text = reinterpret_cast<const uint8_t*>(finder.Text().data());
  for (int64_t candidate = std::max(from, separator - length + 1); candidate < separator;
       ++candidate) {
    int64_t matched = separator - candidate;
    int64_t available = 0;
    const uint8_t* bytes = source.Fetch(candidate, matched + 1, available);
    int64_t k = 0;
    while (k < matched && finder.Matches(bytes[k], text[k])) ++k;
    if (k < matched) continue;
    return finder.Matches(bytes[matched], text[matched]) ? separator + 1 : candidate + 1;
  }
  return separator + 1;
}

}  // namespace vyn::scan
