// Initial device values from a JSON document (corvalin-sim --init): a list
// of typed values, and/or raw words per station as --state-out writes them.
#ifndef CORVALIN_SIM_INITVALUES_H
#define CORVALIN_SIM_INITVALUES_H

#include <QByteArray>
#include <QString>

namespace Device {

class DeviceModel;

// Applies the document to the model in order. On an error returns false with
// a message naming the entry; entries before it have been applied.
bool loadInitValues(const QByteArray &json, DeviceModel &model, QString *error);

// The same from a file.
bool loadInitFile(const QString &path, DeviceModel &model, QString *error);

// Data type by name ("bit", "int16", "int32", "w16", "w32", "float") or by
// number text "0".."5"; -1 when unknown.
int dataTypeByName(const QString &name);

} // namespace Device

#endif
