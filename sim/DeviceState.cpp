#include "DeviceState.h"

#include "DeviceModel.h"

#include <QJsonArray>
#include <QMap>

namespace Device {

QJsonObject deviceStateJson(const DeviceModel &model)
{
    QMap<int, QJsonObject> areas[2]; // by station
    for (const WordEntry &e : model.nonZeroWords())
        areas[e.area][e.station].insert(QString(QLatin1String("%1")).arg(e.address, 4, 16, QLatin1Char('0')).toUpper(),
                                        int(e.value));

    QMap<int, bool> stationNos;
    for (int a = 0; a < 2; ++a) {
        for (int s : areas[a].keys())
            stationNos.insert(s, true);
    }
    QJsonArray stations;
    for (int s : stationNos.keys()) {
        QJsonObject station;
        station.insert(QLatin1String("station"), s);
        station.insert(QLatin1String("D"), areas[AreaD].value(s));
        station.insert(QLatin1String("W"), areas[AreaW].value(s));
        stations.append(station);
    }
    QJsonObject root;
    root.insert(QLatin1String("stations"), stations);
    return root;
}

} // namespace Device
