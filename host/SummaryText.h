// The closing text of a poll run, as lines. A part may be a writer that
// yields its lines only when the text is written, so that the statistics of
// 100,000 variables are written in pieces and never held whole.
#ifndef CORVALIN_HOST_SUMMARYTEXT_H
#define CORVALIN_HOST_SUMMARYTEXT_H

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class SummaryText
{
public:
    typedef std::function<void(const QString &line)> LineSink;
    typedef std::function<void(const LineSink &sink)> LineWriter;

    void append(const QString &line)
    {
        parts_.append([line](const LineSink &sink) { sink(line); });
    }
    void append(const QStringList &lines)
    {
        for (const QString &line : lines)
            append(line);
    }
    void append(const LineWriter &writer) { parts_.append(writer); }

    // Every line in order.
    void write(const LineSink &sink) const
    {
        for (const LineWriter &part : parts_)
            part(sink);
    }
    // The lines joined by newlines, as one text.
    QString joined() const
    {
        QString text;
        bool first = true;
        write([&](const QString &line) {
            if (!first)
                text += '\n';
            text += line;
            first = false;
        });
        return text;
    }

private:
    QList<LineWriter> parts_;
};

#endif
