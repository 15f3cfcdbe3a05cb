#include "image/jpeg/JpegSyncParse.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "base/ThreadPool.h"

namespace mivrel::jpegsync {

namespace {

using jpeg::BitReader;

// Chunks of fewer bits are not worth a thread, and a parse may need
// thousands of bits to fall into step (the caller sends only large
// pictures here unless told the threads).
constexpr uint64_t kMinChunkBits = uint64_t{1024} * 8;
// How far a chunk's parse may go on into the next to meet that one's: past
// a chunk, and past 1 Mbit, the file decodes on one thread. Parses from a
// random bit of real photos meet the true one within 25 kbit.
constexpr uint64_t kMaxOvershootBits = uint64_t{1} << 20;
// Chunks a thread: on a busy machine one slow thread would hold up an even
// share; smaller pieces are taken as threads come free.
constexpr uint64_t kChunksPerThread = 3;
// Units parsed between polls of the cancel flag.
constexpr unsigned kPollEvery = 1024;
// Memory for the parse's records, beyond which the file decodes on one
// thread: more than 150 MB of CMYK pictures (4:2:0 needs 17 bytes an MCU).
constexpr uint64_t kMaxRecordBytes = uint64_t{128} << 20;

// One unit from `pos`, adding its DC differences to `sums` (one per block
// of the unit).
[[gnu::always_inline]] inline bool SkipUnit(const Layout& m, BitReader& r, uint32_t* sums) {
  for (int i = 0; i < m.period; ++i) {
    int32_t diff;
    uint64_t dcEnd;
    if (!jpeg::SkipBlock(r, *m.dc[i], *m.ac[i], diff, dcEnd)) return false;
    sums[i] += static_cast<uint32_t>(diff);
  }
  return true;
}

// One thread's parse: its state at each unit boundary. A chain is a run of
// units parsed one after the other; a bit string that is no code ends one
// and the next starts one bit after the unit that failed. Each record holds
// the unit's place in the MCU as this parse counts it (which may differ from
// the truth by whole units) and the DC differences summed per block of the
// MCU in that count, from the start of the chain.
struct Track {
  int stride = 0;  // sums per record: blocks in an MCU
  std::vector<uint32_t> pos;
  std::vector<uint8_t> unit;
  std::vector<uint16_t> dc;  // the library keeps 16 bits of each DC value
  std::vector<size_t> chainStarts;
  // What the second pass adds, kept apart while the track before reads the
  // records above; joined once both passes are done.
  std::unique_ptr<Track> more;
  bool alive = false;          // the last chain was still going where the parse stopped
  size_t syncOwn = SIZE_MAX;   // this record...
  size_t syncNext = SIZE_MAX;  // ...stands where that record of the next track stands

  void Record(uint64_t at, int u, const uint32_t* sums) {
    pos.push_back(static_cast<uint32_t>(at));
    unit.push_back(static_cast<uint8_t>(u));
    for (int i = 0; i < stride; ++i) dc.push_back(static_cast<uint16_t>(sums[i]));
  }
  const uint16_t* Sums(size_t i) const { return &dc[i * static_cast<size_t>(stride)]; }
  void Join() {
    if (!more) return;
    pos.insert(pos.end(), more->pos.begin(), more->pos.end());
    unit.insert(unit.end(), more->unit.begin(), more->unit.end());
    dc.insert(dc.end(), more->dc.begin(), more->dc.end());
    more.reset();
  }
};

struct Parser {
  const Layout* layout;
  const uint8_t* bits;
  uint64_t totalBits;
  const std::atomic<bool>* cancel;
  std::atomic<bool>* stop;
  // Records of all tracks so far, counted per poll, and how many the parse
  // may make: a stream of tiny units would otherwise fill memory.
  std::atomic<uint64_t>* records;
  uint64_t maxRecords;

  // Polled every kPollEvery units.
  bool Stopped() const {
    if (records->fetch_add(kPollEvery, std::memory_order_relaxed) + kPollEvery > maxRecords)
      stop->store(true, std::memory_order_relaxed);
    return (cancel && cancel->load(std::memory_order_relaxed)) || stop->load(std::memory_order_relaxed);
  }

