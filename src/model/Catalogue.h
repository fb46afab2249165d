#pragma once

// The device catalogue: the compiled-in XML list of supported device types, and the lookups that
// map a module code to its family, product group, picture and description. Codes compare exactly,
// letter case included. The built-in catalogue is parsed once on first use and then only read,
// so lookups are safe from any thread; a `Catalogue` can also be built from other XML (tests).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Resource path of the built-in catalogue.
inline constexpr char catalogueResourcePath[] = ":/files/resources/devices.xml";

// Child positions of a `device` element.
enum class CatalogueColumn { Id = 0, Family = 1, Group = 2, Image = 3, Description = 4 };

class Catalogue
{
public:
    // Parses `xml`; XML that does not parse gives a catalogue that answers "" to everything.
    explicit Catalogue(const QByteArray &xml);

    // The built-in catalogue from the resource, parsed on first use.
    static const Catalogue &builtIn();

    // The text of child `position` of the record whose element text equals `code`, or "".
    //
    // Matching follows the XML file's order: the first element below the root, in that order, whose
    // complete text (all text beneath it, run together) equals `code` is the match, and the answer
    // comes from the match's parent. For a well-formed catalogue that is the `id` element.
    QString lookup(const QString &code, int position) const;
    QString lookup(const QString &code, CatalogueColumn column) const { return lookup(code, static_cast<int>(column)); }

    bool isEmpty() const { return m_parents.isEmpty(); }

    // The same answer, computed the slow way: parse `xml` anew and walk the DOM. Kept as the
    // reference the cached lookup is checked against, and for the benchmark.
    static QString lookupUncached(const QByteArray &xml, const QString &code, int position);

private:
    // For every distinct complete text, the parent (index into m_parents) of its first element.
    QHash<QString, int> m_firstMatch;
    // For every parent of a match: the value of each child node's first child, by position.
    QList<QStringList> m_parents;
};

// Lookups on the built-in catalogue.
QString catalogueLookup(const QString &code, int position);
QString familyOf(const QString &code);
QString groupOf(const QString &code);
QString imageOf(const QString &code);
QString descriptionOf(const QString &code);

// Family tests: the family of `code` against the family of a code the catalogue is known to hold.
bool isPowerSupply(const QString &code); // family of "1100"
bool isBeamline(const QString &code); // family of "2100"
bool isCurrentTransducer(const QString &code); // family of "3100"

// Literal code tests shared across the application (exact, case-sensitive).
namespace codes {
inline constexpr char bridgeModule[] = "4100"; // a bridge module with nothing known behind it
inline constexpr char bipolarSupply[] = "4200"; // the bipolar supply behind a bridge
inline constexpr char recoveryPowerSupply[] = "1F80";
inline constexpr char dcLinkPowerSupply[] = "1400";
inline constexpr char flashPowerSupply[] = "1600"; // power supply with a beamline-style flash
inline constexpr char recoveryBeamline[] = "2180";
inline constexpr char toolsModule[] = "6100";
inline constexpr char brandedPowerSupply[] = "1900";
} // namespace codes

// "4100" or "4200": reached through a serial bridge.
bool isSerialBridgeDevice(const QString &code);
// "4100": the record of a bridge module.
bool isBridgeModule(const QString &code);
// "1F80": a power supply in recovery mode.
bool isRecoveryModePowerSupply(const QString &code);
// "1400": a power supply whose update checks the DC-link voltage first.
bool isDcLinkPowerSupply(const QString &code);
// "1600": a power supply read and flashed like a beamline instrument.
bool isFlashPowerSupply(const QString &code);
// "2180": a beamline instrument in recovery mode.
bool isRecoveryModeBeamline(const QString &code);
// "6100": the tools module.
bool isToolsModule(const QString &code);
// "1900": a power supply sold under OEM brands, with a picture per brand.
bool hasBrandIcons(const QString &code);
