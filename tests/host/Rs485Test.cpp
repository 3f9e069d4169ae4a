// RS-485 mode on a port that has none: a pseudo-terminal says so.
#include "Rs485.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

TEST(Rs485, APseudoTerminalHasNone)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Rs485Mode mode;
    QString error;
    Rs485Settings settings;
    settings.enabled = true;
    EXPECT_FALSE(mode.enable(slave, settings, &error));
    EXPECT_TRUE(error.contains("pseudo-terminal")) << error.toStdString();
    mode.restore(); // nothing to put back
    close(slave);
    close(master);
}

} // namespace
