// A CSV log of the values: one header row of names, one row per refresh,
// each row flushed at once so that a log cut short by a crash or a pulled
// cable still holds every row written before.
#ifndef CORVALIN_HOST_CSVLOG_H
#define CORVALIN_HOST_CSVLOG_H

#include <QFile>
#include <QString>
#include <QStringList>

class CsvLog
{
public:
    // Opens the file for appending. A new or empty file gets the header; a
    // file that already holds rows must start with the same header, so that
    // rows of different columns never share one file.
    bool open(const QString &path, const QStringList &header, QString *error);
    bool isOpen() const { return file_.isOpen(); }

    // One row, flushed; false once the file cannot be written, and then
    // nothing of the row is left in it.
    bool writeRow(const QStringList &cells);
    QString errorText() const { return error_; }
    void close();

    // One line of cells, quoted where a cell needs it, without the line end.
    static QString line(const QStringList &cells);

private:
    bool writeAll(const QByteArray &bytes);

    QFile file_;
    QByteArray headerLine_;
    bool lineOpen_ = false; // the file ends in a line without its line end
    QString error_;
};

#endif
