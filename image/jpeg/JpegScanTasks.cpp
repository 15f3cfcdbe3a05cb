// The scans of a progressive file as tasks of the pool: each scan one task,
// or, for the scans worth it with two threads or more, a skim of the scan
// and chunks of its block rows decoded side by side from the states the
// skim found.
#include <climits>
#include <memory>
#include <mutex>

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
    pace.done[0] = nullptr;  // the chunks publish the rows done
    ch.bounds = MeasureScan(data, script.scans[index]);
    const bool ok = !pace.Raised() && SkimScan(data, script, index, ch.bounds, c, pace, ch.rows,
                                                [&](size_t k, const WalkState& state) {
                                                  ch.starts[k] = state;
                                                  ch.found.store(k, std::memory_order_release);
                                                  ch.found.notify_all();
                                                });
    if (!ok) failed.store(true, std::memory_order_relaxed);
    ch.found.store(ch.Chunks(), std::memory_order_release);
    ch.found.notify_all();
  }

  void Chunk(size_t index, Chunked& ch, size_t k) {
    Pace pace = PaceOf(index);
    pace.lead = &ch.lead;
    pace.chunk = k;
    for (size_t v; (v = ch.found.load(std::memory_order_acquire)) <= k;) ch.found.wait(v, std::memory_order_acquire);
    const bool last = k + 1 == ch.Chunks();
    if (pace.Raised() ||
        !DecodeChunk(data, script, index, ch.bounds, c, pace, ch.starts[k], ch.starts[k + 1], last)) {
      failed.store(true, std::memory_order_relaxed);
      RaiseTo(Done(index, 0), INT_MAX);
    }
    RaiseTo(Done(index, 0), ch.End(k));
  }
};

}  // namespace

bool DecodeScans(const uint8_t* data, const Script& script, Coefficients& c, unsigned threads,
                 const std::atomic<bool>* cancel, const ScanFollowers& followers, unsigned chunks) {
  const size_t n = script.scans.size();
  Run run{data, script, c, cancel, std::unique_ptr<std::atomic<int>[]>(new std::atomic<int>[n * kMaxComponents]), {}, {}};
  for (size_t i = 0; i < n * kMaxComponents; ++i) run.done[i].store(0, std::memory_order_relaxed);
  const ScanProgress progress(script, run.done.get(), &run.failed, cancel);
  // The scans in order, a chunked scan's skim before its chunks.
  std::vector<Task> tasks;
  const unsigned per = threads < 2 ? 1 : chunks;
  for (size_t i = 0; i < n; ++i) {
    run.chunked.push_back(per > 1 ? ChunksOf(script.frame, script.scans[i], per) : nullptr);
    const size_t parts = run.chunked.back() ? run.chunked.back()->Chunks() + 1 : 1;
    for (size_t p = 0; p < parts; ++p) tasks.push_back({i, p});
  }
  // Tasks are taken up in order and each waits only on tasks before it:
  // a scan (whole or skim) on the earlier scans it depends on, a chunk on
  // its scan's skim and those scans, a follower on the scans. So the
  // first task not ended never waits on anything not ended, and no number
  // of threads deadlocks: the tasks before a waiting one have all been
  // taken, by this or other threads, and end in turn.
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
