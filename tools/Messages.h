// The tool's own texts in the user's language: English in the code, other
// languages from the message catalogue "mivrel-tool" (po/). The viewer's
// exception texts are its own Japanese sentences and pass through as they are.
#pragma once

#include <initializer_list>
#include <string>

namespace mivrel::tool {

// Chooses the language and finds the catalogue (mivrel_tool_init_messages).
void InitMessages();

// `text` in the user's language (the English text itself when there is no
// translation).
const char* Tr(const char* text);
// Marks a text for the catalogue where it is looked up later through Tr.
constexpr const char* NoTr(const char* text) { return text; }

// `format` with each "%s" replaced by the next of `args`, or "%N$s" by the
// N-th, so that a translation may put them in its own order.
std::string Fill(const char* format, std::initializer_list<std::string> args);

}  // namespace mivrel::tool
