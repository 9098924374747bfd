// The overlay reader's hooks into linking: what a part's shared blocks,
// relocations, imports and fix-ups do when the part is read, completed,
// unlinked and unloaded. The per-part link state (shared entries, import
// links) is kept here, beside the reader's part record.
#pragma once
#include <cstdint>

class fAsyncFile;
class fResOverlayData;
struct fResPartRecord;
struct fResSegmentEntry;
struct FileSegment;

// A compressed-stream descriptor segment as the loader installs it on the
// part's file: logical offset = stored offset, codec tag 0, so its bytes are
// read as they lie in the file whatever the part's compression kind (the
// codec that kind 1 attaches is never asked to inflate).
FileSegment fResSegmentOnFile(const fResSegmentEntry& segment);
// Whether the segment's stored range and its bytes [skip, skip + size) lie
// inside a file of `fileSize` bytes.
bool fResSegmentInFile(const fResSegmentEntry& segment, uint64_t skip, uint64_t size, uint64_t fileSize);

// After the plain blocks were queued: queues the reads of the owned shared
// blocks from `position`, moves it past the shared groups, and gives the
// blocks other overlays own their copies' addresses.
bool fResReadPartSharedBlocks(fResOverlayData& data, uint32_t part, fResPartRecord& record, fAsyncFile* file,
                              uint64_t& position, const char** what);
// Once the part's blocks are in memory and its definitions linked: relocations, imports, then fix-ups (its own, and those of other
// parts that point into it). False with `what` on a record that points
// outside its block.
bool fResLinkReadPart(fResOverlayData& data, uint32_t part, fResPartRecord& record, const char** what);
// After linking: the part's resource objects (one per type group whose type
// makes one) are made, to prepare, read and build the part's entries from
// `position` of the file. False with `what` when memory runs out (nothing
// made is kept), a member record is out of range or would have its set bind
// what the set may not (fResBindingSets), or a loader would work on bytes
// that are not its resource's (two groups of one symbol, ranges that two
// resources' types claim meeting, a record at its block's end), which no
// loader is made for.
bool fResStartPartObjects(fResOverlayData& data, uint32_t part, fResPartRecord& record, fAsyncFile* file,
                          uint64_t position, const char** what);
// Whether bytes [at, at + size) of a part of `data` meet a range that the
// part's types claimed for a resource other than the one whose record is
// `record` (ranges no type claims are no one's); on true `other` names that
// resource ("name:extension"). For loaders that learn the length of a table
// their record names only from the entries they read.
bool fResClaimedByAnother(const fResOverlayData& data, const void* record, const void* at, uint64_t size,
                          const char** other);
// One tick of object building: kResStepGoOn while entries remain (the
// budget ran out), kResStepDone when every resource is built or given up
// (a definition that sets make and none bound is reported then),
// kResStepFailed (with `what`) when the part's file ends inside an entry or
// cannot be read.
int32_t fResRunPartObjects(fResOverlayData& data, fResPartRecord& record, const char** what);
// Writes the data word of every symbol the part defines through the
// symbol's imports (after completion or unlinking changed the words).
void fResPublishPartSymbols(fResOverlayData& data, fResPartRecord& record);
// The static part completed: each external reference gets its source (the
// overlay itself when flagged and it has the name, else the source the
// overlay was made in) and its pointer follows the handle from then on.
void fResBindExternalReferences(fResOverlayData& data);
// Before the part's blocks are freed: its imports leave their symbols, its
// shared blocks drop their references, and pointers of other parts into it
// become 0.
void fResUnloadPartLinks(fResOverlayData& data, uint32_t part, fResPartRecord& record);
