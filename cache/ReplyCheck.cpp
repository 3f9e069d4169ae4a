#include "cache/ReplyCheck.h"

#include "protocol/FrameLayout.h"

namespace {

// Low 8 bits of the sum of bytes first..last of reply; the caller has made
// sure they lie inside the array.
int sumOfBytes(const QByteArray &reply, int first, int last)
{
    uint sum = 0;
    for (int i = first; i <= last; ++i)
        sum += uchar(reply.at(i));
    return int(sum & 0xFF);
}

// A variant B write to a station other than 0 is answered by eight bytes:
// "O", six bytes echoing the request, and their checksum.
int checkVariantBAck(const QByteArray &reply, int length)
{
    const int last = Protocol::VariantBWriteAckLen - 1;
    if (length != Protocol::VariantBWriteAckLen || reply.size() < Protocol::VariantBWriteAckLen)
        return Cache::ReplyInvalid;
    if (uchar(reply.at(0)) != Protocol::WriteAck)
        return Cache::ReplyInvalid;
    return sumOfBytes(reply, 1, last - 1) == uchar(reply.at(last)) ? Cache::ReplyWriteAck : Cache::ReplyInvalid;
}

// A read reply's checksum, over bytes 1 to length - 2, in its last byte.
int checkReadReply(const QByteArray &reply, int length)
{
    if (length > reply.size() || length < 2)
        return Cache::ReplyInvalid;
    return sumOfBytes(reply, 1, length - 2) == uchar(reply.at(length - 1)) ? Cache::ReplyReadOk : Cache::ReplyInvalid;
}

} // namespace

namespace Cache {

int checkReplyA(const FrameInfo &frame, const QByteArray &reply, int length)
{
    // A write is acknowledged by the single byte "O"; what the host says it
    // received does not matter, the bytes do.
    if (frame.var.isWrite == 1)
        return reply.size() == 1 && uchar(reply.at(0)) == Protocol::WriteAck ? ReplyWriteAck : ReplyInvalid;
    return checkReadReply(reply, length);
}

int checkReplyB(const FrameInfo &frame, const QByteArray &reply, int length)
{
    if (frame.var.isWrite == 1)
        return checkVariantBAck(reply, length);
    return checkReadReply(reply, length);
}

} // namespace Cache
