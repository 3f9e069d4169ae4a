// Small helpers the capture tests share.
#ifndef CORVALIN_TESTS_CAPTURE_SUPPORT_H
#define CORVALIN_TESTS_CAPTURE_SUPPORT_H

#include "host/CaptureSetup.h"
#include "host/ReplaySession.h"

#include <QByteArray>
#include <QList>

// Bytes written as hex, spaces allowed between them: "08 00 10".
inline QByteArray fromHex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The host calls of a loaded trace, read from its calls files as the replay
// reads them.
inline QList<Capture::HostCall> callsOf(const LoadedTrace &trace)
{
    QList<Capture::HostCall> calls;
    Capture::CallReader reader(trace.setup, trace.parts);
    Capture::HostCall call;
    while (reader.next(&call))
        calls.append(call);
    return calls;
}

#endif
