#include "driver/ProtocolVariant.h"

#include "cache/ReplyCheck.h"
#include "cache/ReplyDecoder.h"
#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"

namespace {

bool writeFrameB(const VarInfo &var, FrameInfo *out)
{
    *out = Protocol::writeB(var); // every write has a variant B frame
    return true;
}

const ProtocolVariant VariantA = {
    "A",   Protocol::readFramesA, Protocol::fillReadA, Protocol::writeA, Cache::checkReplyA, Cache::decodeReply, true,
    false,
};

const ProtocolVariant VariantB = {
    "B", Protocol::readFramesB, Protocol::fillReadB, writeFrameB, Cache::checkReplyB, Cache::decodeReply, false, true,
};

} // namespace

const ProtocolVariant &protocolVariant(int variant)
{
    return variant == 0 ? VariantA : VariantB;
}
