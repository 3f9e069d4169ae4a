// What differs between the two protocol variants, as one table of functions
// each: the request builders, the reply check, the decoding, and what the
// driver does with a write besides sending it. The driver takes the table for
// the settings' variant when it builds a request and keeps it with the
// request's frames, so nothing else asks which variant is in use.
#ifndef CORVALIN_DRIVER_PROTOCOLVARIANT_H
#define CORVALIN_DRIVER_PROTOCOLVARIANT_H

#include "corvalin/HostRecords.h"

class RegisterCache;

struct ProtocolVariant
{
    const char *name;
    // The number of frames of a read of var, and the in-place builder of
    // frame index of it (protocol/ReadRequests.h: frame.var is set).
    int (*readFrames)(const VarInfo &var);
    void (*fillRead)(FrameInfo &frame, int index);
    // The one frame of a write; false, out untouched, when none can be built.
    bool (*buildWrite)(const VarInfo &var, FrameInfo *out);
    // A Cache::ReplyVerdict for the reply to frame.
    int (*checkReply)(const FrameInfo &frame, const QByteArray &reply, int length);
    // Lays the data of a valid read reply into the cache (cache lock held).
    void (*decode)(RegisterCache &cache, const FrameInfo &frame, int frameIndex, const QByteArray &reply);
    // The host hears of every write whose turn came (ChangeNotify).
    bool notifiesWrites;
    // The cache takes a write when its frame is built even while the link
    // is failing; otherwise only while it is not.
    bool cachesWritesWhileFailing;
};

// The table for a ComInfo variant: 0 is variant A, any other value variant B.
const ProtocolVariant &protocolVariant(int variant);

#endif
