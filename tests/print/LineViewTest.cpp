// The line view against a plain reference on random texts and hits: which
// lines hold hits (joined where a hit spans lines), which surround them,
// where groups break, and what -m leaves.
#include "print/LineView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vyn {
namespace {

using print::LineBlock;

// What a sink is handed, one entry per call: "M3-4" for matched lines 3 to
// 4, "C5" for a context line, "--" for a break.
class Recorder : public print::LineSink {
 public:
  explicit Recorder(std::string_view subject) : subject_(subject) {}
  void Matched(const LineBlock& block) override {
    const uint64_t last = block.lineNumber + Feeds(block.text) - (EndsWithFeed(block.text) ? 1 : 0);
    calls.push_back("M" + std::to_string(block.lineNumber) + "-" + std::to_string(last));
    for (const scan::HitSpan& span : block.spans) {
      spans.push_back({block.offset + span.start, block.offset + span.end});
    }
    Checked(block);
  }
  void Context(const LineBlock& line) override {
    calls.push_back("C" + std::to_string(line.lineNumber));
    EXPECT_EQ(Feeds(line.text) - (EndsWithFeed(line.text) ? 1 : 0), 0u);
    Checked(line);
  }
  void Break() override { calls.push_back("--"); }

  std::vector<std::string> calls;
  std::vector<scan::HitSpan> spans;

 private:
  static uint64_t Feeds(std::string_view text) {
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }
  static bool EndsWithFeed(std::string_view text) { return !text.empty() && text.back() == '\n'; }
  // Every block is whole lines of the subject at its offset, numbered right.
  void Checked(const LineBlock& block) {
    const auto offset = static_cast<size_t>(block.offset);
    EXPECT_EQ(subject_.substr(offset, block.text.size()), block.text);
    EXPECT_TRUE(offset == 0 || subject_[offset - 1] == '\n');
    EXPECT_TRUE(EndsWithFeed(block.text) || offset + block.text.size() == subject_.size());
    EXPECT_EQ(block.lineNumber, std::count(subject_.begin(), subject_.begin() + block.offset, '\n') + 1u);
  }
  std::string_view subject_;
};

// The reference: lines numbered from 1, each hit's first and last line,
// blocks of lines that share a hit's line, then -m and the context.
struct Reference {
  std::vector<std::string> calls;
  std::vector<scan::HitSpan> spans;
  uint64_t matchedLines = 0;
};

Reference Expected(const std::string& text, std::vector<scan::HitSpan> hits, const print::LineSettings& settings) {
  std::vector<int64_t> lineOf(text.size() + 1);
  int64_t lines = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    lineOf[i] = lines + 1;
    if (i < text.size() && text[i] == '\n') ++lines;
  }
  if (!text.empty() && text.back() != '\n') ++lines;
  struct Block {
    int64_t first, last;
    std::vector<scan::HitSpan> hits;
  };
  std::vector<Block> blocks;
  for (const scan::HitSpan& hit : hits) {
    if (lineOf[static_cast<size_t>(hit.start)] > lines) continue;  // after the last line feed
    const int64_t first = lineOf[static_cast<size_t>(hit.start)];
    const int64_t last = lineOf[static_cast<size_t>(std::max(hit.start, hit.end - 1))];
    if (!blocks.empty() && first <= blocks.back().last) {
      blocks.back().last = std::max(blocks.back().last, last);
      blocks.back().hits.push_back(hit);
    } else {
      blocks.push_back({first, last, {hit}});
    }
  }
  if (settings.invert) {
    // The lines no hit touches, each alone, with no spans.
    std::set<int64_t> covered;
    for (const Block& block : blocks) {
      for (int64_t line = block.first; line <= block.last; ++line) covered.insert(line);
    }
    blocks.clear();
    for (int64_t line = 1; line <= lines; ++line) {
      if (covered.count(line) == 0) blocks.push_back({line, line, {}});
    }
  }
  Reference reference;
  std::set<int64_t> matched;
  std::vector<Block> taken;
  for (const Block& block : blocks) {
    if (reference.matchedLines >= settings.maxLines) break;
    reference.matchedLines += static_cast<uint64_t>(block.last - block.first + 1);
    for (int64_t line = block.first; line <= block.last; ++line) matched.insert(line);
    taken.push_back(block);
  }
  std::set<int64_t> context;
  for (const Block& block : taken) {
    for (int64_t line = block.first - settings.before; line <= block.last + settings.after; ++line) {
      if (line >= 1 && line <= lines && matched.count(line) == 0) context.insert(line);
    }
  }
  int64_t previous = 0;
  size_t next = 0;
  const bool breaks = settings.before > 0 || settings.after > 0;
  for (int64_t line = 1; line <= lines; ++line) {
    const bool starts = next < taken.size() && taken[next].first == line;
    if (!starts && context.count(line) == 0) continue;
    if (breaks && previous > 0 && line > previous + 1) reference.calls.push_back("--");
    if (starts) {
      const Block& block = taken[next++];
      reference.calls.push_back("M" + std::to_string(block.first) + "-" + std::to_string(block.last));
      // Hits join where they overlap, within a block.
      const size_t first = reference.spans.size();
      for (const scan::HitSpan& hit : block.hits) {
        if (reference.spans.size() > first && hit.start < reference.spans.back().end) {
          reference.spans.back().end = std::max(reference.spans.back().end, hit.end);
        } else {
          reference.spans.push_back(hit);
        }
      }
      previous = line = block.last;
    } else {
      reference.calls.push_back("C" + std::to_string(line));
      previous = line;
    }
  }
  return reference;
}

