// The scans of a progressive file as tasks of the pool: each scan one task,
// or, for the scans worth it with two threads or more, a skim of the scan
// and chunks of its block rows decoded side by side from the states the
// skim found.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "base/ThreadPool.h"
#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegScanWalk.h"

namespace mivrel::jpegprog {

std::vector<std::vector<size_t>> Dependencies(const Script& script, size_t index) {
  const Scan& scan = script.scans[index];
  std::vector<std::vector<size_t>> out(static_cast<size_t>(scan.count));
  for (size_t k = 0; k < index; ++k) {
    const Scan& earlier = script.scans[k];
    if (earlier.IsDc() != scan.IsDc()) continue;
    for (int i = 0; i < scan.count; ++i)
      for (int e = 0; e < earlier.count; ++e)
        if (earlier.comp[e] == scan.comp[i]) out[static_cast<size_t>(i)].push_back(k);
  }
  return out;
}

std::optional<Coefficients> DecodeAll(const uint8_t* data, size_t size, unsigned threads,
                                      const std::atomic<bool>* cancel, unsigned chunks) {
  const std::optional<Script> script = ReadScript(data, size);
  if (!script) return std::nullopt;
  return DecodeScans(data, *script, threads, cancel, chunks);
}

ScanProgress::ScanProgress(const Script& script, const std::atomic<int>* done, const std::atomic<bool>* failed,
                           const std::atomic<bool>* cancel)
    : failed_(failed), cancel_(cancel) {
  for (size_t k = 0; k < script.scans.size(); ++k)
    for (int e = 0; e < script.scans[k].count; ++e)
      touching_[script.scans[k].comp[e]].push_back(&done[k * kMaxComponents + static_cast<size_t>(e)]);
}

bool ScanProgress::Await(int component, int rows) const {
  auto stopped = [&] {
    return failed_->load(std::memory_order_relaxed) || (cancel_ && cancel_->load(std::memory_order_relaxed));
  };
  // A scan that stops publishes all its rows done, so the waits end.
  for (const std::atomic<int>* p : touching_[component])
    for (int v; (v = p->load(std::memory_order_acquire)) < rows;) {
      if (stopped()) return false;
      p->wait(v, std::memory_order_acquire);
    }
  return !stopped();
}

std::optional<Coefficients> DecodeScans(const uint8_t* data, const Script& script, unsigned threads,
                                        const std::atomic<bool>* cancel, unsigned chunks) {
  Coefficients c(script.frame);
  if (!DecodeScans(data, script, c, threads, cancel, {}, chunks)) return std::nullopt;
  return c;
}

namespace {

// The masks one skim leaves for another, by block, in pages of their own
// that the reading skim gives back to the system as it goes; the writing
// skim keeps at most kMasksAheadBytes of them ahead of it, so they take
// little at any time.
class Masks {
 public:
  Masks() = default;
  Masks(const Masks&) = delete;
  Masks& operator=(const Masks&) = delete;
  ~Masks() { Free(); }

  void Make(size_t blocks) {
    bytes_ = blocks * sizeof(uint64_t);
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint64_t*>(p);
  }
  uint64_t* Data() const { return data_; }
  bool Empty() const { return !data_; }
  // The pages wholly within the first `blocks` blocks, which no skim reads
  // or writes any more, once they come to a few.
  void Release(size_t blocks) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr size_t kStep = size_t{64} << 10;
    const size_t to = blocks * sizeof(uint64_t) / page * page;
    if (to < released_ + kStep) return;
    madvise(reinterpret_cast<uint8_t*>(data_) + released_, to - released_, MADV_DONTNEED);
    released_ = to;
  }
  void Free() {
    if (data_) munmap(data_, bytes_);
    data_ = nullptr;
  }

