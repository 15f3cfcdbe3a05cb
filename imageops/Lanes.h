// A kernel the compiler vectorises well by itself (negative) built twice,
// for AVX2 and for the baseline x86-64, the form chosen once when the
// program loads by what the machine has. Both forms are the same source and
// integer arithmetic, so they give the same bytes. Sepia, emboss and the
// turn have a hand-written AVX2 form instead (KernelForms.h).
#pragma once

// ThreadSanitizer instruments the resolver that picks the form, and the
// loader runs it before the sanitizer's runtime is ready: one form there.
#if defined(__SANITIZE_THREAD__)
#define MIVREL_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIVREL_NO_CLONES 1
#endif
#endif

#if defined(MIVREL_NO_CLONES)
#define MIVREL_LANES
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MIVREL_LANES __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__clang__) && __clang_major__ >= 14
#define MIVREL_LANES __attribute__((target_clones("avx2", "default")))
#else
#define MIVREL_LANES
#endif
