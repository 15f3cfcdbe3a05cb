// How freed memory goes back to the system. A decode's buffers (a file's
// bytes, libjpeg's pools, a progressive file's coefficients, the fitted
// picture) are large and short-lived, and they are freed on whichever worker
// made them; glibc's default keeps such blocks in the arenas of those
// threads, so the floor of a long show rises with every large slide.
#pragma once

namespace mivrel {

// At program start, before any thread: every block from 128 KiB up gets
// pages of its own, unmapped when freed (the threshold is fixed, where
// glibc would raise it after each large free), and the heap's top is
// trimmed from 1 MiB of free space on.
void BoundAllocatorAtStart();

}  // namespace mivrel
