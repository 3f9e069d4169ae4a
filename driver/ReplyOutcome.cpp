#include "driver/ReplyOutcome.h"

#include "cache/ReplyCheck.h"
#include "corvalin/CorvalinApi.h"
#include "driver/ProtocolVariant.h"

namespace {

// Owner kinds 0 to 11 are added to a failure code; any other counts as 0.
int ownerOffset(int ownerKind)
{
    return ownerKind >= 0 && ownerKind <= 11 ? ownerKind : 0;
}

ReplyOutcome ownLinkOutcome(const ProtocolVariant &variant, const FrameInfo &head, const QByteArray &reply, int length)
{
    const int expected = head.replyLen;
    const int k = ownerOffset(head.var.ownerKind);
    if (expected == 0 && length == 0)
        return {ResultOk, false}; // a frame that expects no reply got none
    if (length == 0)
        return {ResultNoReply + k, false};
    if (length != expected && expected != -1)
        return {ResultWrongLength + k, false};
    switch (variant.checkReply(head, reply, length)) {
    case Cache::ReplyReadOk: return {ResultOk, true};
    case Cache::ReplyWriteAck: return {ResultOk, false};
    default: return {ResultInvalidReply + k, false};
    }
}

ReplyOutcome foreignLinkOutcome(const ProtocolVariant &variant, const FrameInfo &head, const QByteArray &reply,
                                int length, int frameIndex)
{
    const int expected = head.replyLen;
    const int k = ownerOffset(head.var.ownerKind);
    if (expected == 0 && length == 0)
        return {ResultForeignOk, false};
    if (length == 0)
        return {ResultForeignNoReply + k, false};
    if (length != expected && expected != -1)
        return {ResultForeignWrongLength + k, false};
    const int verdict = variant.checkReply(head, reply, length);
    if (verdict == Cache::ReplyInvalid)
        return {ResultForeignInvalidReply + k, false};
    if (head.var.aux1 != -1)
        return {ResultForeignOk, false};
    // A write acknowledgement carries no data to decode.
    return {frameIndex == 1 ? ResultForeignOk : ResultOk, verdict == Cache::ReplyReadOk};
}

} // namespace

ReplyOutcome judgeReply(const ProtocolVariant &variant, const FrameInfo &head, const QByteArray &reply, int length,
                        bool ownLink, int frameIndex)
{
    return ownLink ? ownLinkOutcome(variant, head, reply, length)
                   : foreignLinkOutcome(variant, head, reply, length, frameIndex);
}

bool isSuccess(int code)
{
    return code == ResultOk || code == ResultForeignOk;
}
