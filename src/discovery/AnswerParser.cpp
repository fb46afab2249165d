/*
 * Decodes discovery datagrams into device records. The first 12 bytes select the form. A binary
 * answer is padded to a fixed size, its two code bytes pick a family layout through the catalogue,
 * and that layout decides how the bytes from offset 36 on are read; the addresses sit at the same
 * offsets in every layout. A text answer is cut out of the datagram by a routine chosen by the
 * receiving socket, then read as JSON. Bridge answers take a separate path that checks the length
 * instead of padding. No state is kept between calls.
 */
#include "discovery/AnswerParser.h"

#include "model/Catalogue.h"
#include "model/PeerServices.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cstdint>

namespace {

// Binary layout offsets.
constexpr int codeOffset = 12;
constexpr int macOffset = 14;
constexpr int ipOffset = 20;
constexpr int netmaskOffset = 24;
constexpr int gatewayOffset = 28;
constexpr int beamlineIdOffset = 36;
constexpr int firmwareOffset = 44;
constexpr int serialOffset = 48;
constexpr int idTextOffset = 52;
constexpr int idTextSize = 196;
// The text block starts where other layouts keep the firmware bytes, so these bytes mean nothing
// until the layout is known. Both this block and the identifier text end at offset 248.
constexpr int textBlockOffset = 44;
constexpr int textBlockSize = 204;

enum class Layout { PowerSupply, Beamline, CurrentTransducer, Tools, None };

// The offset must lie inside the buffer, so callers pad the answer or check its size first. The
// cast matters because char may be signed, and a byte such as 0xC0 would then give a negative
// table index.
std::uint8_t byteAt(const QByteArray &buffer, int offset)
{
    return static_cast<std::uint8_t>(buffer.at(offset));
}

// The texts below are written by hand rather than with QString::arg: a scan writes them for
// every answer, and a flood of answers makes that the scan's main cost.
constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

QString hexPair(std::uint8_t byte)
{
    const char text[2] = {lowerHex[byte >> 4], lowerHex[byte & 0xf]};
    return QString::fromLatin1(text, 2);
}

// Appends the decimal digits of `value` (0 to 255).
void appendDecimal(char *&out, std::uint8_t value)
{
    if (value >= 100)
        *out++ = char('0' + value / 100);
    // Testing the whole value rather than the tens digit keeps an inner zero: 105 writes 1, then
    // 10 % 10 = 0, then 5.
    if (value >= 10)
        *out++ = char('0' + value / 10 % 10);
    *out++ = char('0' + value % 10);
}

QString dottedQuad(const QByteArray &buffer, int offset)
{
    char text[16];
    char *out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *out++ = '.';
        appendDecimal(out, byteAt(buffer, offset + i));
    }
    return QString::fromLatin1(text, out - text);
}

QString macText(const QByteArray &buffer, int offset)
{
    char text[17];
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t byte = byteAt(buffer, offset + i);
        text[3 * i] = upperHex[byte >> 4];
        text[3 * i + 1] = upperHex[byte & 0xf];
        if (i < 5)
            text[3 * i + 2] = ':';
    }
    return QString::fromLatin1(text, sizeof text);
}