 private:
  uint64_t* data_ = nullptr;
  size_t bytes_ = 0, released_ = 0;
};

// Bytes of masks a skim writes ahead of the skim reading them: enough rows
// that neither waits on the other's every row, few beside the coefficients.
constexpr size_t kMasksAheadBytes = size_t{3} << 20;
std::atomic<size_t> masksAhead{kMasksAheadBytes};  // see LimitMasksAhead

// The threads from which AC refinement scans are cut into chunks by
// default: on fewer, the skims' extra work costs more than running the
// chunks side by side gains.
constexpr unsigned kChunkedFromThreads = 4;
// Chunks of a chunked scan for each thread: a thread that ends its chunk
// early takes up another, and the last chunk, which starts once the skim
// is through the scan, is short.
constexpr unsigned kChunksPerThread = 4;

// A scan cut into chunks of block rows: chunk k decodes rows [rows[k],
// rows[k + 1]) from starts[k] and must end in starts[k + 1].
struct Chunked {
  std::vector<int> rows;
  std::vector<WalkState> starts;
  ScanBounds bounds;
  // The starts the skim has found, each once it is past every row before
  // it; set before `found` tells (and to all on failure, with `failed`
  // raised first).
  std::atomic<size_t> found{0};
  std::mutex m;
  std::vector<bool> ended;
  std::atomic<size_t> lead{0};  // the first chunk not ended
  // The earlier chunked scan whose skim's masks this one's skim reads
  // (SIZE_MAX: none; it reads the arrays), and the masks this one's skim
  // leaves for a later one, with the rows it has skimmed.
  size_t source = SIZE_MAX;
  Masks masks;
  std::atomic<int> skimmed{0};
  // The rows of `masks` the reading skim is past; -1 until it starts.
  std::atomic<int> read{-1};

  size_t Chunks() const { return rows.size() - 1; }
  // Marks chunk k ended and gives the rows now done by all chunks before
  // the lead.
  int End(size_t k) {
    const std::lock_guard lock(m);
    ended[k] = true;
    size_t l = lead.load(std::memory_order_relaxed);
    while (l < Chunks() && ended[l]) ++l;
    lead.store(l, std::memory_order_release);
    return l == Chunks() ? INT_MAX : rows[l];
  }
};

std::unique_ptr<Chunked> ChunksOf(const Frame& f, const Scan& scan, unsigned chunks) {
  const int high = f.comp[scan.comp[0]].heightInBlocks;
  const int n = std::min(static_cast<int>(chunks), high);
  if (!Chunkable(scan) || n < 2) return nullptr;
  auto ch = std::make_unique<Chunked>();
  for (int k = 0; k <= n; ++k) ch->rows.push_back(static_cast<int>(int64_t{high} * k / n));
  ch->starts.resize(static_cast<size_t>(n) + 1);
  ch->starts[0] = ScanStart(scan);
  ch->ended.assign(static_cast<size_t>(n), false);
  return ch;
}

// One pool task: scan `scan` whole (`part` 0 of a scan not chunked), its
// skim (part 0) or its chunk part - 1.
struct Task {
  size_t scan, part;
};

// Everything the tasks of one DecodeScans share.
struct Run {
  const uint8_t* data;
  const Script& script;
  Coefficients& c;
  const std::atomic<bool>* cancel;
  // Rows each scan has done, per component of the scan.
  std::unique_ptr<std::atomic<int>[]> done;
  // A scan that fails stops the others: the file is the library's.
  std::atomic<bool> failed{false};
  std::vector<std::unique_ptr<Chunked>> chunked;

  std::atomic<int>& Done(size_t scan, size_t i) { return done[scan * kMaxComponents + i]; }

  Pace PaceOf(size_t index) {
    Pace pace;
    pace.stop = &failed;
    pace.cancel = cancel;
    const std::vector<std::vector<size_t>> deps = Dependencies(script, index);
    for (size_t i = 0; i < deps.size(); ++i) {
      pace.done[i] = &Done(index, i);
      for (size_t k : deps[i]) {
        const Scan& earlier = script.scans[k];
        for (int e = 0; e < earlier.count; ++e)
          if (earlier.comp[e] == script.scans[index].comp[i]) pace.after[i].push_back(&Done(k, static_cast<size_t>(e)));
      }
    }
    return pace;
  }

