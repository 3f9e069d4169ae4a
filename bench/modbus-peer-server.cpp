// The libmodbus side of the end-to-end comparison: an RTU server on a
// pseudo-terminal it creates, holding the master side as a device simulator
// does, so that a client opens the slave path. It answers until SIGTERM or
// SIGINT, which end it at once: libmodbus resumes its wait for a request
// after a signal, so a flag would never be seen.
#include <modbus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void stop(int)
{
    _exit(0);
}

bool makeRaw(int fd)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int registers = 16;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--registers") == 0 && i + 1 < argc) {
            registers = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--registers N]\n", argv[0]);
            return 2;
        }
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("modbus-peer-server: posix_openpt");
        return 1;
    }
    const char *name = ptsname(master);
    // The slave stays open here, so that a client closing it does not hang
    // the line up; raw, like a serial line.
    const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0 || !makeRaw(slave)) {
        std::perror("modbus-peer-server: pty slave");
        return 1;
    }

    // The context never opens a device of its own: it works on the master.
    modbus_t *ctx = modbus_new_rtu(name, 115200, 'N', 8, 1);
    modbus_mapping_t *map = ctx ? modbus_mapping_new(0, 0, registers, 0) : nullptr;
    if (!ctx || !map) {
        std::fprintf(stderr, "modbus-peer-server: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 0; i < registers; ++i)
        map->tab_registers[i] = uint16_t(0x1234 + i);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, master);

    signal(SIGTERM, stop);
    signal(SIGINT, stop);

    std::printf("modbus-peer-server: serving on %s\n", name);
    std::fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc < 0 && (errno == EIO || errno == EBADF))
            break; // the line is gone: nothing can come any more
    }
    modbus_mapping_free(map);
    modbus_free(ctx); // not modbus_close: the context opened nothing
    close(slave);
    close(master);
    return 0;
}
