// Whether the bytes received for a frame form a valid reply.
#ifndef CORVALIN_REPLYCHECK_H
#define CORVALIN_REPLYCHECK_H

#include "corvalin/HostRecords.h"

namespace Cache {

enum ReplyVerdict {
    ReplyInvalid = 0,
    ReplyReadOk = 1,    // a read reply with a good checksum: decode it
    ReplyWriteAck = 2   // a write acknowledged
};

// Judges reply (of which the first length bytes were received) against the
// frame it answers. Reads nothing beyond the array. A write is acknowledged
// by the single byte "O", or, when the frame expects the eight-byte variant B
// acknowledgement, by "O", six echoed bytes and their checksum.
int checkReply(const FrameInfo &frame, const QByteArray &reply, int length);

} // namespace Cache

#endif
