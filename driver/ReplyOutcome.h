// The result code of one reply to the head frame, judged without a driver
// object: from the frame, the bytes, whether the frame is of the own link and
// which frame of its request it is.
#ifndef CORVALIN_DRIVER_REPLYOUTCOME_H
#define CORVALIN_DRIVER_REPLYOUTCOME_H

#include "corvalin/HostRecords.h"

struct ProtocolVariant;

struct ReplyOutcome
{
    int code;    // a CorvalinResultCode, owner kind added to a failure
    bool decode; // the reply's data go into the cache
};

// variant is the table the frame was built with; frameIndex the index of
// head within its request.
ReplyOutcome judgeReply(const ProtocolVariant &variant, const FrameInfo &head, const QByteArray &reply, int length,
                        bool ownLink, int frameIndex);

// Whether a code reports a success (of the own link or of a foreign one).
bool isSuccess(int code);

#endif
