#pragma once

// The record of one discovered device and the constant tables that name its fields, the device
// families and the OEM brands. A record is a plain value: copies are independent, so records can
// be handed to pool threads and queued signals freely. The tables are built during static
// initialisation, never change afterwards and may be read from any thread without locking.

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>

enum class DeviceField {
    Code = 0,
    ModuleId,
    Group,
    Description,
    Brand,
    SerialNumber,
    Firmware,
    Mac,
    Ip,
    Netmask,
    Gateway,
    Dhcp,
};
inline constexpr int deviceFieldCount = 12;

enum class DeviceFamily { PowerSupplySystems = 0, Beamline, CurrentTransducers, Tools };
enum class DeviceBrand { None = 0, Bellward, Dorven, Faskore, Holmgraven };

// How a record's `dhcp` text reads: "1" on, "0" off, anything else (empty included) unknown.
enum class DhcpState { On, Off, NotAvailable };

struct Device_t {
    QString code;
    QString moduleId;
    QString group;
    QString description;
    QString brand;
    QString serialNumber;
    QString firmware;
    QString mac;
    QString ip;
    QString netmask;
    QString gateway;
    QString dhcp;
    // One single-entry map per answer key that is not a field key, in the answer's key order.
    QList<QMap<QString, QString>> additionalInfo;

    // Field access by number, the same number that keys `fieldKeys` and `fieldLabels`.
    // An out-of-range number reads as the empty string and writes nothing.
    QString field(DeviceField which) const;
    void setField(DeviceField which, const QString &value);

    DhcpState dhcpState() const;

    friend bool operator==(const Device_t &, const Device_t &) = default;
};
Q_DECLARE_METATYPE(Device_t)

// A MAC text reduced to its letters and digits, upper-cased: two spellings of one address
// ("02:51:0a:..." and "02-51-0A-...") give the same key.
QString macKey(const QString &mac);

// An immutable table from a small enumeration to text; keys outside it read as "".
template<typename Key, std::size_t N> class TextTable
{
public:
    explicit TextTable(std::array<QString, N> texts) : m_texts(std::move(texts)) { }

    QString value(int key) const
    {
        return key >= 0 && static_cast<std::size_t>(key) < N ? m_texts[static_cast<std::size_t>(key)] : QString();
    }
    QString value(Key key) const { return value(static_cast<int>(key)); }
    QString operator[](Key key) const { return value(key); }
    QString operator[](int key) const { return value(key); }
    static constexpr int size() { return static_cast<int>(N); }

private:
    std::array<QString, N> m_texts;
};

extern const TextTable<DeviceFamily, 4> familyNames;
extern const TextTable<DeviceField, deviceFieldCount> fieldKeys;
extern const TextTable<DeviceField, deviceFieldCount> fieldLabels;
extern const TextTable<DeviceBrand, 5> brandNames;
extern const TextTable<DeviceBrand, 5> brandIconSuffixes;
