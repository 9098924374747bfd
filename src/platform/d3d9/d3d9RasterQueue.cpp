// The drawing threads' queue: a draw is shaded once and its rows split among
// the workers (d3d9Workers.h), or queued to run later while what it reads
// stays unchanged. A draw that reads what queued draws write (a target used
// as a texture) or writes what they read is queued too, to start once those
// have finished; the caller goes on meanwhile. Fills and copies queue the
// same way, a copy behind the rounds that write its source. The drawing
// itself is the drawer's (d3d9Drawer.h).
#include "platform/d3d9/d3d9Drawer.h"

using d3d9raster::Drawer;
using d3d9raster::ShadedDraw;

namespace {

// A queued draw: what its pixel work reads, held apart from the device's
// state, which the caller goes on changing.
struct SplitJob {
  d3d9State state;
  d3d9Targets targets;
  d3d9DrawCall draw;
  ShadedDraw shaded;
  int top = 0, bottom = 0;  // the rows it may touch
  unsigned count = 0;
  UINT samples[64] = {};
};

SplitJob* Jobs() {
  static SplitJob* jobs = new SplitJob[d3d9kQueuedRounds];
  return jobs;
}

// What the queued work writes (surfaces) and reads (textures, and the
// sources of copies), each with the number of the last round that does, and
// how many workers it is split over: work that reads what they write or
// writes what they read waits for those rounds; work split another way waits
// for all of them.
// Surfaces are kept with the textures they belong to: the queue outlives
// objects that die behind it, and their addresses are only compared.
struct Queued {
  std::vector<std::pair<const d3d9Surface*, uint64_t>> written;
  std::vector<std::pair<const d3d9Counted*, uint64_t>> writtenTextures;
  std::vector<std::pair<const d3d9Counted*, uint64_t>> read;
  std::vector<std::pair<const d3d9Surface*, uint64_t>> copied;
  // The band track of each surface queued work writes or copies row for row:
  // rounds that touch the same surface keep their bands in order, others do
  // not wait for each other's bands. A surface keeps its track while any
  // round is pending; tracks are handed out in turn, so two surfaces share
  // one only once more than d3d9kBandTracks are queued.
  std::vector<std::pair<const d3d9Surface*, unsigned>> tracks;
  unsigned nextTrack = 0;
  unsigned count = 0;
};

unsigned TrackOf(Queued& queued, const d3d9Surface* surface) {
  for (const auto& [s, track] : queued.tracks)
    if (s == surface) return track;
  const unsigned track = queued.nextTrack++ % d3d9kBandTracks;
  queued.tracks.emplace_back(surface, track);
  return track;
}

// The tracks of a draw's targets.
d3d9Tracks TargetTracks(Queued& queued, const d3d9Targets& targets) {
  d3d9Tracks tracks;
  for (const d3d9Surface* s : targets.colour)
    if (s) tracks.Add(TrackOf(queued, s));
  if (targets.depthStencil) tracks.Add(TrackOf(queued, targets.depthStencil));
  return tracks;
}

// The last queued round that reads the target, as a texture or a copy's source, or 0.
uint64_t LastReader(const Queued& queued, const d3d9Surface* target) {
  uint64_t after = 0;
  if (!target) return 0;
  for (const auto& [texture, round] : queued.read)
    if (target->Container() == texture) after = std::max(after, round);
  for (const auto& [source, round] : queued.copied)
    if (source == target) after = std::max(after, round);
  return after;
}

// The last queued round that writes the surface, or 0.
uint64_t LastWriter(const Queued& queued, const d3d9Surface* surface) {
  uint64_t after = 0;
  for (const auto& [s, round] : queued.written)
    if (s == surface) after = std::max(after, round);
  return after;
}

// The last queued round the draw must follow beyond its own rows, or 0.
uint64_t Depends(const Queued& queued, const d3d9State& state, const d3d9Targets& targets) {
  uint64_t after = 0;
  for (const d3d9Counted* texture : state.texture) {
    if (!texture) continue;
    for (const auto& [written, round] : queued.writtenTextures)
      if (written == texture) after = std::max(after, round);
  }
  for (const d3d9Surface* s : targets.colour) after = std::max(after, LastReader(queued, s));
  return std::max(after, LastReader(queued, targets.depthStencil));
}

template <class List, class Item>
void NoteOne(List& list, Item* item, uint64_t round) {
  if (!item) return;
  for (auto& entry : list)
    if (entry.first == item) {
      entry.second = round;
      return;
    }
  list.emplace_back(item, round);
}

void NoteWritten(Queued* queued, const d3d9Surface* surface, uint64_t round) {
  NoteOne(queued->written, surface, round);
  if (surface) NoteOne(queued->writtenTextures, static_cast<const d3d9Counted*>(surface->Container()), round);
}

void Note(Queued* queued, const d3d9State& state, const d3d9Targets& targets, unsigned count, uint64_t round) {
  for (const d3d9Counted* texture : state.texture) NoteOne(queued->read, texture, round);
  for (const d3d9Surface* s : targets.colour) NoteWritten(queued, s, round);
  NoteWritten(queued, targets.depthStencil, round);
  queued->count = count;
}

// One thread queues draws and fills at a time; what is queued is noted here.
std::mutex Posting;
Queued TheQueued;

// What the queue notes of rounds that have all finished is forgotten.
void ForgetFinished() {
  if (d3d9RoundsPending()) return;
  TheQueued.written.clear();
  TheQueued.writtenTextures.clear();
  TheQueued.read.clear();
  TheQueued.copied.clear();
  TheQueued.tracks.clear();
  TheQueued.nextTrack = 0;
}

// A queued fill or copy: the rectangle's rows, each a copy of one row of
// texels, of the source's row, or passed to a function.
struct FillJob {
  uint8_t* bits = nullptr;  // the rectangle's first texel
  size_t pitch = 0;
  int top = 0, bottom = 0;  // rows, one past the last
  LONG width = 0;
  size_t bytes = 0;  // a row's
  std::vector<uint8_t> row;
  const uint8_t* from = nullptr;  // the source's first texel
  size_t fromPitch = 0;
  void (*write)(const void*, uint8_t*, LONG) = nullptr;
  std::vector<uint8_t> context;
};

FillJob* FillJobs() {
  static FillJob* jobs = new FillJob[d3d9kQueuedRounds];
  return jobs;
}

void FillShare(void* context, unsigned, d3d9Bands& bands) {
  const FillJob& job = *static_cast<const FillJob*>(context);
  while (bands.Next() >= 0) {
    bands.Rows().ForEach(job.top, job.bottom - 1, [&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        uint8_t* const row = job.bits + size_t(y - job.top) * job.pitch;
        if (job.write)
          job.write(job.context.data(), row, job.width);
        else
          std::memcpy(row, job.from ? job.from + size_t(y - job.top) * job.fromPitch : job.row.data(), job.bytes);
      }
    });
  }
}

