// Lets GoogleTest print Qt texts in failure messages.
#ifndef CORVALIN_TESTS_HOST_QTPRINTERS_H
#define CORVALIN_TESTS_HOST_QTPRINTERS_H

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}

#endif
