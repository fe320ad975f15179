// The matching engine's stack machine: the template code instruction set,
// the executer that runs code against a byte stream, the per-term detail
// records, and the parser base that receives compiled code.
#pragma once

#include "compiler/VYNYParser.h"

namespace vyn {

// ---------------------------------------------------------------- template code and executer

// ---------------------------------------------------------------- parser base

}  // namespace vyn
