// What every use of libjpeg here shares: the limits put on one picture, the
// error manager that leaves the library by longjmp (never by a C++
// exception through its C frames), the decompressor that owns the library's
// state, and the steps that set a decode up.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace mivrel::jpeg {

// ------------------------------------------------------------------- limits

// Whatever the library may allocate for one picture; past it the library
// fails with "backing store not supported" instead of the process running
// out. The big allocation is the coefficient buffer of a progressive (or
// multi-scan) file: 64 coefficients of 2 bytes per 8x8 block of every
// component, so 2 bytes a pixel per full-size component. A 12000 x 8000
// colour photo holds 96 M luma samples: 4:2:0 adds half as many chroma
// samples (1.5 blocks per luma block) = 288 MB; 4:2:2, as many cameras
// write, 2 blocks per luma block = 384 MB (366 MiB). The row buffers beside
// it are a few MB. 384 MiB takes both with room to spare, while a decode
// stays well inside 512 MB with the file's bytes and the fitted bitmap
// beside it. 4:4:4 progressive pictures are taken up to about 67 MP.
constexpr long kMaxLibraryMemory = 384L << 20;

// Scans one file may have. Encoders write 1 to 4 scans for sequential files
// and about 10 for progressive ones (libjpeg's standard script has 10 for
// colour, 6 for grey; Photoshop offers 3 to 5; optimising encoders stay
// within a few dozen). Every scan walks the whole coefficient buffer, so a
// file of thousands of empty scans takes seconds to minutes; 500 is 50 times
// what a real file has.
constexpr int kMaxScans = 500;

// Pixels one picture may have. A file's header may claim 65500 x 65500
// with no data behind it, and the library then "decodes" 4.3 G filled pixels
// (24 s and more). 2^28 (268 M, e.g. 16384 x 16384) is above every camera
// sensor (the largest medium-format backs give 151 M) and 2.8 times a
// 12000 x 8000 photo, and bounds a file that passes to about 1.2 s of
// decoding in colour (4.5 ns a pixel) and 2.6 s in grey (the 236-level
// dither costs 10 ns a pixel) on one core of a current desktop, during which
// the decode can be cancelled. Larger files are refused before any pixel is
// decoded.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Greyscale pictures are held as 8-bit palette pictures of this many levels.
constexpr int kGreyLevels = 236;

// ----------------------------------------------------------- error handling

// The library reports a fatal error by calling error_exit, which must not
// return. It jumps back to the setjmp in Guarded; no C++ exception ever
// passes through the library's C frames. The progress monitor leaves the
// same way when the decode is to stop.
struct ErrorManager {
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  const std::atomic<bool>* cancel;  // the caller's flag
  const std::atomic<bool>* halt;    // raised when a sibling stripe failed
  bool cancelled;                   // the jump was a stop, not an error
};

bool StopRequested(const ErrorManager& err);
// Leaves the library's frames for the setjmp in Guarded, as a stop.
[[noreturn]] void Stop(ErrorManager& err);
void InstallErrorManager(ErrorManager& err);

// Runs `step` with the library's fatal errors caught. Returns false when one
// stopped it. Neither this frame nor any step holds an object with a
// destructor, so the longjmp skips nothing that needs cleaning up.
bool Guarded(ErrorManager& err, void (*step)(void*), void* arg);

// ------------------------------------------------------------- decompressor

// Owns the library's decompressor; destroyed however the load ends.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};

  Decompressor(const std::atomic<bool>* cancel, const std::atomic<bool>* halt);
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Runs a step under Guarded: EDecodeCancelled for a stop, EJPEG with the
  // library's number for a fatal error.
  void Run(void (*step)(void*), void* arg);
};

// Steps on a j_decompress_ptr, for Decompressor::Run.
// The library's state, with its memory capped and the progress monitor in place.
void CreateStep(void* cinfo);
void ReadHeaderStep(void* cinfo);
// Full size, float IDCT, block smoothing, grey quantised with dither.
void StartStep(void* cinfo);
void FinishStep(void* cinfo);

}  // namespace mivrel::jpeg
