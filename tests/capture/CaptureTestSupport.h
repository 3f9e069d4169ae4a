// Small helpers the capture tests share.
#ifndef CORVALIN_TESTS_CAPTURE_SUPPORT_H
#define CORVALIN_TESTS_CAPTURE_SUPPORT_H

#include <QByteArray>

// Bytes written as hex, spaces allowed between them: "08 00 10".
inline QByteArray fromHex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

#endif
