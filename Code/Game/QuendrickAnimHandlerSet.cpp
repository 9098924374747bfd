#include "Code/Game/QuendrickAnimHandlerSet.h"

namespace {

// {handler, payload}: the record each piece of work runs through.
template <class Handler, class Payload>
struct HandlerRecord {
  Handler handler;
  Payload payload;
  void Run() { handler.Run(&payload); }
};

}  // namespace

void QuendrickAnimHandlerSet::Decompress(AnimBlockEntry* block) {
  HandlerRecord<frAnimDecompressHandler, frAnimDecompressPayload> record{{}, {block}};
  record.Run();
}

void QuendrickAnimHandlerSet::SourceAdvance(frAnimManagerRoot* root, float dt) {
  HandlerRecord<frAnimSourceAdvanceHandler, frAnimSourceAdvancePayload> record{{}, {root, dt}};
  record.Run();
}

void QuendrickAnimHandlerSet::Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t,
                                      uint32_t) {
  HandlerRecord<frAnimAnimateHandler, frAnimAnimatePayload> record{{}, {}};
  frAnimFillAnimatePayload(record.payload, root, mask ? *mask : frAnimBitSet{}, output);
  record.Run();
}
