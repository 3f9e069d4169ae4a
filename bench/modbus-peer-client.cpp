// The libmodbus side of the end-to-end comparison: an RTU client that reads
// one holding register per exchange, a fixed number of times or for a
// duration, and prints one JSON line with the exchange count, the failures
// and the elapsed time.
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void usage(const char *program)
{
    std::fprintf(stderr, "usage: %s --port PATH [--count N | --duration S] [--baud B] [--address A]\n", program);
}

} // namespace

int main(int argc, char **argv)
{
    const char *port = nullptr;
    long count = 1000;
    double duration = 0;
    int baud = 115200;
    int address = 0;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) {
            usage(argv[0]);
            return 2;
        }
        if (std::strcmp(argv[i], "--port") == 0)
            port = argv[++i];
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--duration") == 0)
            duration = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--baud") == 0)
            baud = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--address") == 0)
            address = std::atoi(argv[++i]);
        else {
            usage(argv[0]);
            return 2;
        }
    }
    if (!port || count <= 0) {
        usage(argv[0]);
        return 2;
    }

    modbus_t *ctx = modbus_new_rtu(port, baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "modbus-peer-client: %s: %s\n", port, modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 200000);

    long failures = 0;
    uint16_t value = 0;
    const double start = now();
    const double end = start + duration;
    long done = 0;
    for (; duration > 0 ? now() < end : done < count; ++done) {
        if (modbus_read_registers(ctx, address, 1, &value) != 1)
            ++failures;
    }
    const double elapsed = now() - start;
    std::printf("{\"exchanges\": %ld, \"failures\": %ld, \"elapsed_s\": %.6f, \"last_value\": %u}\n", done, failures,
                elapsed, unsigned(value));
    modbus_close(ctx);
    modbus_free(ctx);
    return failures == 0 ? 0 : 1;
}
