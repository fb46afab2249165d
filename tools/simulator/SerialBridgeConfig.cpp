/*
 * Reads the settings of a simulated serial bridge from JSON and converts its enumerations to text.
 * Parsing begins with a default-constructed configuration, and the read helpers overwrite a field
 * only when its key is present, so a lab file needs to state just the differences. The helpers
 * return false on bad input and are chained with ||, which stops at the first problem and leaves
 * its message as the one reported. No partly filled configuration is ever returned.
 */
#include "simulator/SerialBridgeConfig.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// Returns false in every case, so that a check can report and fail in one statement. A null error
// pointer discards the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Refusing unknown keys brings a misspelt setting to light, which would otherwise silently leave
// the default in force.
bool onlyKeys(const QJsonObject &object, const QStringList &keys, const QString &what, QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()))
            return fail(error, u"%1: unknown key \"%2\""_s.arg(what, it.key()));
    }
    return true;
}

// An absent key counts as success and keeps the value that the caller put in "out"; so does a
// failure, which also sets the message. Both limits are inclusive.
bool readInt(const QJsonObject &object, const QString &key, int &out, int min, int max, const QString &what,
             QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1e300);
    // The type is tested first, so the fallback number is not examined for texts or other types.
    // Fractions are found by truncating: 2.5 becomes 2, which differs, while 2.0 passes as 2.
    if (!value.isDouble() || number != double(qint64(number)) || number < min || number > max)
        return fail(error, u"%1: \"%2\" must be a whole number from %3 to %4"_s.arg(what, key).arg(min).arg(max));
    out = int(number);
    return true;
}

// There is no conversion from other types: 1 or "true" is refused.
bool readBool(const QJsonObject &object, const QString &key, bool &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isBool())
        return fail(error, u"%1: \"%2\" must be true or false"_s.arg(what, key));
    out = object.value(key).toBool();
    return true;
}

bool readText(const QJsonObject &object, const QString &key, QByteArray &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isString())
        return fail(error, u"%1: \"%2\" must be a text"_s.arg(what, key));
    out = object.value(key).toString().toLatin1();
    return true;
}

bool readBaud(const QJsonObject &object, const QString &key, std::uint32_t &out, const QString &what, QString *error)
{
    // readInt() works on an int, so the current rate takes a detour through one and survives when
    // the key is missing. The limits apply to a rate given in the file, not to the default.
    int baud = int(out);
    if (!readInt(object, key, baud, 300, 921600, what, error))
        return false;
    out = std::uint32_t(baud);
    return true;
}

} // namespace

// These words are also the spelling accepted in lab files, because eraseReplyFromString() compares
// against them. Changing one changes the file format.
QString toString(EraseReply reply)
{
    switch (reply) {
    case EraseReply::Ack:
        return u"ack"_s;
    case EraseReply::Nak:
        return u"nak"_s;
    case EraseReply::AckThenCmd:
        return u"ack-cmd"_s;
    case EraseReply::Silent:
        return u"silent"_s;
    case EraseReply::Drop:
        return u"drop"_s;
    }
    return QString();
}

// Searches the results of toString(), so the spelling is kept in one place. A new enumerator has
// to be added to this list as well, or its name will not be recognised. The comparison is
// case-sensitive.
std::optional<EraseReply> eraseReplyFromString(const QString &text)
{
    for (const EraseReply reply :
         {EraseReply::Ack, EraseReply::Nak, EraseReply::AckThenCmd, EraseReply::Silent, EraseReply::Drop}) {
        if (toString(reply) == text)
            return reply;
    }
    return std::nullopt;
}

// The switch has no default label, so compilers can warn when an enumerator is added without a
// text.
QString toString(DspMode mode)
{
    switch (mode) {
    case DspMode::Application:
        return u"application"_s;
    case DspMode::Reset:
        return u"reset"_s;
    case DspMode::BootLoader:
        return u"boot loader"_s;
    case DspMode::BootTable:
        return u"boot table"_s;
    case DspMode::BootProgram:
        return u"boot program"_s;
    case DspMode::Halted:
        return u"halted"_s;
    }
    return QString();
}

