// Bytes in JSON without loss: the value that carries them in either text
// encoding, its reading back, and the standard base64 (RFC 4648, with its
// padding) that carries what UTF-8 text cannot. Every JSON string of bytes
// that the command or the window writes comes from here.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/VYNStrSupp.h"

namespace vyn::print {

// The JSON value of bytes. In the 8-bit mode a string whose characters are
// the bytes of the same codes (0x80 to 0xFF as \u0080 to \u00ff). In UTF-8
// mode the text itself when it is well-formed, else an object
// {"bytes":"BASE64"} holding the bytes in standard base64.
nlohmann::ordered_json JsonBytes(std::string_view bytes, TVYNQTextEncoding encoding);
// Reads a value JsonBytes wrote (in UTF-8 mode also a {"text":...} object)
// back into bytes; false with a reason when it cannot stand for bytes in
// encoding (in the 8-bit mode, a character above \u00ff).
bool BytesFromJson(const nlohmann::json& value, TVYNQTextEncoding encoding, std::string& bytes,
                   std::string& reason);

// Standard base64 of bytes, padded with '='.
std::string Base64(std::string_view bytes);
// Decodes standard padded base64 into bytes; false for anything else.
bool FromBase64(std::string_view text, std::string& bytes);

}  // namespace vyn::print
