// RS-485 on a serial port: the kernel's own half-duplex mode, in which the
// port's driver raises RTS while it sends, so that a two-wire transceiver
// talks only when the host has a frame to send.
#ifndef CORVALIN_HOST_RS485_H
#define CORVALIN_HOST_RS485_H

#include <QString>

struct Rs485Settings
{
    bool enabled = false;
    int delayBeforeMs = 0; // RTS up this long before the first bit
    int delayAfterMs = 0;  // and kept up this long after the last
};

class Rs485Mode
{
public:
    // Turns the mode on for an open port; false with why when the port
    // cannot do it (a pseudo-terminal, a USB adapter without it, ...).
    // The port's earlier settings are kept to be put back by restore().
    bool enable(int fd, const Rs485Settings &settings, QString *error);
    // Puts back what the port had before enable(), while it is still open.
    void restore();

private:
    int fd_ = -1;
    unsigned char saved_[32] = {}; // the kernel's record, kept opaque here
};

#endif
