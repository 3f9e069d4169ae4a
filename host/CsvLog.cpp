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
    const QByteArray headerLine = line(header).toUtf8() + "\r\n";
    file_.setFileName(path);
    if (file_.exists() && file_.size() > 0) {
        if (!file_.open(QIODevice::ReadOnly)) {
            *error = QString("cannot read %1: %2").arg(path, file_.errorString());
            return false;
        }
        const QByteArray first = file_.readLine();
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
    if (file_.size() == 0 && file_.write(headerLine) != headerLine.size()) {
        *error = QString("cannot write %1: %2").arg(path, file_.errorString());
        file_.close();
        return false;
    }
    return true;
}

bool CsvLog::writeRow(const QStringList &cells)
{
    if (!file_.isOpen())
        return false;
    const QByteArray bytes = line(cells).toUtf8() + "\r\n";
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
