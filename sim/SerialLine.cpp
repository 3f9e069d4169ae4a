#include "SerialLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Device {

namespace {

struct BaudCode
{
    int baud;
    speed_t code;
};

const BaudCode Bauds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedCode(int baud, speed_t *code)
{
    for (const BaudCode &b : Bauds) {
        if (b.baud == baud) {
            *code = b.code;
            return true;
        }
    }
    return false;
}

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool makeRaw(int fd, QString *error)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        *error = systemError("tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        *error = systemError("tcsetattr");
        return false;
    }
    return true;
}

} // namespace

SerialLine::SerialLine() : m_fd(-1), m_slaveFd(-1) {}

SerialLine::~SerialLine()
{
    close();
}

void SerialLine::close()
{
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = m_slaveFd = -1;
}

bool SerialLine::baudSupported(int baud)
{
    speed_t code;
    return speedCode(baud, &code);
}

bool SerialLine::openPty(QString *error)
{
    close();
    m_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_fd < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    if (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0) {
        *error = systemError("grantpt/unlockpt");
        close();
        return false;
    }
    const char *name = ptsname(m_fd);
    if (!name) {
        *error = systemError("ptsname");
        close();
        return false;
    }
    m_path = QString::fromLocal8Bit(name);
    m_slaveFd = ::open(name, O_RDWR | O_NOCTTY);
    // Raw on the slave side: no echo, no line editing, no CR/LF translation.
    if (m_slaveFd < 0 || !makeRaw(m_slaveFd, error)) {
        if (m_slaveFd < 0)
            *error = systemError("open pty slave");
        close();
        return false;
    }
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool SerialLine::openDevice(const QString &path, const LineSettings &settings, QString *error)
{
    close();
    speed_t speed;
    if (!speedCode(settings.baud, &speed)) {
        *error = QString(QLatin1String("unsupported baud rate %1")).arg(settings.baud);
        return false;
    }
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        *error = QLatin1String("--device ") + path + QLatin1String(": ") + systemError("open");
        return false;
    }
    m_path = path;
    termios tio;
    if (tcgetattr(m_fd, &tio) != 0) {
        *error = QLatin1String("--device ") + path + QLatin1String(" is not a serial device (")
            + systemError("tcgetattr") + QLatin1Char(')');
        close();
        return false;
    }
    // Held as the poll tool holds its port, so that two programs never
    // answer on one line at once.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        *error = QLatin1String("--device ") + path + QLatin1String(": in use by another program");
        close();
        return false;
    }
    ::ioctl(m_fd, TIOCEXCL, nullptr);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[qBound(5, settings.dataBits, 8) - 5];
    if (settings.parity == 'E')
        tio.c_cflag |= PARENB;
    else if (settings.parity == 'O')
        tio.c_cflag |= PARENB | PARODD;
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        *error = systemError("tcsetattr");
        close();
        return false;
    }
    tcflush(m_fd, TCIOFLUSH);
    return true;
}

} // namespace Device
