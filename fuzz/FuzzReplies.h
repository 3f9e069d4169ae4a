// Replies a well-behaved device would give, so that fuzzed sessions get past
// the checksum and reach every frame of a request; and the result codes a
// DataCom call may return at all.
#ifndef CORVALIN_FUZZ_FUZZREPLIES_H
#define CORVALIN_FUZZ_FUZZREPLIES_H

#include <QByteArray>

#include "../driver/HostRecords.h"

namespace FuzzReplies {

// Makes the last byte the sum of bytes 1 to size - 2, as the device does.
inline void fixChecksum(QByteArray &reply)
{
    if (reply.size() < 2)
        return;
    unsigned sum = 0;
    for (int i = 1; i < reply.size() - 1; ++i)
        sum += uchar(reply.at(i));
    reply[reply.size() - 1] = char(sum);
}

// The answer to frame with the given data bytes laid in at dataOffset.
inline QByteArray good(const FrameInfo &frame, const QByteArray &data)
{
    if (frame.replyLen == 0)
        return QByteArray();
    if (frame.var.isWrite == 1) {
        if (frame.replyLen == 1)
            return QByteArray(1, 'O');
        // The longer variant B acknowledgement: "O", six echoed bytes, sum.
        QByteArray ack(frame.replyLen > 0 ? frame.replyLen : 8, '\0');
        ack[0] = 'O';
        for (int i = 1; i < ack.size() - 1 && i < frame.frame.size(); ++i)
            ack[i] = frame.frame.at(i);
        fixChecksum(ack);
        return ack;
    }
    const int length = frame.replyLen > 1 ? frame.replyLen : 15;
    QByteArray reply(length, '\0');
    reply[0] = char(length - 2);
    for (int i = 0; i < data.size() && frame.dataOffset + i < length - 1; ++i)
        reply[frame.dataOffset + i] = data.at(i);
    fixChecksum(reply);
    return reply;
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