// "what" names the bridge in messages, and each level adds its own word: for "bridge 1", a mistake
// in the setup section is reported under "bridge 1 serial setup".
std::optional<SerialBridgeConfig> serialBridgeFromJson(const QJsonObject &object, const QString &what, QString *error)
{
    SerialBridgeConfig config;
    const QString where = what + u" serial"_s;
    if (!onlyKeys(object, {u"baudRate"_s, u"setup"_s, u"pins"_s, u"dsp"_s}, where, error)
        || !readBaud(object, u"baudRate"_s, config.baudRate, where, error))
        return std::nullopt;

    // A missing section reads as an empty object, which passes all checks and leaves the defaults.
    // The same holds for "pins", "replies" and "dsp" below.
    const QJsonObject setup = object.value(u"setup"_s).toObject();
    const QString setupWhat = where + u" setup"_s;
    // readText() delivers bytes whereas the field is a QString, so the default is loaded first and
    // the result converted back after the checks.
    QByteArray password = config.setup.password.toLatin1();
    if (!onlyKeys(setup,
                  {u"listen"_s, u"password"_s, u"questionsBeforeBaudrate"_s, u"questionsAfterBaudrate"_s,
                   u"promptDelayMs"_s, u"silent"_s, u"silentFromConnection"_s},
                  setupWhat, error)
        || !readBool(setup, u"listen"_s, config.setup.listen, setupWhat, error)
        || !readText(setup, u"password"_s, password, setupWhat, error)
        || !readInt(setup, u"questionsBeforeBaudrate"_s, config.setup.questionsBeforeBaudrate, 0, 1000, setupWhat,
                    error)
        || !readInt(setup, u"questionsAfterBaudrate"_s, config.setup.questionsAfterBaudrate, 0, 1000, setupWhat, error)
        || !readInt(setup, u"promptDelayMs"_s, config.setup.promptDelayMs, 0, 600000, setupWhat, error)
        || !readBool(setup, u"silent"_s, config.setup.silent, setupWhat, error)
        || !readInt(setup, u"silentFromConnection"_s, config.setup.silentFromConnection, 0, 1000000, setupWhat, error))
        return std::nullopt;
    config.setup.password = QString::fromLatin1(password);

    const QJsonObject pins = object.value(u"pins"_s).toObject();
    const QString pinsWhat = where + u" pins"_s;
    // The lower limit of -1 for "acceptAfterMs" is deliberate: PinControlService treats a negative
    // delay as a port that stays unreachable.
    if (!onlyKeys(pins, {u"listen"_s, u"acceptAfterMs"_s, u"replies"_s, u"repliesFromConnection"_s}, pinsWhat, error)
        || !readBool(pins, u"listen"_s, config.pins.listen, pinsWhat, error)
        || !readInt(pins, u"acceptAfterMs"_s, config.pins.acceptAfterMs, -1, 3600000, pinsWhat, error)
        || !readInt(pins, u"repliesFromConnection"_s, config.pins.repliesFromConnection, 1, 1000000, pinsWhat, error))
        return std::nullopt;
    const QJsonObject replies = pins.value(u"replies"_s).toObject();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
        bool ok = false;
        const uint command = it.key().toUInt(&ok, 16);
        const QByteArray reply = QByteArray::fromHex(it.value().toString().toLatin1());
        // fromHex() skips characters that are not hex digits, so the result is encoded again and
        // compared with the input. "1b 00" yields the bytes 1b 00 but encodes as "1b00" and is
        // refused, as is an odd number of digits. Capital letters pass, and so does an empty text,
        // which makes the pin port send no answer. The key must fit in one byte: "1b" is accepted,
        // "100" is not.
        if (!ok || command > 0xff || !it.value().isString() || reply.toHex() != it.value().toString().toLower()) {
            fail(error, u"%1: \"replies\" maps a command byte in hex to an answer in hex"_s.arg(pinsWhat));
            return std::nullopt;
        }
        config.pins.replies.insert(std::uint8_t(command), reply);
    }

    const QJsonObject dsp = object.value(u"dsp"_s).toObject();
    const QString dspWhat = where + u" dsp"_s;
    QString eraseReply = toString(config.dsp.eraseReply);
    if (!onlyKeys(dsp,
                  {u"baudRate"_s, u"autobaudEcho"_s, u"banner"_s, u"bannerRepeats"_s, u"bannerIntervalMs"_s,
                   u"eraseMs"_s, u"eraseReply"_s, u"lateReplyMs"_s, u"dropAfterSegments"_s},
                  dspWhat, error)
        || !readBaud(dsp, u"baudRate"_s, config.dsp.baudRate, dspWhat, error)
        || !readText(dsp, u"autobaudEcho"_s, config.dsp.autobaudEcho, dspWhat, error)
        || !readText(dsp, u"banner"_s, config.dsp.banner, dspWhat, error)
        || !readInt(dsp, u"bannerRepeats"_s, config.dsp.bannerRepeats, 0, 100000, dspWhat, error)
        || !readInt(dsp, u"bannerIntervalMs"_s, config.dsp.bannerIntervalMs, 1, 600000, dspWhat, error)
        || !readInt(dsp, u"eraseMs"_s, config.dsp.eraseMs, 0, 600000, dspWhat, error)
        || !readInt(dsp, u"lateReplyMs"_s, config.dsp.lateReplyMs, 0, 600000, dspWhat, error)
        || !readInt(dsp, u"dropAfterSegments"_s, config.dsp.dropAfterSegments, 0, 1000000, dspWhat, error))
        return std::nullopt;
    // Handled after the chain because it needs a lookup instead of a range check. A value that is
    // not a string converts to an empty text, matches no name and is refused as unknown.
    if (dsp.contains(u"eraseReply"_s)) {
        eraseReply = dsp.value(u"eraseReply"_s).toString();
        const auto parsed = eraseReplyFromString(eraseReply);
        if (!parsed) {
            fail(error, u"%1: unknown \"eraseReply\" \"%2\""_s.arg(dspWhat, eraseReply));
            return std::nullopt;
        }
        config.dsp.eraseReply = *parsed;
    }
    return config;
}

} // namespace sim
