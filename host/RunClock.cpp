#include "RunClock.h"

#include <QDateTime>

QString isoUtc(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toUTC().toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");
}

void RunClock::start()
{
    timer_.start();
    startWallMs_ = QDateTime::currentMSecsSinceEpoch();
}

QString RunClock::stamp(qint64 tMs) const
{
    if (stamps_ == Iso)
        return iso(tMs);
    return QString::number(tMs / 1000.0, 'f', 3);
}
