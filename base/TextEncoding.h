// The program holds text as UTF-8; files made on Japanese Windows systems hold
// 8-bit text in code page 932 (Shift-JIS with Microsoft's extensions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivrel {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// Conversions through iconv's "CP932"; nothing when some character has no
// counterpart (or the input is not well-formed in its own encoding).
std::optional<std::string> Utf8ToCp932(std::string_view utf8);
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);

// The 8-bit bytes of a text used as a key: its CP932 bytes, or its UTF-8
// bytes unchanged when CP932 cannot represent it (ASCII is the same in both).
std::string KeyBytes(std::string_view utf8);

// A line of an 8-bit text file as the program's text: a line that is valid
// UTF-8 is taken as it is, any other is converted from CP932. Bytes that are
// neither are kept as they are (they may still name a file on this system).
std::string LineToUtf8(std::string_view bytes);

// Bytes as text to show (a file name, a path, a message that holds one). Text
// that is valid UTF-8 is shown as it is. Otherwise it is read in pieces cut
// at the ASCII bytes below "@", which are never part of a UTF-8 sequence nor
// the second byte of a CP932 character: a piece that is valid UTF-8 stays, a
// piece that converts from CP932 is converted, and in any other piece each
// byte that is not part of a valid UTF-8 sequence is shown as "\x82". Only
// for showing: a file is opened by its own bytes.
std::string DisplayText(std::string_view bytes);

}  // namespace mivrel
