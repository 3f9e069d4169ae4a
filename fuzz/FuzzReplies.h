// Replies a well-behaved device would give, so that fuzzed sessions get past
// the checksum and reach every frame of a request; and the result codes a
// DataCom call may return at all.
#ifndef CORVALIN_FUZZ_FUZZREPLIES_H
#define CORVALIN_FUZZ_FUZZREPLIES_H

#include <QByteArray>

#include "corvalin/HostRecords.h"
#include "tests/support/DeviceReplies.h"

namespace FuzzReplies {

using DeviceReplies::fixChecksum;

// The answer to frame with the given data bytes laid in at dataOffset.
inline QByteArray good(const FrameInfo &frame, const QByteArray &data)
{
    return DeviceReplies::goodReply(frame, data);
}

// Every code DataCom can give: 0 while retrying, the two successes, and the
// six failure bases plus an owner kind of 0 to 11.
inline bool knownResultCode(int code)
{
    if (code == 0 || code == 1 || code == 100)
        return true;
    static const int bases[] = {11, 41, 71, 111, 141, 171};
    for (int base : bases) {
        if (code >= base && code <= base + 11)
            return true;
    }
    return false;
}

} // namespace FuzzReplies

#endif
