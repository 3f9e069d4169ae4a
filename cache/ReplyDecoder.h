// Turns the data of a valid read reply into cache values.
#ifndef CORVALIN_REPLYDECODER_H
#define CORVALIN_REPLYDECODER_H

#include "corvalin/HostRecords.h"

class RegisterCache;

namespace Cache {

// Stores the data of reply, the answer to frame (frame frameIndex of its
// request), into the cache. The caller holds the cache lock.
void decodeReply(RegisterCache &cache, const FrameInfo &frame, int frameIndex, const QByteArray &reply);

// The value of a floating-point pair as the device sends it: integer part
// integerWord, digits after the point fractionWord.
float partsToFloat(quint16 fractionWord, quint16 integerWord);

} // namespace Cache

#endif