  void Whole(size_t index) {
    const Pace pace = PaceOf(index);
    if (!pace.Raised() && !DecodePaced(data, script, index, c, pace)) failed.store(true, std::memory_order_relaxed);
    for (int i = 0; i < script.scans[index].count; ++i) pace.Publish(i, INT_MAX);
  }

  void Skim(size_t index, Chunked& ch) {
    Pace pace = PaceOf(index);
    // The chunks publish the rows done; the skim the rows it has masks of.
    pace.done[0] = ch.masks.Empty() ? nullptr : &ch.skimmed;
    SkimMasks masks;
    masks.out = ch.masks.Data();
    const int wide = script.frame.comp[script.scans[index].comp[0]].blocksWide;
    if (!ch.masks.Empty()) {
      // Waiting on the reading skim is safe only once it runs: then it
      // waits on this one alone, and only for rows this one is not past.
      pace.reader = &ch.read;
      const size_t rowBytes = static_cast<size_t>(wide) * sizeof(uint64_t);
      pace.slack = static_cast<int>(std::min<size_t>(INT_MAX, std::max<size_t>(1, masksAhead.load() / rowBytes)));
    }
    Chunked* from = ch.source != SIZE_MAX ? chunked[ch.source].get() : nullptr;
    if (from) {
      pace.after[0] = {&from->skimmed};
      masks.in = from->masks.Data();
      RaiseTo(from->read, 0);
      pace.passed = [from, wide](int rows) {
        from->masks.Release(static_cast<size_t>(wide) * static_cast<size_t>(rows));
        RaiseTo(from->read, rows);
      };
    }
    ch.bounds = MeasureScan(data, script.scans[index]);
    const bool ok = !pace.Raised() && SkimScan(
                                          data, script, index, ch.bounds, c, pace, ch.rows,
                                          [&](size_t k, const WalkState& state) {
                                            ch.starts[k] = state;
                                            ch.found.store(k, std::memory_order_release);
                                            ch.found.notify_all();
                                          },
                                          masks);
    if (!ok) failed.store(true, std::memory_order_relaxed);
    RaiseTo(ch.skimmed, INT_MAX);
    ch.found.store(ch.Chunks(), std::memory_order_release);
    ch.found.notify_all();
    // Read by no one after this skim, once the source's skim, which may
    // still be writing them when this one stopped early, has ended.
    if (from) {
      RaiseTo(from->read, INT_MAX);
      for (int v; (v = from->skimmed.load(std::memory_order_acquire)) != INT_MAX;)
        from->skimmed.wait(v, std::memory_order_acquire);
      from->masks.Free();
    }
  }

