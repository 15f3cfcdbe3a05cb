#include "image/jpeg/JpegSetup.h"

#include <jerror.h>

#include "base/Progress.h"
#include "image/ImageErrors.h"

namespace mivrel::jpeg {

namespace {

void FatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Called by the library per call of jpeg_read_scanlines and, while it takes
// in the scans of a multi-scan file, per row of MCUs of each scan.
void MonitorProgress(j_common_ptr cinfo) {
  ReportProgress();  // for the shell's busy pointer
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (StopRequested(*err)) Stop(*err);
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    // The library's own number for a scan sequence it won't take.
    err->pub.msg_code = JERR_BAD_SCAN_SCRIPT;
    err->pub.msg_parm.i[0] = kMaxScans + 1;
    std::longjmp(err->jump, 1);
  }
}
void IgnoreMessage(j_common_ptr, int) {}  // warnings and trace messages
void IgnoreOutput(j_common_ptr) {}

}  // namespace

bool StopRequested(const ErrorManager& err) {
  return (err.cancel && err.cancel->load(std::memory_order_relaxed)) ||
         (err.halt && err.halt->load(std::memory_order_relaxed));
}

void Stop(ErrorManager& err) {
  err.cancelled = true;
  std::longjmp(err.jump, 1);
}

void InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = FatalError;
  err.pub.emit_message = IgnoreMessage;
  err.pub.output_message = IgnoreOutput;
}

bool Guarded(ErrorManager& err, void (*step)(void*), void* arg) {
  if (setjmp(err.jump)) return false;
  step(arg);
  return true;
}

Decompressor::Decompressor(const std::atomic<bool>* cancel, const std::atomic<bool>* halt) {
  cinfo.err = &err.pub;
  InstallErrorManager(err);
  err.progress.progress_monitor = MonitorProgress;
  err.cancel = cancel;
  err.halt = halt;
  err.cancelled = false;
}

void Decompressor::Run(void (*step)(void*), void* arg) {
  if (Guarded(err, step, arg)) return;
  if (err.cancelled) throw EDecodeCancelled();
  throw EJPEG(err.pub.msg_code);
}

void CreateStep(void* p) {
  auto* cinfo = static_cast<j_decompress_ptr>(p);
  // jpeg_create_decompress clears the struct but keeps the error manager.
  jpeg_create_decompress(cinfo);
  cinfo->progress = &reinterpret_cast<ErrorManager*>(cinfo->err)->progress;
  cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
}

void ReadHeaderStep(void* p) { jpeg_read_header(static_cast<j_decompress_ptr>(p), TRUE); }

void StartStep(void* p) {
  auto* cinfo = static_cast<j_decompress_ptr>(p);
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->do_block_smoothing = TRUE;
  cinfo->buffered_image = FALSE;
  if (cinfo->num_components == 1) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kGreyLevels;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->two_pass_quantize = FALSE;
  }
  jpeg_start_decompress(cinfo);
}

void FinishStep(void* p) { jpeg_finish_decompress(static_cast<j_decompress_ptr>(p)); }

}  // namespace mivrel::jpeg