// Module identifiers are zero-terminated in the device's memory; the zero padding after the text
// is not part of it (shown, it would fill the table cell with blank boxes).
QByteArray untilZero(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

Layout layoutFor(const QString &code)
{
    // A flash supply takes the layout of a 2100, whatever family the catalogue gives its own code.
    const QString family = isFlashPowerSupply(code) ? familyOf(QStringLiteral("2100")) : familyOf(code);
    if (family == familyNames[DeviceFamily::PowerSupplySystems])
        return Layout::PowerSupply;
    if (family == familyNames[DeviceFamily::Beamline])
        return Layout::Beamline;
    if (family == familyNames[DeviceFamily::CurrentTransducers])
        return Layout::CurrentTransducer;
    if (family == familyNames[DeviceFamily::Tools])
        return Layout::Tools;
    return Layout::None;
}

// Lines of the power-supply text block, split at every CR LF with empty parts kept.
QStringList textBlockLines(const QByteArray &buffer)
{
    return QString::fromLocal8Bit(buffer.mid(textBlockOffset, textBlockSize)).split(QStringLiteral("\r\n"));
}

// Each serial byte as its two hex digits in reverse order: 0x12 gives "21", 0x05 gives "50".
QStringList reversedHexPairs(const QByteArray &buffer)
{
    QStringList pairs;
    for (int i = 0; i < 4; ++i) {
        QString pair = hexPair(byteAt(buffer, serialOffset + i));
        std::swap(pair[0], pair[1]);
        pairs.append(pair);
    }
    return pairs;
}

// Reads the four bytes as a signed big-endian number and marks up its decimal text. Bytes 00 12 D6
// 87 are 1234567, which becomes "12Y34W567"; a text of five characters or fewer stays a plain
// number.
QString beamlineSerial(const QByteArray &buffer)
{
    const std::uint32_t raw = (std::uint32_t(byteAt(buffer, serialOffset)) << 24)
        | (std::uint32_t(byteAt(buffer, serialOffset + 1)) << 16)
        | (std::uint32_t(byteAt(buffer, serialOffset + 2)) << 8) | std::uint32_t(byteAt(buffer, serialOffset + 3));
    QString serial = QString::number(static_cast<std::int32_t>(raw));
    if (serial.size() > 5) {
        serial.insert(2, QLatin1Char('Y'));
        // Position 5 already counts the Y inserted above, so the W lands after the fourth original
        // character.
        serial.insert(5, QLatin1Char('W'));
    }
    return serial;
}

QString currentTransducerSerial(const QByteArray &buffer)
{
    const QStringList h = reversedHexPairs(buffer);
    bool isNumber = false;
    // A pair with a hex letter, such as "a1", is no decimal number and counts as year 0, which
    // fails the range test below.
    int year = h[0].toInt(&isNumber, 10);
    if (!isNumber)
        year = 0;
    // Bytes 12 34 56 78 give the pairs 21, 43, 65, 87; year 21 is in range, so the serial reads
    // "21Y43W6587".
    if (year >= 16 && year <= 70)
        return h[0] + QLatin1Char('Y') + h[1] + QLatin1Char('W') + h[2] + h[3];

    QString t = h.join(QString());
    // Both cases leave eight characters with an A in third place. Bytes 01 23 45 67 give
    // "10325476", then "10A32547" once the A is in and the ninth character is dropped, and finally
    // "10A32X547".
    if (t.at(2).toUpper() != QLatin1Char('A')) {
        t.insert(2, QLatin1Char('A'));
        t.remove(8, 1);
    }
    t.insert(5, QLatin1Char('X'));
    return t.toUpper();
}

QString toolsSerial(const QByteArray &buffer)
{
    const QStringList h = reversedHexPairs(buffer);
    return h[0] + QLatin1Char('Y') + h[1] + QLatin1Char('W') + h[2] + h[3];
}

QString byteFirmware(const QByteArray &buffer)
{
    // The last two numbers run together: bytes 1, 2, 3, 4 read "1.2.34".
    char text[16];
    char *out = text;
    appendDecimal(out, byteAt(buffer, firmwareOffset));
    *out++ = '.';
    appendDecimal(out, byteAt(buffer, firmwareOffset + 1));
    *out++ = '.';
    appendDecimal(out, byteAt(buffer, firmwareOffset + 2));
    appendDecimal(out, byteAt(buffer, firmwareOffset + 3));
    return QString::fromLatin1(text, out - text);
}

const QString &unknown()
{
    static const QString text = QStringLiteral("Unknown");
    return text;
}

} // namespace

AnswerForm answerForm(const QByteArray &answer)
{
    // The view may not be longer than the answer, hence the minimum. A datagram shorter than the
    // prefix matches neither form.
    const QByteArrayView prefix = QByteArrayView(answer).first(qMin<qsizetype>(answer.size(), wire::answerPrefixSize));
    if (prefix == QByteArrayView(wire::binaryAnswerPrefix.data(), wire::binaryAnswerPrefix.size()))
        return AnswerForm::Binary;
    if (prefix == QByteArrayView(wire::textAnswerPrefix.data(), wire::textAnswerPrefix.size()))
        return AnswerForm::Text;
    return AnswerForm::Other;
}

// The padding lets the fixed offsets be read from a datagram of any length, with absent bytes
// reading as zero. The cut comes first, so the padding length cannot be negative.
QByteArray answerBuffer(const QByteArray &answer)
{
    QByteArray buffer = answer.left(wire::maxAnswerSize);
    buffer.append(QByteArray(wire::maxAnswerSize - buffer.size(), '\0'));
    return buffer;
}

