// The line corvalin-sim serves on: a pseudo-terminal it creates, or a real
// serial device set up through termios. Both end in a raw, non-blocking fd.
#ifndef CORVALIN_SIM_SERIALLINE_H
#define CORVALIN_SIM_SERIALLINE_H

#include <QString>

namespace Device {

struct LineSettings
{
    int baud = 9600;
    char parity = 'N'; // 'N', 'E' or 'O'
    int dataBits = 8;  // 5..8
    int stopBits = 1;  // 1 or 2
};

class SerialLine
{
public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // A new pseudo-terminal in raw mode; path() is its slave side for clients.
    // The slave stays open here too, so that a client closing it does not
    // hang the line up for the next one.
    bool openPty(QString *error);

    // A serial device with the given settings.
    bool openDevice(const QString &path, const LineSettings &settings, QString *error);

    int fd() const { return m_fd; }
    QString path() const { return m_path; }

    // Whether a baud rate has a termios speed.
    static bool baudSupported(int baud);

private:
    void close();

    int m_fd;
    int m_slaveFd;
    QString m_path;
};

} // namespace Device

#endif
