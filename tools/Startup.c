/* SPDX-License-Identifier: MIT */
#include "tools/Startup.h"

#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef MIVREL_VERSION
#define MIVREL_VERSION "unknown"
#endif
#ifndef MIVREL_LOCALEDIR
#define MIVREL_LOCALEDIR "/usr/share/locale"
#endif

static const char kDomain[] = "mivrel-tool";

void mivrel_tool_init_messages(void) {
  /* Numbers, collation and the rest of the program's rules stay as they are
     in every locale. */
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  char dir[PATH_MAX + 32];
  const ssize_t n = readlink("/proc/self/exe", dir, PATH_MAX);
  if (n > 0) {
    dir[n] = '\0';
    char* slash = strrchr(dir, '/');
    if (slash) {
      strcpy(slash, "/../share/locale");
      if (access(dir, X_OK) == 0) {
        bindtextdomain(kDomain, dir);
        return;
      }
    }
  }
  bindtextdomain(kDomain, MIVREL_LOCALEDIR);
}

const char* mivrel_tool_version_text(void) {
  static char text[1024];
  snprintf(text, sizeof text, "%s%s%s",
           "mivrel-tool (Mivrel ZededUzuv) " MIVREL_VERSION "\n",
           "Copyright (C) 2026 the Mivrel ZededUzuv authors\n",
           dgettext(kDomain,
                    "License MIT: <https://opensource.org/licenses/MIT>.\n"
                    "This is free software: you are free to change and redistribute it.\n"
                    "There is NO WARRANTY, to the extent permitted by law.\n"));
  return text;
}
