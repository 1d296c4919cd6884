#pragma once

#include <string>
#include <string_view>

namespace portal {

// A second opinion on whether bytes are one valid JSON text, from
// Boost.JSON's parser, for checking checkJsonSyntax against.
//
// The two agree by design except where config.json's rules knowingly accept
// more than Boost.JSON does. Those places are evened out before Boost.JSON
// sees the input, in ways that change no verdict of checkJsonSyntax:
// - bytes inside strings that are not UTF-8: config.json's decoder turns
//   them into U+FFFD, so they are accepted (Boost.JSON's allow_invalid_utf8);
// - \u escapes of surrogates without their partner: likewise U+FFFD, where
//   Boost.JSON rejects them, so every surrogate escape is rewritten as \u0041;
// - exponents above about 2^31: valid JSON numbers, where Boost.JSON gives
//   up with "exponent overflow", so runs of more than nine digits are cut to
//   nine.
// Duplicate keys (the last one wins) and numbers out of a double's range
// need no evening out: both accept them. Comments and trailing commas stay
// errors on both sides. Nesting is limited to kMaxJsonNesting on both.
// Any thread.

// The input as handed to Boost.JSON.
std::string evenedOutForReference(std::string_view bytes);

// Boost.JSON's message for the evened-out input, or "" when it accepts it.
std::string referenceSyntaxError(std::string_view bytes);

// "" when checkJsonSyntax and Boost.JSON agree on `bytes`, and when the
// evening out left checkJsonSyntax's verdict alone; else what disagreed.
std::string syntaxVerdictDisagreement(std::string_view bytes);

}  // namespace portal
