// Locale upper-casing of 8-bit strings through one 256-entry table. The
// default table is the Windows-1252 code page's; a host may install another.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vyn {

using AnsiCaseTable = std::array<uint8_t, 256>;

// The Windows-1252 upper-case table: a to z, the accented letters 224 to 254
// (except 247), and the pairs 154/138, 156/140, 158/142, 255/159.
const AnsiCaseTable& Windows1252UpperTable();
// The table in use.
const AnsiCaseTable& AnsiUpperTable();
// Installs a replacement table (for another code page).
void SetAnsiUpperTable(const AnsiCaseTable& table);

// Upper-cases every byte of text in place with the table in use.
void AnsiUpperInPlace(std::string& text);

}  // namespace vyn
