// Whether the bytes received for a frame form a valid reply.
#ifndef CORVALIN_REPLYCHECK_H
#define CORVALIN_REPLYCHECK_H

#include "corvalin/HostRecords.h"

namespace Cache {

enum ReplyVerdict {
    ReplyInvalid = 0,
    ReplyReadOk = 1,  // a read reply with a good checksum: decode it
    ReplyWriteAck = 2 // a write acknowledged
};

// Judge reply (of which the first length bytes were received) against the
// frame it answers, for a frame of variant A or of variant B. Neither reads
// beyond the array. A read reply is valid by its checksum in both. A write is
// acknowledged in variant A by the single byte "O", in variant B by "O", six
// echoed bytes and their checksum.
int checkReplyA(const FrameInfo &frame, const QByteArray &reply, int length);
int checkReplyB(const FrameInfo &frame, const QByteArray &reply, int length);

} // namespace Cache

#endif