  // From `start` until a unit boundary at or past `limit`, or the end of
  // the data.
  void First(Track& t, uint64_t start, uint64_t limit) const {
    const Layout& m = *layout;
    uint32_t sums[kMaxBlocks] = {};
    BitReader r(bits, start);
    uint64_t pos = start;
    int u = 0;
    t.chainStarts.push_back(0);
    t.Record(pos, u, sums);
    unsigned poll = 0;
    while (pos < limit) {
      if (++poll == kPollEvery) {
        poll = 0;
        if (Stopped()) return;
      }
      if (!SkipUnit(m, r, sums + u * m.period)) {
        // On from just past where the parse failed: each bit is parsed
        // about once, however the stream fails.
        pos = r.Pos() + 1;
        if (pos >= limit) return;
        r = BitReader(bits, pos);
        u = 0;
        std::fill(std::begin(sums), std::end(sums), 0u);
        t.chainStarts.push_back(t.pos.size());
        t.Record(pos, u, sums);
        continue;
      }
      pos = r.Pos();
      if (pos > totalBits) return;  // needs bits past the end
      if (++u == m.units) u = 0;
      t.Record(pos, u, sums);
    }
    t.alive = true;
  }

  // Goes on with the last chain of `t` until it stands where `next` has a
  // record, at most until `limit`, recording into t.more.
  void Second(Track& t, const Track& next, uint64_t limit) const {
    t.more = std::make_unique<Track>();
    Track& add = *t.more;
    add.stride = t.stride;
    const Layout& m = *layout;
    uint32_t sums[kMaxBlocks] = {};
    std::copy_n(t.Sums(t.pos.size() - 1), t.stride, sums);
    uint64_t pos = t.pos.back();
    BitReader r(bits, pos);
    int u = t.unit.back();
    size_t j = static_cast<size_t>(std::lower_bound(next.pos.begin(), next.pos.end(), pos) - next.pos.begin());
    unsigned poll = 0;
    t.alive = false;
    for (;;) {
      while (j < next.pos.size() && next.pos[j] < pos) ++j;
      if (j < next.pos.size() && next.pos[j] == pos) {
        t.syncOwn = t.pos.size() + add.pos.size() - 1;
        t.syncNext = j;
        return;
      }
      if (pos >= limit || j == next.pos.size()) return;
      if (++poll == kPollEvery) {
        poll = 0;
        if (Stopped()) return;
      }
      if (!SkipUnit(m, r, sums + u * m.period)) return;
      pos = r.Pos();
      if (pos > totalBits) return;
      if (++u == m.units) u = 0;
      add.Record(pos, u, sums);
    }
  }
};

// The DC sums of a record per scan component, for a track whose count of
// units runs `rotation` units ahead of the truth.
void ComponentSums(const Layout& m, const uint16_t* sums, int rotation, uint32_t* out) {
  std::fill(out, out + kMaxComponents, 0u);
  for (int u = 0; u < m.units; ++u) {
    const int trueUnit = (u - rotation + m.units) % m.units;
    for (int i = 0; i < m.period; ++i) out[m.component[trueUnit * m.period + i]] += sums[u * m.period + i];
  }
}

// Where each MCU row starts in the true parse and the DC predictions there,
// rows 0 to m.mcuRows (the end of the last row). False when the true parse
// breaks, or leaves a track without meeting the next.
bool Walk(const Layout& m, const std::vector<Track>& tracks, std::vector<uint64_t>& rowPos,
          std::vector<uint32_t>& rowDc) {
  const uint64_t perRow = m.perRow, rows = m.mcuRows;
  rowPos.assign(rows + 1, 0);
  rowDc.assign((rows + 1) * kMaxComponents, 0);
  size_t t = 0;
  size_t base = 0;                       // the record of track t where the true parse joined it...
  uint64_t uBase = 0;                    // ...which starts this unit
  int rotation = 0;                      // how far ahead of the truth the track counts units
  uint32_t offset[kMaxComponents] = {};  // true prediction = offset + the record's sums
  uint32_t sums[kMaxComponents];
  for (uint64_t r = 0; r <= rows; ++r) {
    const uint64_t target = r * perRow * static_cast<uint64_t>(m.units);
    for (;;) {
      const Track& track = tracks[t];
      const auto after = std::upper_bound(track.chainStarts.begin(), track.chainStarts.end(), base);
      const size_t chainEnd = after == track.chainStarts.end() ? track.pos.size() : *after;
      const bool synced = track.syncOwn != SIZE_MAX && track.syncOwn >= base && track.syncOwn < chainEnd;
      const size_t last = synced ? track.syncOwn : chainEnd - 1;
      const uint64_t index = base + (target - uBase);
      if (index <= last) {
        if ((track.unit[index] - rotation + m.units) % m.units != 0) return false;  // can't be
        rowPos[r] = track.pos[index];
        ComponentSums(m, track.Sums(index), rotation, sums);
        for (int c = 0; c < kMaxComponents; ++c) rowDc[r * kMaxComponents + c] = offset[c] + sums[c];
        break;
      }
      if (!synced || t + 1 == tracks.size()) return false;
      // On into the next track where the two stand at the same bit.
      const Track& next = tracks[t + 1];
      const int phase = (track.unit[track.syncOwn] - rotation + m.units) % m.units;
      uint32_t here[kMaxComponents];
      ComponentSums(m, track.Sums(track.syncOwn), rotation, here);
      rotation = (next.unit[track.syncNext] - phase + m.units) % m.units;
      ComponentSums(m, next.Sums(track.syncNext), rotation, sums);
      for (int c = 0; c < kMaxComponents; ++c) offset[c] = offset[c] + here[c] - sums[c];
      uBase += track.syncOwn - base;
      base = track.syncNext;
      ++t;
    }
  }
  return true;
}

// Runs work(k) for every chunk side by side on at most `threads` threads,
// the caller working too; a throw (out of memory for the records) stops
// the parse.
void ForEachChunk(size_t chunks, int threads, std::atomic<bool>& stop, const std::function<void(size_t)>& work) {
  ParallelFor(chunks, static_cast<unsigned>(threads), [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      stop.store(true);
    }
  });
}

}  // namespace

