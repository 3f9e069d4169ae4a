// Replies as a well-behaved device gives them, made from the frame they
// answer, for tests, benchmarks and fuzzers that drive the driver without a
// device model.
#ifndef CORVALIN_TESTS_DEVICEREPLIES_H
#define CORVALIN_TESTS_DEVICEREPLIES_H

#include <QByteArray>

#include "corvalin/HostRecords.h"

namespace DeviceReplies {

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

// A read reply of the given length: byte 0 the length less two, the data at
// offset 10, the checksum in the last byte.
inline QByteArray readReply(int length, const QByteArray &data, int dataOffset = 10)
{
    QByteArray reply(length, '\0');
    reply[0] = char(length - 2);
    for (int i = 0; i < data.size() && dataOffset + i < length - 1; ++i)
        reply[dataOffset + i] = data.at(i);
    fixChecksum(reply);
    return reply;
}

// The answer to frame, with data laid in where the frame expects it: nothing
// where no reply is expected, "O" or the eight-byte acknowledgement for a
// write, a read reply otherwise.
inline QByteArray goodReply(const FrameInfo &frame, const QByteArray &data = QByteArray(4, '\0'))
{
    if (frame.replyLen == 0)
        return QByteArray();
    if (frame.var.isWrite == 1) {
        if (frame.replyLen == 1)
            return QByteArray(1, 'O');
        QByteArray ack(frame.replyLen > 0 ? frame.replyLen : 8, '\0');
        ack[0] = 'O';
        for (int i = 1; i < ack.size() - 1 && i < frame.frame.size(); ++i)
            ack[i] = frame.frame.at(i);
        fixChecksum(ack);
        return ack;
    }
    return readReply(frame.replyLen > 1 ? frame.replyLen : 15, data, frame.dataOffset);
}

} // namespace DeviceReplies

#endif