void DrawShare(void* context, unsigned index, d3d9Bands& bands) {
  SplitJob& job = *static_cast<SplitJob*>(context);
  job.samples[index] = 0;
  int band = bands.Next();
  if (band < 0) return;
  // Each worker prepares the draw itself, once for all the bands it takes:
  // the pixel machine, the samplers' decoded rows and the shortcuts' state
  // are its own.
  Drawer drawer(job.state, job.targets, job.draw);
  if (!drawer.Prepare()) return;
  for (; band >= 0; band = bands.Next()) {
    d3d9RowShare share = bands.Rows();
    // The share of the draw's first row counts its triangles.
    share.counts = band == d3d9RowShare::Band(job.top) && share.top == d3d9RowShare::OfBand(band).top;
    drawer.SetShare(share);
    drawer.Primitives(job.shaded);
  }
  job.samples[index] = drawer.Samples();
}

}  // namespace

UINT d3d9Rasterise(const d3d9State& state, const d3d9Targets& targets, const d3d9DrawCall& draw, bool samplesNow) {
  if (!state.vertexShader || !state.pixelShader || !state.declaration) return 0;
  std::unique_lock<std::mutex> lock(Posting);
  Queued& queued = TheQueued;
  ForgetFinished();
  const unsigned workers = std::min(d3d9WorkerCount(), 64u);
  uint64_t after = 0;
  if (d3d9RoundsPending()) {
    after = queued.count == workers ? Depends(queued, state, targets) : 0;
    // The vertex stage below reads its textures on this thread.
    if (queued.count != workers || (after && !state.vertexShader->Program().samplers.empty())) {
      d3d9FinishRounds();
      after = 0;
    }
  }
  Drawer drawer(state, targets, draw);
  if (!drawer.Prepare()) return 0;
  thread_local ShadedDraw shaded;
  drawer.Shade(&shaded);
  int top = 0, bottom = 0;
  const int64_t area = workers > 1 ? drawer.Area(shaded, &top, &bottom) : 0;
  // A draw whose box misses the clip rectangle has no pixel to draw: it
  // need not wait for the queued work (a level's pieces out of view).
  if (workers > 1 && area == 0) return 0;
  // Small draws stay on this thread while no draw is queued: waking the
  // workers and preparing the draw once for each would cost more than their
  // rows. Behind queued draws they queue too, rather than wait for them.
  if (workers == 1 || area == 0 || (area < d3d9LeastSplitPixels() && !d3d9RoundsPending()) ||
      drawer.ReadsTarget()) {
    d3d9FinishRounds();
    lock.unlock();
    drawer.Primitives(shaded);
    return drawer.Samples();
  }
  // The targets take their write access here, before any worker does.
  for (d3d9Surface* s : targets.colour)
    if (s) s->DrawBits();
  if (targets.depthStencil) targets.depthStencil->DrawBits();
  SplitJob& job = Jobs()[d3d9ReserveRound()];
  job.state = state;
  job.targets = targets;
  job.draw = draw;
  std::swap(job.shaded, shaded);
  job.top = top;
  job.bottom = bottom;
  job.count = workers;
  ForgetFinished();
  // Every share walks every primitive: a draw of a few (a full-screen pass)
  // may be cut finer than one of many.
  const bool fewPrimitives = uint64_t(draw.primitiveCount) * std::max(draw.instances, 1u) <= 8;
  const uint64_t round = d3d9PostRound(workers, d3d9RowShare::Band(top), d3d9RowShare::Band(bottom - 1), DrawShare,
                                       &job, after, true, TargetTracks(queued, targets), fewPrimitives);
  Note(&queued, state, targets, workers, round);
  if (!samplesNow) return 0;
  d3d9FinishRounds();
  UINT samples = 0;
  for (unsigned i = 0; i < workers; ++i) samples += job.samples[i];
  return samples;
}