struct RandomCase {
  std::string text;
  std::vector<scan::HitSpan> hits;
  print::LineSettings settings;
};

RandomCase MakeCase(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 3);
  std::uniform_int_distribution<int> small(0, 3);
  RandomCase c;
  c.text.assign(static_cast<size_t>(std::uniform_int_distribution<int>(0, 40)(random)), 'a');
  for (char& ch : c.text) ch = byte(random) == 0 ? '\n' : 'a';
  const int count = std::uniform_int_distribution<int>(0, 6)(random);
  for (int i = 0; i < count && !c.text.empty(); ++i) {
    const auto size = static_cast<int64_t>(c.text.size());
    const int64_t start = std::uniform_int_distribution<int64_t>(0, size)(random);
    const int64_t end = std::min(size, start + std::uniform_int_distribution<int64_t>(0, 6)(random));
    c.hits.push_back({start, end});
  }
  std::stable_sort(c.hits.begin(), c.hits.end(),
                   [](const scan::HitSpan& a, const scan::HitSpan& b) { return a.start < b.start; });
  c.settings.before = small(random);
  c.settings.after = small(random);
  if (small(random) == 0) c.settings.maxLines = static_cast<uint64_t>(small(random) + 1);
  c.settings.lineNumbers = true;
  c.settings.invert = small(random) == 0;
  return c;
}

std::string Shown(const std::string& text) {
  std::string shown = "\"";
  for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return shown + "\"";
}

// Fed in pieces, as a pipe gives them, each hit once the bytes it covers
// are there and some lag after: the same calls as the whole subject's
// view, and the same counts without a sink. The bytes below what the view
// released are gone (garbage stands in their place).
TEST(LineViewTest, PiecesGiveWhatTheWholeGives) {
  std::mt19937 random(977);
  for (int round = 0; round < 20000; ++round) {
    const RandomCase c = MakeCase(random);
    Recorder whole(c.text);
    size_t given = 0;
    const print::HitSource all = [&](scan::HitSpan& hit) {
      if (given == c.hits.size()) return false;
      hit = c.hits[given++];
      return true;
    };
    const print::LineCounts counts = print::ViewLines(c.text, all, c.settings, &whole);

    for (bool counting : {false, true}) {
    Recorder pieces(c.text);
    print::LineViewer viewer(c.settings, counting ? nullptr : &pieces);
    std::string window;
    int64_t released = 0;
    given = 0;
    const auto size = static_cast<int64_t>(c.text.size());
    for (int64_t held = 0;;) {
      held = std::min(size, held + std::uniform_int_distribution<int64_t>(1, 5)(random));
      const bool final = held == size;
      window = std::string(8, '\n') + c.text.substr(static_cast<size_t>(released), static_cast<size_t>(held - released));
      viewer.Bytes(window.data() + 8, released, held, final);
      // Hits settle a little behind the bytes, never past one not given.
      int64_t settled = final ? INT64_MAX : held - std::uniform_int_distribution<int64_t>(0, 3)(random);
      const print::HitSource some = [&](scan::HitSpan& hit) {
        if (given == c.hits.size() || c.hits[given].start >= settled || c.hits[given].end > held) return false;
        hit = c.hits[given++];
        return true;
      };
      for (size_t h = given; h < c.hits.size(); ++h) {
        if (c.hits[h].end > held) settled = std::min(settled, c.hits[h].start);
      }
      viewer.TakeHits(some, [settled] { return settled; });
      if (final) break;
      released = std::max(released, viewer.Release());
    }
    ASSERT_EQ(viewer.Counts().matchedLines, counts.matchedLines) << "round " << round << " counting " << counting;
    if (counting) continue;
    ASSERT_EQ(pieces.calls, whole.calls) << "round " << round << " text " << Shown(c.text);
    ASSERT_EQ(pieces.spans.size(), whole.spans.size()) << "round " << round;
    }
  }
}

TEST(LineViewTest, AgreesWithTheReference) {
  std::mt19937 random(4242);
  for (int round = 0; round < 20000; ++round) {
    const RandomCase c = MakeCase(random);
    const std::string& text = c.text;
    const std::vector<scan::HitSpan>& hits = c.hits;
    const print::LineSettings& settings = c.settings;
    size_t given = 0;
    const print::HitSource source = [&](scan::HitSpan& hit) {
      if (given == hits.size()) return false;
      hit = hits[given++];
      return true;
    };
    Recorder recorder(text);
    const print::LineCounts counts = print::ViewLines(text, source, settings, &recorder);
    const Reference expected = Expected(text, hits, settings);
    ASSERT_EQ(recorder.calls, expected.calls) << "round " << round << " text " << Shown(text);
    ASSERT_EQ(counts.matchedLines, expected.matchedLines) << "round " << round;
    ASSERT_EQ(recorder.spans.size(), expected.spans.size()) << "round " << round;
    for (size_t i = 0; i < expected.spans.size(); ++i) {
      ASSERT_EQ(recorder.spans[i].start, expected.spans[i].start) << "round " << round << " span " << i;
      ASSERT_EQ(recorder.spans[i].end, expected.spans[i].end) << "round " << round << " span " << i;
    }
    // Counting alone gives the same figures.
    given = 0;
    const print::LineCounts alone = print::ViewLines(text, source, settings, nullptr);
    ASSERT_EQ(alone.matchedLines, counts.matchedLines) << "round " << round;
    ASSERT_EQ(alone.spans, counts.spans) << "round " << round;
  }
}

}  // namespace
}  // namespace vyn
