// What one answer of a template covers, shared by the matching engine and
// the components that set it.
#pragma once

#include <cstdint>

namespace vyn {

// The whole subject (a file, a text, a stream: the default), each of its
// lines (without the line feed) or each paragraph (its lines between blank
// ones, without the last line feed). A subject matches in the line and
// paragraph scopes when one of its lines or paragraphs does; NEAR and
// phrases never reach across one's end.
// ORDER TVYNQSubjectScope
enum TVYNQSubjectScope : uint8_t { ssFile, ssLine, ssParagraph };

}  // namespace vyn
