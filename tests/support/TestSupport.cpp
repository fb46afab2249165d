/*
 * Reads test fixtures, builds a sample device record and renders records as text for test output.
 * hexFixture() takes its raw text from fixture() and decodes it in a single pass, giving up with a
 * warning and an empty result at the first syntax error. The describe() functions supply the text
 * that the QTest::toString specialisations print when a comparison fails. The boot program is read
 * from the source tree, by a path fixed at compile time.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

// An empty fixture and an unreadable one both give an empty array; the warning, which names the
// full path, tells them apart.
QByteArray fixture(const QString &name)
{
    QFile file(QDir(QStringLiteral(DM_FIXTURE_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("fixture %s cannot be read", qPrintable(file.fileName()));
        return QByteArray();
    }
    return file.readAll();
}

// "01 0A\nFF" becomes 010AFF and then three bytes. Unlike hexFixture() it reports no errors:
// QByteArray::fromHex skips characters that are not hex digits.
QByteArray hexBytes(const char *hex)
{
    QByteArray digits(hex);
    digits.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(digits);
}

// Each branch consumes one whole token and leaves `i` on the character after it. The text 4D "K\r"
// gives the bytes 4D 4B 0D.
QByteArray hexFixture(const QString &name)
{
    const QByteArray text = fixture(name);
    QByteArray bytes;
    // Returns an empty array rather than `bytes`, so what was decoded before the error is dropped.
    const auto fail = [&name](const char *why) {
        qWarning("fixture %s: %s", qPrintable(name), why);
        return QByteArray();
    };
    for (qsizetype i = 0; i < text.size();) {
        const char c = text.at(i);
        // Stops on the line break, which the blank branch then skips. A "#" inside quotes never
        // gets here, because the string branch consumes it as data.
        if (c == '#') {
            while (i < text.size() && text.at(i) != '\n')
                ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return fail("unterminated string");
                char d = text.at(i);
                // Tested before escapes are decoded, so that a \" which sets `d` to a quote below
                // is stored and does not end the string.
                if (d == '"')
                    break;
                if (d == '\\') {
                    if (++i >= text.size())
                        return fail("dangling escape");
                    switch (text.at(i)) {
                    case 'r':
                        d = '\r';
                        break;
                    case 'n':
                        d = '\n';
                        break;
                    case '0':
                        d = '\0';
                        break;
                    case '\\':
                        d = '\\';
                        break;
                    case '"':
                        d = '"';
                        break;
                    default:
                        return fail("unknown escape");
                    }
                }
                bytes.append(d);
            }
            // Steps over the closing quote, on which the loop stopped.
            ++i;
        } else {
            // Pairs need no blank between them: 4D4B is read as 4D and then 4B.
            if (i + 1 >= text.size())
                return fail("odd number of hex digits");
            bool ok = false;
            const int value = text.mid(i, 2).toInt(&ok, 16);
            if (!ok)
                return fail("not a hex pair");
            bytes.append(char(value));
            i += 2;
        }
    }
    return bytes;
}

Device_t supply(int host, const QString &moduleId)
{
    Device_t d;
    d.code = QStringLiteral("1100");
    d.moduleId = moduleId.isEmpty() ? QStringLiteral("PS-%1").arg(host) : moduleId;
    d.group = QStringLiteral("FPS");
    d.firmware = QStringLiteral("1.2.1100");
    d.serialNumber = QStringLiteral("SN-%1").arg(host);
    // Host 10 gives "02:51:0A:00:00:0A" but the address 10.0.0.10. Keep `host` within 0..255,
    // since 256 would need three hex digits here and is no valid last number of an address.
    d.mac = QStringLiteral("02:51:0A:00:00:%1").arg(host, 2, 16, QLatin1Char('0')).toUpper();
    d.ip = QStringLiteral("10.0.0.%1").arg(host);
    d.netmask = QStringLiteral("255.255.255.0");
    d.gateway = QStringLiteral("10.0.0.1");
    d.dhcp = QStringLiteral("0");
    return d;
}

// The quotes make empty values and trailing blanks visible, and a leading "+" marks entries that
// come from additionalInfo and not from the fixed fields.
QString describe(const Device_t &device)
{
    QStringList parts;
    for (int k = 0; k < deviceFieldCount; ++k) {
        const auto field = static_cast<DeviceField>(k);
        parts.append(fieldKeys[field] + QLatin1Char('=') + QLatin1Char('"') + device.field(field) + QLatin1Char('"'));
    }
    for (const auto &entry : device.additionalInfo) {
        for (auto it = entry.cbegin(); it != entry.cend(); ++it)
            parts.append(QLatin1Char('+') + it.key() + QLatin1Char('=') + QLatin1Char('"') + it.value()
                         + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}

// Each arg() call fills the lowest-numbered marker left, so the calls must follow the order of the
// markers; the two addresses share one call and fill %3 and %4.
QString describe(const ScanOptions &options)
{
    return QStringLiteral("scanTime=%1 sendUnicast=%2 startIp=%3 endIp=%4 nThreads=%5 waitWritten=%6 waitRead=%7 "
                          "waitConnected=%8")
        .arg(options.scanTime)
        .arg(options.sendUnicast)
        .arg(options.startIp.toString(), options.endIp.toString())
        .arg(options.nThreads)
        .arg(options.waitWritten)
        .arg(options.waitRead)
        .arg(options.waitConnected);
}

QString standInBootProgramPath()
{
    return QStringLiteral(DM_SOURCE_DIR "/tools/bootimage/stand-in-boot-program.bin");
}

// Returns an empty array without a warning when the file cannot be opened.
QByteArray standInBootProgram()
{
    QFile file(standInBootProgramPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
