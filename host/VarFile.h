// The poll tool's variables file: a JSON list of named PLC variables, checked
// entry by entry so that a bad file is refused with the entry and the reason.
#ifndef CORVALIN_HOST_VARFILE_H
#define CORVALIN_HOST_VARFILE_H

#include "EngineeringValue.h"

#include <QByteArray>
#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QVector>
#include <QString>

#include <cstring>
#include <functional>

// How one variable's values are shown and written. Most variables keep the
// defaults and have none; neighbours that agree share one.
struct PollVarLook : public QSharedData
{
    QString unit;
    QString description;
    double scale = 1;
    double offset = 0;
    bool hasFormat = false; // the entry named its own format
    ValueFormat format = ValueFormat::Dec;

    bool operator==(const PollVarLook &o) const
    {
        // Bit for bit: an offset of -0 is not quite 0.
        return unit == o.unit && description == o.description && std::memcmp(&scale, &o.scale, sizeof scale) == 0
            && std::memcmp(&offset, &o.offset, sizeof offset) == 0 && hasFormat == o.hasFormat && format == o.format;
    }
};

// One variable of the file, with its defaults filled in. Kept small and
// movable: a file of 100,000 variables holds this many of them in one array.
struct PollVar
{
    QString name;
    QString addrText; // as the driver wants it: hex for words, decimal bit number
    int regAddr = 0;  // what the address parser made of addrText
    int count = 1;
    qint8 dataType = 1;      // 0 bit, 1/3 16-bit, 2/4 32-bit, 5 float
    quint8 stationNo = 1;    // 0 to 255
    bool hasStation = false; // the entry named its own station

    // How values are shown and written.
    const QString &unit() const { return look_ ? look_->unit : defaultLook().unit; }
    const QString &description() const { return look_ ? look_->description : defaultLook().description; }
    double scale() const { return look_ ? look_->scale : 1; }
    double offset() const { return look_ ? look_->offset : 0; }
    bool hasFormat() const { return look_ && look_->hasFormat; }
    ValueFormat format() const { return look_ ? look_->format : ValueFormat::Dec; }
    // To change them; this variable's own from then on.
    PollVarLook &look();
    // Takes other's when they are the same, so that both hold one.
    void shareLookOf(const PollVar &other);

    bool scaled() const { return scale() != 1 || offset() != 0; }
    // The view of its values, with --format as the default format.
    ValueView view(ValueFormat defaultFormat) const;

private:
    static const PollVarLook &defaultLook();
    QSharedDataPointer<PollVarLook> look_;
};
Q_DECLARE_TYPEINFO(PollVar, Q_MOVABLE_TYPE);

// The file's variables in their order.
typedef QVector<PollVar> PollVarList;

// The driver's address parser (selector = data type); negative means invalid.
typedef std::function<int(int selector, const QString &text)> AddressCheck;

struct VarFileResult
{
    bool ok = false;
    QString error; // which entry and why, when !ok
    PollVarList vars;
    bool anyStation = false; // some entry names its station: multi-station operation
};

// Data type names of the file; -1 for an unknown name.
int dataTypeFromName(const QString &name);
QString dataTypeName(int dataType);

// Registers (or bits) one value of the type occupies.
inline int unitsPerValue(int dataType)
{
    return (dataType == 2 || dataType == 4 || dataType == 5) ? 2 : 1;
}

// Reads the usual file entry by entry, never holding it as one parsed
// document; the rest, and every error, goes through parseVarFileAtOnce.
VarFileResult parseVarFile(const QByteArray &json, int defaultStation, const AddressCheck &check);
// The entries of the usual file, read one at a time (a byte order mark
// before it, spaces, other top-level fields): true when the file was read so,
// with the variables in *result but not yet checked as a whole (their number
// of values, a name given to a value of another); false leaves the file, and
// every error, to parseVarFileAtOnce.
bool parseVarFileByEntry(const QByteArray &json, int defaultStation, const AddressCheck &check, VarFileResult *result);
// The file parsed as one document; the same answer as parseVarFile.
VarFileResult parseVarFileAtOnce(const QByteArray &json, int defaultStation, const AddressCheck &check);
// The largest variables file read; larger ones, and anything that is not a
// regular file, are refused before reading.
const qint64 VarFileMaxBytes = 64 * 1024 * 1024;
// The most values a file may come to (a bit or a word value each, a 32-bit
// value taking two registers): what 64 MB of single values can hold, and
// far less than would exhaust a 32-bit program's memory once each is given
// its definition, read and state.
const qint64 VarFileMaxValues = 2 * 1024 * 1024;
VarFileResult loadVarFile(const QString &path, int defaultStation, const AddressCheck &check);

// Variant A carries 16-bit word addresses: the first entry that reaches
// above FFFF (with all its values), named; empty when none does.
QString wordAddressError(const PollVarList &vars, int variant);

#endif
