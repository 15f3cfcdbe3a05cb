/* What both halves of mivrel-tool do first: the front, which answers
   --version alone, and the commands library it loads for everything else.
   C, so that the front needs no C++ runtime. */
#ifndef MIVREL_TOOLS_STARTUP_H
#define MIVREL_TOOLS_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The language as GNU programs choose it (LANGUAGE, LC_ALL, LC_MESSAGES,
   LANG), for messages and the character set only, and the catalogue
   "mivrel-tool" found beside the program: <bin>/../share/locale, the
   installed tree's and the build tree's alike. */
void mivrel_tool_init_messages(void);

/* The --version text, in the user's language: name and version, copyright,
   licence, warranty. */
const char* mivrel_tool_version_text(void);

#ifdef __cplusplus
}
#endif

#endif