Device_t parseBinaryAnswer(const QByteArray &answer)
{
    const QByteArray buffer = answerBuffer(answer);
    Device_t device;

    // A beamline variant that the catalogue does not hold reads as its base type: 2155 is 2100.
    QString code = hexPair(byteAt(buffer, codeOffset)) + hexPair(byteAt(buffer, codeOffset + 1));
    // This must come before the code is stored or looked up: layout, group, description and DHCP
    // all follow the reduced code.
    if (code.startsWith(QLatin1Char('2')) && familyOf(code).isEmpty())
        code.replace(2, 2, QStringLiteral("00"));
    device.code = code;

    const Layout layout = layoutFor(code);
    const QStringList lines = layout == Layout::PowerSupply ? textBlockLines(buffer) : QStringList();
    // More than three parts means at least three CR LF, so parts 0 to 2 are complete lines and the
    // zero padding falls into a later part.
    const bool fullBlock = lines.size() > 3;

    switch (layout) {
    case Layout::PowerSupply:
        device.moduleId = fullBlock ? lines.at(2) : unknown();
        device.serialNumber = fullBlock ? lines.at(1) : unknown();
        device.firmware = fullBlock ? lines.at(0) : unknown();
        break;
    case Layout::Beamline:
        device.moduleId = QString::fromLatin1(untilZero(buffer.mid(beamlineIdOffset, 4)));
        device.serialNumber = beamlineSerial(buffer);
        device.firmware = byteFirmware(buffer);
        break;
    case Layout::CurrentTransducer:
    case Layout::Tools:
        device.moduleId = QString::fromLocal8Bit(untilZero(buffer.mid(idTextOffset, idTextSize)));
        device.serialNumber = layout == Layout::Tools ? toolsSerial(buffer) : currentTransducerSerial(buffer);
        device.firmware = byteFirmware(buffer);
        break;
    case Layout::None:
        device.moduleId = unknown();
        device.serialNumber = unknown();
        device.firmware = byteFirmware(buffer);
        break;
    }

    device.group = groupOf(code);
    device.description = descriptionOf(code);
    device.mac = macText(buffer, macOffset);
    device.ip = dottedQuad(buffer, ipOffset);
    device.netmask = dottedQuad(buffer, netmaskOffset);
    device.gateway = dottedQuad(buffer, gatewayOffset);

    // DHCP follows the catalogue family itself, so a "1600" reads its text block here although
    // its other fields use the beamline layout.
    if (familyOf(code) == familyNames[DeviceFamily::PowerSupplySystems]) {
        const QStringList dhcpLines = textBlockLines(buffer);
        // Six parts mean five CR LF, so part 4 is a finished line and not the padded tail.
        device.dhcp = dhcpLines.size() >= 6 ? dhcpLines.at(4) : unknown();
    }
    return device;
}

std::optional<Device_t> parseTextAnswer(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (doc.isNull())
        return std::nullopt;

    Device_t device;
    const QJsonObject object = doc.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        // A value that is not a JSON string, such as a number, gives an empty text here.
        const QString value = it.value().toString();
        bool known = false;
        for (int k = 0; k < deviceFieldCount && !known; ++k) {
            if (name == fieldKeys[k]) {
                // The index into fieldKeys is cast straight to DeviceField, so both must keep the
                // same order.
                device.setField(static_cast<DeviceField>(k), value);
                known = true;
            }
        }
        if (!known)
            device.additionalInfo.append({{name, value}});
    }
    return device;
}

QString broadcastAnswerText(const QByteArray &answer)
{
    const QByteArray buffer = answerBuffer(answer);
    const qsizetype end = buffer.indexOf('\0');
    QString text = QString::fromUtf8(buffer.left(end < 0 ? buffer.size() : end));
    text.remove(QString(wire::textAnswerPrefix));
    return text;
}

QString unicastAnswerText(const QByteArray &answer)
{
    // The text ends at the first zero byte. Taken with the padding, a JSON object shorter than
    // the buffer would always be rejected as having garbage at its end.
    const QByteArray rest = answerBuffer(answer).mid(wire::answerPrefixSize);
    const qsizetype end = rest.indexOf('\0');
    return QString::fromLatin1(end < 0 ? rest : rest.left(end));
}

// Must give the same text as the MAC of the full record, because the scan looks it up among the
// MACs of stored records. Only 20 bytes are copied, with missing ones read as zero.
QString binaryAnswerMac(const QByteArray &answer)
{
    QByteArray head = answer.left(macOffset + 6);
    head.append(QByteArray(macOffset + 6 - head.size(), '\0'));
    return macText(head, macOffset);
}

std::optional<Device_t> bridgeRecordFromAnswer(const QByteArray &answer, const QHostAddress &sender)
{
    // The MAC is read from the datagram itself, without padding, so this check is what keeps the
    // read inside it.
    if (answer.size() < wire::bridgeAnswerMinSize)
        return std::nullopt;
    Device_t device;
    device.code = QString::fromLatin1(codes::bridgeModule);
    device.mac = macText(answer, wire::bridgeAnswerMacOffset);
    bool isIpv4 = false;
    const quint32 ipv4 = sender.toIPv4Address(&isIpv4);
    // An IPv4 sender reported in IPv6-mapped form is written as a plain dotted address. The scan
    // admits one bridge per address text, so one host must not appear under two spellings.
    device.ip = isIpv4 ? QHostAddress(ipv4).toString() : sender.toString();
    return device;
}

std::optional<Device_t> parseAnswer(const QByteArray &datagram, AnswerPath path)
{
    switch (answerForm(datagram)) {
    case AnswerForm::Binary:
        return parseBinaryAnswer(datagram);
    case AnswerForm::Text:
        // The path changes only how text is decoded: bytes C3 A9 are one character as UTF-8 on the
        // broadcast path, but two as Latin-1 on the unicast path.
        return parseTextAnswer(path == AnswerPath::Broadcast ? broadcastAnswerText(datagram)
                                                             : unicastAnswerText(datagram));
    case AnswerForm::Other:
        break;
    }
    return std::nullopt;
}