std::optional<RowStarts> ParseRowStarts(const Layout& layout, const uint8_t* bits, uint64_t totalBits, int threads,
                                        const std::atomic<bool>* cancel) {
  // The parse, in chunks side by side, then each chunk's parse on into the
  // next until it meets that one's.
  const size_t chunks = static_cast<size_t>(std::min<uint64_t>(kChunksPerThread * static_cast<uint64_t>(threads),
                                                               std::max<uint64_t>(1, totalBits / kMinChunkBits)));
  if (chunks < 2) return std::nullopt;
  auto chunkStart = [&](size_t k) { return k >= chunks ? totalBits : totalBits * k / chunks; };
  std::vector<Track> tracks(chunks);
  std::atomic<bool> stop{false};
  // The true parse makes one record a unit; the others about as many again
  // before they meet it.
  const uint64_t units = layout.perRow * layout.mcuRows * static_cast<uint64_t>(layout.units);
  const uint64_t recordBytes = 4 + 1 + 2 * static_cast<uint64_t>(layout.blocks);
  const uint64_t maxRecords = std::min(2 * units + 2 * kPollEvery * chunks + 65536, kMaxRecordBytes / recordBytes);
  std::atomic<uint64_t> records{0};
  const Parser parser{&layout, bits, totalBits, cancel, &stop, &records, maxRecords};
  ForEachChunk(chunks, threads, stop, [&](size_t k) {
    Track& t = tracks[k];
    t.stride = layout.blocks;
    // Room for a share of the picture's units, as far as the bits and the
    // budget allow (a unit takes two bits a block at least).
    const uint64_t share = units / chunks;
    const auto room = static_cast<size_t>(
        std::min({share + share / 4 + 16, maxRecords / chunks + 16, (chunkStart(k + 1) - chunkStart(k)) / 2 + 16}));
    t.pos.reserve(room);
    t.unit.reserve(room);
    t.dc.reserve(room * static_cast<size_t>(layout.blocks));
    parser.First(t, chunkStart(k), chunkStart(k + 1));
  });
  if (stop.load() || (cancel && cancel->load())) return std::nullopt;
  ForEachChunk(chunks, threads, stop, [&](size_t k) {
    if (k + 1 < chunks && tracks[k].alive)
      parser.Second(tracks[k], tracks[k + 1], std::min(chunkStart(k + 2), chunkStart(k + 1) + kMaxOvershootBits));
  });
  if (stop.load() || (cancel && cancel->load())) return std::nullopt;
  for (Track& t : tracks) t.Join();
  RowStarts rows;
  if (!Walk(layout, tracks, rows.pos, rows.dc)) return std::nullopt;
  return rows;
}

}  // namespace mivrel::jpegsync
