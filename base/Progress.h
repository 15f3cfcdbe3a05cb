// Long work on the one thread (decoding a large picture) says now and then
// that it is still going, so that the shell can show the busy pointer once
// it has taken a while. Nothing here knows about pointers or time.
#pragma once

namespace mivrel {

// Called from inside decoders: it must be cheap, and it must not throw.
using ProgressHook = void (*)() noexcept;

// Installs the hook (nullptr for none); returns the one it replaces.
ProgressHook SetProgressHook(ProgressHook hook);

// Calls the hook, if there is one.
void ReportProgress() noexcept;

}  // namespace mivrel
