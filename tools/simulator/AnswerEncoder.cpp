/*
 * Builds the bytes a device would send from its configuration, either well formed or broken on
 * purpose. An instrument answer is either a zeroed fixed-size buffer filled field by field at set
 * offsets, or a prefix followed by compact JSON; a bridge answer is a fixed header followed by the
 * MAC. The malformed variants first build the good answer and then alter or replace it, so they
 * depend on its offsets and length. The converters return nothing for text they cannot express,
 * and the answer builders put zero bytes in its place instead of giving up. No configuration is
 * modified and no answer is kept between calls.
 */
#include "simulator/AnswerEncoder.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace sim {

namespace {

void putAddress(QByteArray &bytes, int offset, const QHostAddress &address)
{
    const quint32 value = address.toIPv4Address();
    for (int k = 0; k < 4; ++k)
        bytes[offset + k] = char((value >> (24 - 8 * k)) & 0xff);
}

// Longer data is cut at maxLength without notice, and shorter data leaves the rest of the field as
// it was, which is zero in binaryAnswer. No terminator is added, so a text that fills its field
// has none.
void put(QByteArray &bytes, int offset, const QByteArray &data, int maxLength)
{
    const int length = qMin(int(data.size()), maxLength);
    for (int k = 0; k < length; ++k)
        bytes[offset + k] = data[k];
}

// The last line gets its CR LF too, and an empty string still yields one, so later lines keep
// their index when a field is not configured.
QByteArray crlfLines(const QStringList &lines)
{
    QByteArray block;
    for (const QString &line : lines)
        block += line.toLatin1() + "\r\n";
    return block;
}

QByteArray dhcpText(bool dhcp)
{
    return dhcp ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// A pair "hh" of the serial-number text is the byte whose hex digits, swapped, give it.
std::optional<char> swappedHexByte(const QString &pair)
{
    if (pair.size() != 2)
        return std::nullopt;
    bool ok = false;
    // The pair "1A" is read as "A1" and gives the byte 0xA1.
    const int value = (QString(pair.at(1)) + pair.at(0)).toInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return char(value);
}

QByteArray binaryAnswer(const InstrumentConfig &instrument)
{
    // The zero fill gives unset fields and the ends of short ones their value, and it fixes the
    // answer's length whatever the configuration holds.
    QByteArray bytes(binaryAnswerSize, '\0');
    put(bytes, 0, QByteArray(wire::binaryAnswerPrefix.data(), wire::binaryAnswerPrefix.size()), 12);
    // A code or MAC that does not parse goes out as zeros; the answer is still sent at full
    // length.
    put(bytes, 12, codeBytes(instrument.code).value_or(QByteArray(2, '\0')), 2);
    put(bytes, 14, macBytes(instrument.mac).value_or(QByteArray(6, '\0')), 6);
    putAddress(bytes, 20, instrument.ip);
    putAddress(bytes, 24, instrument.netmask);
    putAddress(bytes, 28, instrument.gateway);

    const Layout layout = effectiveLayout(instrument);
    // The power supply has to return before the binary firmware and serial number are written: its
    // text block starts at byte 44, and those two fields would overwrite its first eight
    // characters.
    if (layout == Layout::PowerSupply) {
        // Firmware, serial number, module id, hardware revision, DHCP; zero bytes after the last CR LF.
        const QByteArray block = crlfLines({instrument.firmware, instrument.serialNumber, instrument.moduleId,
                                            instrument.hardware, QString::fromLatin1(dhcpText(instrument.dhcp))});
        // Offset 44 plus at most 204 bytes ends exactly at 248. A longer block loses its tail, so
        // the DHCP line is the first to suffer from long texts.
        put(bytes, textBlockOffset, block, textBlockSize);
        return bytes;
    }

    put(bytes, 44, firmwareBytes(instrument.firmware).value_or(QByteArray(4, '\0')), 4);
    put(bytes, 48, serialNumberBytes(instrument, layout).value_or(QByteArray(4, '\0')), 4);
    switch (layout) {
    case Layout::Beamline:
        put(bytes, 36, instrument.moduleId.toLatin1(), 4);
        break;
    case Layout::BeamlineDhcp: {
        // The 1600 keeps the beamline fields and appends the rest of a power supply's text block
        // from byte 52: bytes 44..51 form line 0, then serial number, module id, hardware and DHCP
        // (line 4), so that a host reading the block from byte 44 finds the DHCP state where a
        // power supply has it.
        put(bytes, 36, instrument.moduleId.toLatin1(), 4);
        const QByteArray tail = "\r\n"
            + crlfLines({instrument.serialNumber, instrument.moduleId, instrument.hardware,
                         QString::fromLatin1(dhcpText(instrument.dhcp))});
        // 196 bytes remain from byte 52 to the end of the buffer; anything longer is cut.
        put(bytes, 52, tail, binaryAnswerSize - 52);
        break;
    }
    case Layout::CurrentTransducer:
    case Layout::Tools:
        put(bytes, 52, instrument.moduleId.toLatin1(), binaryAnswerSize - 52);
        break;
    // Other layouts have no place for the module id, so bytes 36 to 39 and those from 52 on stay
    // zero.
    default:
        break;
    }
    return bytes;
}

// The extra members go in first, so that a key such as "MAC" among them is replaced by the
// configured field. FAMILY, DEVICE and BRAND are written only when set, so an extra member of that
// name survives when the field is empty.
QJsonObject textMembers(const InstrumentConfig &instrument)
{
    QJsonObject object = instrument.extra;
    object.insert(QStringLiteral("CODE"), instrument.code);
    object.insert(QStringLiteral("ID"), instrument.moduleId);
    if (!instrument.group.isEmpty())
        object.insert(QStringLiteral("FAMILY"), instrument.group);
    if (!instrument.description.isEmpty())
        object.insert(QStringLiteral("DEVICE"), instrument.description);
    if (!instrument.brand.isEmpty())
        object.insert(QStringLiteral("BRAND"), instrument.brand);
    object.insert(QStringLiteral("SN"), instrument.serialNumber);
    object.insert(QStringLiteral("FW"), instrument.firmware);
    object.insert(QStringLiteral("MAC"), instrument.mac);
    object.insert(QStringLiteral("IP"), instrument.ip.toString());
    object.insert(QStringLiteral("NETMASK"), instrument.netmask.toString());
    object.insert(QStringLiteral("GATEWAY"), instrument.gateway.toString());
    object.insert(QStringLiteral("DHCP"), QString::fromLatin1(dhcpText(instrument.dhcp)));
    return object;
}

QByteArray textPrefix()
{
    return QByteArray(wire::textAnswerPrefix.data(), wire::textAnswerPrefix.size());
}

// QJsonObject keeps its keys sorted, so the order on the wire is alphabetical and does not follow
// the order of the inserts.
QByteArray textAnswer(const InstrumentConfig &instrument)
{
    return textPrefix() + QJsonDocument(textMembers(instrument)).toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<QByteArray> macBytes(const QString &mac)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$"));
    // The pattern has to be checked before the conversion, because fromHex skips characters that
    // are not hex digits and would return a shorter array instead of failing. Colons and dashes
    // may be mixed.
    if (!pattern.match(mac).hasMatch())
        return std::nullopt;
    QString digits = mac;
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    return QByteArray::fromHex(digits.toLatin1());
}

// The four digits are read as hex, not as a decimal number: "1600" gives the bytes 16 00.
std::optional<QByteArray> codeBytes(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{4}$"));
    if (!pattern.match(code).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(code.toLatin1());
}

std::optional<QByteArray> firmwareBytes(const QString &firmware)
{
    const QStringList parts = firmware.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QByteArray bytes;
    for (const QString &part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

std::optional<QByteArray> serialNumberBytes(const InstrumentConfig &instrument, Layout layout)
{
    // Explicit bytes take precedence over the serial number text. With a length other than four
    // they give nothing, and the text is not tried instead.
    if (!instrument.serialBytes.isEmpty())
        return instrument.serialBytes.size() == 4 ? std::optional(instrument.serialBytes) : std::nullopt;
    // A missing serial number is a valid state and is sent as zeros. For a power supply it falls
    // through to the default case and gives nothing.
    if (instrument.serialNumber.isEmpty() && layout != Layout::PowerSupply)
        return QByteArray(4, '\0');
    switch (layout) {
    case Layout::Beamline:
    case Layout::BeamlineDhcp: {
        // The host shows 21450123 as 21Y45W0123; the instrument holds the plain number.
        QString digits = instrument.serialNumber;
        // In "21Y45W0123" the letters stand at indexes 2 and 5. The W goes first, because removing
        // the Y before it would shift the W to index 4. What remains is 21450123, which is
        // 0x01474D8B and is sent as 01 47 4D 8B.
        if (digits.size() > 7 && digits.at(2) == QLatin1Char('Y') && digits.at(5) == QLatin1Char('W'))
            digits.remove(5, 1).remove(2, 1);
        bool ok = false;
        // Text with other characters, or a number above 2147483647, does not convert and gives
        // nothing.
        const qint32 number = digits.toInt(&ok);
        if (!ok)
            return std::nullopt;
        const auto value = quint32(number);
        QByteArray bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xff));
        return bytes;
    }
    case Layout::CurrentTransducer:
    case Layout::Tools: {
        // "12Y34W5678" gives the bytes 21 43 65 87, each pair with its digits swapped. Since the
        // pattern admits just hex pairs, swappedHexByte has a value for all four captures and can
        // be dereferenced without a check.
        static const QRegularExpression pattern(
            QStringLiteral("^([0-9A-Fa-f]{2})Y([0-9A-Fa-f]{2})W([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$"));
        const auto match = pattern.match(instrument.serialNumber);
        if (!match.hasMatch())
            return std::nullopt;
        QByteArray bytes;
        for (int k = 1; k <= 4; ++k)
            bytes.append(*swappedHexByte(match.captured(k)));
        return bytes;
    }
    case Layout::None:
        return QByteArray(4, '\0');
    // A power supply ends up here: its serial number travels as text in the text block and has no
    // four-byte form.
    default:
        return std::nullopt;
    }
}

QByteArray instrumentAnswer(const InstrumentConfig &instrument)
{
    return instrument.form == AnswerForm::Binary ? binaryAnswer(instrument) : textAnswer(instrument);
}

QByteArray bridgeAnswer(const BridgeConfig &bridge)
{
    // Reply type 0xF7 to the query's 0xF6, firmware 6.7, the tunnel port; the host reads only
    // the MAC at bytes 24 to 29.
    QByteArray bytes = QByteArray::fromHex("000000f7"
                                           "00000000"
                                           "06070000"
                                           "00002711"
                                           "00000000"
                                           "00000000");
    // The header is 24 bytes long, so the six MAC bytes start at 24 and the answer comes to
    // bridgeAnswerSize, 30. The zero bytes for an unusable MAC keep that length, which
    // malformedBridgeAnswer counts on.
    bytes += macBytes(bridge.mac).value_or(QByteArray(6, '\0'));
    return bytes;
}

QByteArray malformedInstrumentAnswer(const InstrumentConfig &instrument, Malformation malformation)
{
    QByteArray bytes = instrumentAnswer(instrument);
    switch (malformation) {
    case Malformation::None:
        break;
    case Malformation::WrongPrefix:
        // Index 10 is the last letter before the colon in both prefixes. One changed character
        // keeps the length and everything behind the prefix intact, so only a check of the prefix
        // can reject the answer.
        bytes[10] = bytes[10] == 'v' ? 'w' : '3'; // "Quarnix Dew:" / "Quarnix MS3:"
        break;
    case Malformation::Truncated:
        // The binary form keeps prefix, code and MAC and loses the addresses. The text form keeps
        // its 12-byte prefix and half of the JSON: of 212 bytes 112 remain, which leaves the
        // object unclosed.
        bytes.truncate(instrument.form == AnswerForm::Binary ? 20 : 12 + (bytes.size() - 12) / 2);
        break;
    case Malformation::BadJson:
        // This replaces the whole answer, so an instrument configured for the binary form also
        // sends a text prefix here.
        bytes = textPrefix() + QByteArrayLiteral("CODE=") + instrument.code.toLatin1() + " {not json";
        break;
    case Malformation::Oversize:
        if (instrument.form == AnswerForm::Binary) {
            // The 248 bytes are followed by 2752 zeros, so the valid fields stay where they were
            // and only the length is wrong.
            bytes.append(QByteArray(oversizeAnswerSize - bytes.size(), '\0'));
        } else {
            // A member long enough that the JSON ends beyond byte 2048.
            InstrumentConfig padded = instrument;
            // The padding alone is 3000 characters, so the text answer ends up longer than
            // oversizeAnswerSize, while its JSON stays valid. The member goes into a copy because
            // the configuration belongs to the caller.
            padded.extra.insert(QStringLiteral("PAD"), QString(oversizeAnswerSize, QLatin1Char('p')));
            bytes = textAnswer(padded);
        }
        break;
    }
    return bytes;
}

QByteArray malformedBridgeAnswer(const BridgeConfig &bridge, Malformation malformation)
{
    QByteArray bytes = bridgeAnswer(bridge);
    switch (malformation) {
    case Malformation::None:
    // A bridge answer holds no JSON, so this kind leaves it well formed.
    case Malformation::BadJson:
        break;
    case Malformation::WrongPrefix:
        // Byte 3 holds the reply type 0xF7; the length and the MAC stay valid.
        bytes[3] = char(0x55);
        break;
    case Malformation::Truncated:
        // 29 bytes remain, so the last byte of the MAC is missing.
        bytes.truncate(bridgeAnswerSize - 1);
        break;
    case Malformation::Oversize:
        bytes.append(QByteArray(oversizeAnswerSize - bytes.size(), '\0'));
        break;
    }
    return bytes;
}

// A configured product or firmware wins over the defaults, and the defaults depend on whether the
// peer plays another product. The peer kind then decides the shape: four fields, three fields
// without the "x", an error line, or no reply.
QByteArray bridgeVersionReply(const BridgeConfig &bridge)
{
    const bool other = bridge.peer == BridgePeer::OtherProduct;
    const QString product = !bridge.product.isEmpty() ? bridge.product
        : other                                       ? QStringLiteral("OTHER")
                                                      : QString(wire::bipolarProductName);
    const QString firmware = !bridge.firmware.isEmpty() ? bridge.firmware
        : other                                         ? QStringLiteral("2.0.0")
                                                        : QStringLiteral("1.5.1");
    switch (bridge.peer) {
    case BridgePeer::KapoTandem:
    case BridgePeer::OtherProduct:
    case BridgePeer::NoSerial:
        // Both values are passed to one arg call, so a "%2" inside a product name is not taken for
        // the second placeholder.
        return QStringLiteral("#MVER:%1:x:%2\r\n").arg(product, firmware).toUtf8();
    case BridgePeer::ThreePart:
        return QStringLiteral("#MVER:%1:%2\r\n").arg(product, firmware).toUtf8();
    case BridgePeer::WrongReply:
        return QByteArrayLiteral("ERROR\r\n");
    default:
        return QByteArray();
    }
}

// A NoSerial peer answers the version request but falls into the default case here. An empty
// serial number still sends a bare CR LF, which a host sees as an empty line and not as silence.
QByteArray bridgeSerialReply(const BridgeConfig &bridge)
{
    switch (bridge.peer) {
    case BridgePeer::KapoTandem:
    case BridgePeer::OtherProduct:
    case BridgePeer::ThreePart:
        return bridge.serialNumber.toUtf8() + "\r\n";
    case BridgePeer::WrongReply:
        return QByteArrayLiteral("ERROR\r\n");
    default:
        return QByteArray();
    }
}

} // namespace sim