namespace {

// Queues the fill or copy a job describes once `fill` has set its row,
// function or source; false where it stays on the caller's thread: one
// drawing thread, or too small to share while nothing is queued (behind
// queued work it queues too, rather than wait for it). A copy whose rows stay
// where they were (`rowForRow`) reads, band by band, only the bands it
// writes: it waits for those bands of the work writing its source rather
// than for the whole of that work.
template <class Fill>
bool QueueFillJob(d3d9Surface& target, const RECT& rect, const d3d9Surface* source, bool rowForRow, Fill fill) {
  const unsigned workers = std::min(d3d9WorkerCount(), 64u);
  const size_t rowBytes = size_t(rect.right - rect.left) * target.Info().bytes;
  if (workers <= 1) return false;
  const bool small = rect.bottom - rect.top < 2 * d3d9RowShare::kBandRows ||
                     rowBytes * size_t(rect.bottom - rect.top) < d3d9kLeastSplitBytes;
  std::lock_guard<std::mutex> lock(Posting);
  ForgetFinished();
  uint64_t after = 0;
  if (d3d9RoundsPending()) {
    if (TheQueued.count == workers)
      after = std::max(LastReader(TheQueued, &target), rowForRow ? 0 : LastWriter(TheQueued, source));
    else
      d3d9FinishRounds();
  }
  if (small && !d3d9RoundsPending()) return false;
  uint8_t* const bits = target.DrawBits();
  FillJob& job = FillJobs()[d3d9ReserveRound()];
  job.bits = bits + size_t(rect.top) * target.Pitch() + size_t(rect.left) * target.Info().bytes;
  job.pitch = target.Pitch();
  job.top = int(rect.top);
  job.bottom = int(rect.bottom);
  job.width = rect.right - rect.left;
  job.bytes = rowBytes;
  job.from = nullptr;
  job.write = nullptr;
  fill(job);
  ForgetFinished();
  d3d9Tracks tracks;
  tracks.Add(TrackOf(TheQueued, &target));
  if (source && rowForRow) tracks.Add(TrackOf(TheQueued, source));
  const uint64_t round = d3d9PostRound(workers, d3d9RowShare::Band(job.top), d3d9RowShare::Band(job.bottom - 1),
                                       FillShare, &job, after, false, tracks, true);
  NoteWritten(&TheQueued, &target, round);
  NoteOne(TheQueued.copied, source, round);
  TheQueued.count = workers;
  return true;
}

}  // namespace

bool d3d9QueueFill(d3d9Surface& target, const RECT& rect, const uint8_t* texel) {
  const UINT bytes = target.Info().bytes;
  return QueueFillJob(target, rect, nullptr, false, [&](FillJob& job) {
    job.row.resize(job.bytes);
    for (size_t at = 0; at < job.bytes; at += bytes) std::memcpy(job.row.data() + at, texel, bytes);
  });
}

bool d3d9QueueRowWrites(d3d9Surface& target, const RECT& rect,
                        void (*write)(const void* context, uint8_t* row, LONG texels), const void* context,
                        size_t size) {
  return QueueFillJob(target, rect, nullptr, false, [&](FillJob& job) {
    job.write = write;
    job.context.assign(static_cast<const uint8_t*>(context), static_cast<const uint8_t*>(context) + size);
  });
}

bool d3d9QueueCopy(const d3d9Surface& source, const RECT& rect, d3d9Surface& target, POINT at) {
  // Compressed formats stay on the caller's thread: their rows are blocks.
  if (source.Info().blockSize != 1 || target.Info().blockSize != 1) return false;
  const RECT to = {at.x, at.y, at.x + (rect.right - rect.left), at.y + (rect.bottom - rect.top)};
  const uint8_t* const from =
      source.DrawBits() + size_t(rect.top) * source.Pitch() + size_t(rect.left) * source.Info().bytes;
  return QueueFillJob(target, to, &source, rect.top == at.y, [&](FillJob& job) {
    job.from = from;
    job.fromPitch = source.Pitch();
  });
}
