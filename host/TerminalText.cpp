#include "TerminalText.h"

#include <QStringList>

QString terminalSafe(const QString &text)
{
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const ushort c = out.at(i).unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out[i] = QChar(0xFFFD);
    }
    return out;
}

QString terminalSafeLines(const QString &text)
{
    QStringList lines = text.split('\n');
    for (QString &line : lines)
        line = terminalSafe(line);
    return lines.join('\n');
}
