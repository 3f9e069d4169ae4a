// Frames of both protocol variants in words: what a request asks for and what
// a reply carries, for the replay tool's reports. Reads only the bytes given.
#ifndef CORVALIN_HOST_FRAMETEXT_H
#define CORVALIN_HOST_FRAMETEXT_H

#include "CaptureFormat.h"

#include <QByteArray>
#include <QString>

namespace Capture {

// The header gives the variant and, for variant A, the data type the command
// alone does not tell (a 32-bit integer and a float share their commands).
QString describeRequest(const RecordHeader &header, const QByteArray &frame);
QString describeReply(const RecordHeader &header, const QByteArray &reply);

} // namespace Capture

#endif