  void Chunk(size_t index, Chunked& ch, size_t k) {
    Pace pace = PaceOf(index);
    pace.lead = &ch.lead;
    pace.chunk = k;
    for (size_t v; (v = ch.found.load(std::memory_order_acquire)) <= k;) ch.found.wait(v, std::memory_order_acquire);
    const bool last = k + 1 == ch.Chunks();
    if (pace.Raised() || !DecodeChunk(data, script, index, ch.bounds, c, pace, ch.starts[k], ch.starts[k + 1], last)) {
      failed.store(true, std::memory_order_relaxed);
      RaiseTo(Done(index, 0), INT_MAX);
    }
    RaiseTo(Done(index, 0), ch.End(k));
  }
};

// Lets the skim of a chunked scan run on the masks the skim of the scan
// before it on its component leaves, when that one is chunked too and its
// band holds this one's: what the arrays would hold once that scan is in.
void Chain(const Script& script, std::vector<std::unique_ptr<Chunked>>& chunked) {
  for (size_t i = 0; i < script.scans.size(); ++i) {
    if (!chunked[i]) continue;
    const std::vector<size_t> deps = Dependencies(script, i)[0];
    if (deps.empty() || !chunked[deps.back()]) continue;
    const Scan &scan = script.scans[i], &earlier = script.scans[deps.back()];
    if (earlier.ss > scan.ss || earlier.se < scan.se) continue;
    chunked[i]->source = deps.back();
    const FrameComponent& fc = script.frame.comp[scan.comp[0]];
    chunked[deps.back()]->masks.Make(static_cast<size_t>(fc.blocksWide) * fc.blocksHigh);
  }
}

// The tasks in the order the pool takes them: whole scans and skims in
// script order, and a chunked scan's chunks after its skim, as late as the
// tasks waiting on them allow, so that the skims, the one part of the work
// that runs in series, start early. Each task waits only on tasks before
// it: a whole scan or a skim on the earlier scans it depends on (their
// chunks are put before it), a chained skim on its source's skim alone, a
// chunk on its scan's skim and on the scans its scan depends on (their
// chunks put before), a follower (after them all) on the scans.
std::vector<Task> Order(const Script& script, const std::vector<std::unique_ptr<Chunked>>& chunked) {
  std::vector<Task> tasks;
  std::vector<bool> placed(script.scans.size(), false);
  const std::function<void(size_t)> chunks = [&](size_t s) {
    if (!chunked[s] || placed[s]) return;
    placed[s] = true;
    for (const std::vector<size_t>& deps : Dependencies(script, s))
      for (size_t d : deps) chunks(d);
    for (size_t k = 0; k < chunked[s]->Chunks(); ++k) tasks.push_back({s, k + 1});
  };
  for (size_t i = 0; i < script.scans.size(); ++i) {
    if (!chunked[i] || chunked[i]->source == SIZE_MAX)
      for (const std::vector<size_t>& deps : Dependencies(script, i))
        for (size_t d : deps) chunks(d);
    tasks.push_back({i, 0});
  }
  for (size_t i = 0; i < script.scans.size(); ++i) chunks(i);
  return tasks;
}

}  // namespace

void LimitMasksAhead(size_t bytes) { masksAhead.store(bytes ? bytes : kMasksAheadBytes); }

bool DecodeScans(const uint8_t* data, const Script& script, Coefficients& c, unsigned threads,
                 const std::atomic<bool>* cancel, const ScanFollowers& followers, unsigned chunks) {
  const size_t n = script.scans.size();
  Run run{data, script, c, cancel, std::unique_ptr<std::atomic<int>[]>(new std::atomic<int>[n * kMaxComponents]),
          {},   {}};
  for (size_t i = 0; i < n * kMaxComponents; ++i) run.done[i].store(0, std::memory_order_relaxed);
  const ScanProgress progress(script, run.done.get(), &run.failed, cancel);
  const unsigned per = threads < 2                      ? 1
                       : chunks                         ? chunks
                       : threads >= kChunkedFromThreads ? kChunksPerThread * threads
                                                        : 1;
  for (size_t i = 0; i < n; ++i)
    run.chunked.push_back(per > 1 ? ChunksOf(script.frame, script.scans[i], per) : nullptr);
  Chain(script, run.chunked);
  // Tasks are taken up in order and each waits only on tasks before it
  // (see Order). So the first task not ended never waits on anything not
  // ended, and no number of threads deadlocks: the tasks before a waiting
  // one have all been taken, by this or other threads, and end in turn.
  const std::vector<Task> tasks = Order(script, run.chunked);
  ParallelFor(tasks.size() + followers.tasks, threads, [&](size_t i) {
    if (i >= tasks.size()) return followers.run(i - tasks.size(), progress);
    const Task t = tasks[i];
    Chunked* ch = run.chunked[t.scan].get();
    if (!ch) return run.Whole(t.scan);
    if (t.part == 0) return run.Skim(t.scan, *ch);
    run.Chunk(t.scan, *ch, t.part - 1);
  });
  return !run.failed.load() && !(cancel && cancel->load());
}

}  // namespace mivrel::jpegprog
