#include "CsvLog.h"

namespace {

QString cell(const QString &text)
{
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QString quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

} // namespace

QString CsvLog::line(const QStringList &cells)
{
    QStringList out;
    for (const QString &c : cells)
        out.append(cell(c));
    return out.join(",");
}

bool CsvLog::open(const QString &path, const QStringList &header, QString *error)
{
    headerLine_ = line(header).toUtf8() + "\r\n";
    const QByteArray &headerLine = headerLine_;
    file_.setFileName(path);
    if (file_.exists() && file_.size() > 0) {
        if (!file_.open(QIODevice::ReadOnly)) {
            *error = QString("cannot read %1: %2").arg(path, file_.errorString());
            return false;
        }
        // The header is a record, which a line end in a quoted name carries on.
        QByteArray first = file_.readLine();
        while (first.count('"') % 2 != 0 && !file_.atEnd())
            first += file_.readLine();
        char last = '\n';
        lineOpen_ = file_.seek(file_.size() - 1) && file_.getChar(&last) && last != '\n';
        file_.close();
        if (first.trimmed() != headerLine.trimmed()) {
            *error = QString("%1 already holds a log of other columns (its header is %2); give another file")
                         .arg(path, QString::fromUtf8(first.trimmed()));
            return false;
        }
    }
    // Unbuffered: a row goes to the file in one write, and a failed one
    // leaves nothing behind to go out later.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QString("cannot write %1: %2").arg(path, file_.errorString());
        return false;
    }
    if (file_.size() == 0 && !writeAll(headerLine)) {
        *error = QString("cannot write %1: %2").arg(path, file_.errorString());
        file_.resize(0);
        file_.close();
        return false;
    }
    return true;
}

bool CsvLog::writeRow(const QStringList &cells)
{
    if (!file_.isOpen())
        return false;
    const qint64 before = file_.isSequential() ? -1 : file_.size();
    QByteArray bytes;
    // A log emptied while it is written (rotated by copying it away and
    // truncating it) starts again with its header.
    if (before == 0)
        bytes = headerLine_;
    // A last line left without its end (by an editor, or a crash) is ended
    // before the first row, which would else be read as its continuation.
    else if (lineOpen_)
        bytes = "\r\n";
    bytes += line(cells).toUtf8() + "\r\n";
    if (writeAll(bytes)) {
        lineOpen_ = false;
        return true;
    }
    // Part of a row would be read as a row of values (a cut number among
    // them): the file ends after the last whole row.
    const QString why = file_.errorString();
    if (before >= 0)
        file_.resize(before);
    error_ = why;
    return false;
}

bool CsvLog::writeAll(const QByteArray &bytes)
{
    // A short write (the disk filling up) is followed by one for the rest,
    // which fails and says why.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file_.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void CsvLog::close()
{
    if (file_.isOpen())
        file_.close();
}
