// The tool's private work folder in the temporary folder, and the sweep of
// the ones a killed run left behind (a deciphered picture may be in them).
#pragma once

#include <string>

#include "io/Descriptors.h"

namespace mivrel::tool {

// "mivrel-tool-PID-XXXXXX", owner-only, locked (flock) for as long as it
// lives, so a later run can tell a folder whose run is gone from one in use.
// Removed with what is left in it.
class PrivateWorkDir {
 public:
  PrivateWorkDir();
  ~PrivateWorkDir();
  PrivateWorkDir(const PrivateWorkDir&) = delete;
  PrivateWorkDir& operator=(const PrivateWorkDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  UniqueFd lock_;
};

// Removes, from $TMPDIR and /tmp, the work folders of runs that are gone:
// only a folder of this user's, named as above, whose process is no longer
// there and whose lock nobody holds, and only from a folder where nobody
// else may rename (else another user could give a folder of ours that
// name). Anything else is left as it is.
void SweepAbandonedWorkDirs();

}  // namespace mivrel::tool
