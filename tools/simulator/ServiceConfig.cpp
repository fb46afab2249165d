/*
 * Turns the JSON description of an instrument's TCP services into a ServiceConfig and back, and
 * answers which replies are split or refused. servicesFromJson() fills a default configuration key
 * by key; its small readers leave a value alone when the key is missing, and the first error ends
 * the work. The caller's object changes only once the whole description has passed. toJson()
 * writes the same keys, and both directions share the name tables. The functions at the end keep
 * no state and look only at the configuration they are given.
 */
#include "simulator/ServiceConfig.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// Read by readEnum() and written by toString(), so a changed name changes both directions. The row
// count is part of the type: a new enumerator needs its row and a larger count, or nameOf() has no
// text for it.
constexpr std::array<std::pair<CommandFault, const char *>, 5> commandFaultNames {{
    {CommandFault::None, "none"},
    {CommandFault::Silent, "silent"},
    {CommandFault::NoCr, "no-cr"},
    {CommandFault::Garbage, "garbage"},
    {CommandFault::Nak, "nak"},
}};
constexpr std::array<std::pair<RebootReply, const char *>, 3> rebootNames {{
    {RebootReply::Ack, "ack"},
    {RebootReply::Silent, "silent"},
    {RebootReply::Nak, "nak"},
}};
constexpr std::array<std::pair<InstallResult, const char *>, 5> installNames {{
    {InstallResult::Ack, "ack"},
    {InstallResult::Nak, "nak"},
    {InstallResult::Drop, "drop"},
    {InstallResult::Silent, "silent"},
    {InstallResult::Garbage, "garbage"},
}};

// A value without a row gives a null string and no error.
template<typename Enum, std::size_t N> QString nameOf(const std::array<std::pair<Enum, const char *>, N> &names, Enum v)
{
    for (const auto &[key, name] : names) {
        if (key == v)
            return QString::fromLatin1(name);
    }
    return QString();
}

// A missing key is no error: out keeps the default it came in with. A value that is not a string
// reads as empty text, which matches no name and so ends in the same error as a wrong name.
template<typename Enum, std::size_t N>
bool readEnum(const QJsonObject &object, const QString &key, const std::array<std::pair<Enum, const char *>, N> &names,
              Enum &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    const QString text = object.value(key).toString();
    for (const auto &[value, name] : names) {
        if (text == QLatin1String(name)) {
            out = value;
            return true;
        }
    }
    QStringList known;
    for (const auto &entry : names)
        known.append(QString::fromLatin1(entry.second));
    if (error)
        *error = QStringLiteral("%1: \"%2\" must be one of %3").arg(what, key, known.join(u", "_s));
    return false;
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool readText(const QJsonObject &object, const QString &key, QString &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    // A number without quotes is taken too, with up to six significant digits: 12.5 becomes
    // "12.5". Text that needs its leading zeros, such as a status word, has to be quoted.
    if (value.isDouble()) {
        out = QString::number(value.toDouble());
        return true;
    }
    if (!value.isString())
        return fail(error, QStringLiteral("%1: \"%2\" must be a string").arg(what, key));
    out = value.toString();
    return true;
}

// A flag from a lab file (true/false) or from the command line ("true"/"false").
bool readBool(const QJsonObject &object, const QString &key, bool &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    if (value.isBool()) {
        out = value.toBool();
        return true;
    }
    if (value.toString() == u"true"_s || value.toString() == u"false"_s) {
        out = value.toString() == u"true"_s;
        return true;
    }
    return fail(error, QStringLiteral("%1: \"%2\" must be true or false").arg(what, key));
}

// Takes a JSON number or its text. Both min and max are allowed values, and they must fit Int,
// because the cast at the end does not check. A failed read leaves out as it was.
template<typename Int>
bool readNumber(const QJsonObject &object, const QString &key, Int &out, qint64 min, qint64 max, const QString &what,
                QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    bool ok = value.isDouble();
    qint64 number = ok ? qint64(value.toDouble()) : value.toString().toLongLong(&ok);
    // Catches fractions: 2.5 is cut to 2, which no longer equals 2.5, while 3.0 passes as 3.
    if (ok && value.isDouble() && double(number) != value.toDouble())
        ok = false;
    if (!ok || number < min || number > max)
        return fail(error,
                    QStringLiteral("%1: \"%2\" must be a whole number from %3 to %4").arg(what, key).arg(min).arg(max));
    out = Int(number);
    return true;
}

} // namespace

QString toString(CommandFault fault)
{
    return nameOf(commandFaultNames, fault);
}
QString toString(RebootReply reply)
{
    return nameOf(rebootNames, reply);
}
QString toString(InstallResult result)
{
    return nameOf(installNames, result);
}

bool servicesFromJson(const QJsonValue &value, std::optional<ServiceConfig> &out, const QString &what, QString *error)
{
    const QString where = what + u" services"_s;
    // A key missing in the surrounding object arrives as undefined and means no services, just as
    // null and false do. The texts "true" and "false" count like the flags, as in readBool().
    if (value.isNull() || value.isUndefined() || value == QJsonValue(false) || value.toString() == u"false"_s) {
        out.reset();
        return true;
    }
    // Starting from the defaults of the struct, true and an empty object give the same services,
    // and an object needs to name only what differs.
    ServiceConfig services;
    if (value == QJsonValue(true) || value.toString() == u"true"_s) {
        out = services;
        return true;
    }
    if (!value.isObject())
        return fail(error, where + u": must be true, false or an object"_s);
    const QJsonObject object = value.toObject();
    // A misspelt key is reported instead of silently leaving a default in force. A new key needs
    // an entry here as well as its reader below and its line in toJson().
    static const QStringList keys {
        u"commandPort"_s,     u"commandConnections"_s, u"uploadPort"_s,   u"versionReply"_s, u"status"_s,
        u"dcLinkVoltage"_s,   u"dcLinkLimit"_s,        u"commandFault"_s, u"silentAfter"_s,  u"answerEnd"_s,
        u"reboot"_s,          u"replyDelayMs"_s,       u"replySplitAt"_s, u"replySplitMs"_s, u"replySplitCommands"_s,
        u"installProgress"_s, u"installStepMs"_s,      u"install"_s,      u"nakReason"_s,    u"expectBytes"_s,
        u"uploadQuietMs"_s,   u"dropAfterBytes"_s,     u"keepUploads"_s,  u"hashUploads"_s,  u"nakCommands"_s,
    };
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()))
            return fail(error, QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key()));
    }
    constexpr qint64 maxBytes = qint64(1) << 40;
    // The chain stops at the first reader that fails, so the caller sees that reader's message. A
    // lower limit of -1 lets a limit be switched off, where 0 would be a real value. Times end at
    // 600000 ms, which is ten minutes, and the quiet time cannot be 0. A split position may be
    // negative because it then counts from the end of the reply.
    if (!readBool(object, u"commandPort"_s, services.commandPort, where, error)
        || !readNumber(object, u"commandConnections"_s, services.commandConnections, -1, 1000000000, where, error)
        || !readBool(object, u"uploadPort"_s, services.uploadPort, where, error)
        || !readText(object, u"versionReply"_s, services.versionReply, where, error)
        || !readText(object, u"status"_s, services.status, where, error)
        || !readText(object, u"dcLinkVoltage"_s, services.dcLinkVoltage, where, error)
        || !readText(object, u"dcLinkLimit"_s, services.dcLinkLimit, where, error)
        || !readEnum(object, u"commandFault"_s, commandFaultNames, services.commandFault, where, error)
        || !readNumber(object, u"silentAfter"_s, services.silentAfter, -1, 1000000000, where, error)
        || !readBool(object, u"answerEnd"_s, services.answerEnd, where, error)
        || !readEnum(object, u"reboot"_s, rebootNames, services.reboot, where, error)
        || !readNumber(object, u"replyDelayMs"_s, services.replyDelayMs, 0, 600000, where, error)
        || !readNumber(object, u"replySplitAt"_s, services.replySplitAt, -4096, 4096, where, error)
        || !readNumber(object, u"replySplitMs"_s, services.replySplitMs, 0, 600000, where, error)
        || !readNumber(object, u"installStepMs"_s, services.installStepMs, 0, 600000, where, error)
        || !readEnum(object, u"install"_s, installNames, services.install, where, error)
        || !readText(object, u"nakReason"_s, services.nakReason, where, error)
        || !readNumber(object, u"expectBytes"_s, services.expectBytes, -1, maxBytes, where, error)
        || !readNumber(object, u"uploadQuietMs"_s, services.uploadQuietMs, 1, 600000, where, error)
        || !readNumber(object, u"dropAfterBytes"_s, services.dropAfterBytes, -1, maxBytes, where, error)
        || !readBool(object, u"keepUploads"_s, services.keepUploads, where, error)
        || !readBool(object, u"hashUploads"_s, services.hashUploads, where, error))
        return false;
    // Both lists are empty in a default configuration, so appending is enough. One entry that is
    // empty or no string refuses the whole configuration.
    for (const auto &[key, list] : {std::pair {u"replySplitCommands"_s, &services.replySplitCommands},
                                    std::pair {u"nakCommands"_s, &services.nakCommands}}) {
        if (!object.contains(key))
            continue;
        const QJsonValue commands = object.value(key);
        const QString wrong = QStringLiteral("%1: \"%2\" must be an array of strings").arg(where, key);
        if (!commands.isArray())
            return fail(error, wrong);
        for (const QJsonValue &command : commands.toArray()) {
            if (!command.isString() || command.toString().isEmpty())
                return fail(error, wrong);
            list->append(command.toString());
        }
    }
    if (object.contains(u"installProgress"_s)) {
        const QJsonValue progress = object.value(u"installProgress"_s);
        if (!progress.isArray())
            return fail(error, where + u": \"installProgress\" must be an array"_s);
        // Removes the default steps, so that the array replaces them instead of adding to them; an
        // empty array leaves no steps at all.
        services.installProgress.clear();
        for (const QJsonValue &token : progress.toArray())
            services.installProgress.append(token.isDouble() ? QString::number(token.toDouble()) : token.toString());
    }
    out = services;
    return true;
}

QJsonValue toJson(const std::optional<ServiceConfig> &services)
{
    if (!services)
        return QJsonValue(false);
    const ServiceConfig &s = *services;
    QJsonObject object;
    object.insert(u"commandPort"_s, s.commandPort);
    object.insert(u"commandConnections"_s, s.commandConnections);
    object.insert(u"uploadPort"_s, s.uploadPort);
    object.insert(u"versionReply"_s, s.versionReply);
    object.insert(u"status"_s, s.status);
    object.insert(u"dcLinkVoltage"_s, s.dcLinkVoltage);
    object.insert(u"dcLinkLimit"_s, s.dcLinkLimit);
    object.insert(u"commandFault"_s, toString(s.commandFault));
    object.insert(u"silentAfter"_s, s.silentAfter);
    object.insert(u"answerEnd"_s, s.answerEnd);
    object.insert(u"reboot"_s, toString(s.reboot));
    object.insert(u"replyDelayMs"_s, s.replyDelayMs);
    object.insert(u"replySplitAt"_s, s.replySplitAt);
    object.insert(u"replySplitMs"_s, s.replySplitMs);
    object.insert(u"replySplitCommands"_s, QJsonArray::fromStringList(s.replySplitCommands));
    object.insert(u"nakCommands"_s, QJsonArray::fromStringList(s.nakCommands));
    object.insert(u"installProgress"_s, QJsonArray::fromStringList(s.installProgress));
    object.insert(u"installStepMs"_s, s.installStepMs);
    object.insert(u"install"_s, toString(s.install));
    object.insert(u"nakReason"_s, s.nakReason);
    // The reader allows sizes up to 2 to the power of 40, far below the 2 to the power of 53 up to
    // which a double holds every whole number exactly.
    object.insert(u"expectBytes"_s, double(s.expectBytes));
    object.insert(u"uploadQuietMs"_s, s.uploadQuietMs);
    object.insert(u"dropAfterBytes"_s, double(s.dropAfterBytes));
    object.insert(u"keepUploads"_s, s.keepUploads);
    object.insert(u"hashUploads"_s, s.hashUploads);
    return object;
}

namespace {

// Whether an entry of `names` names `command`: "image" the image lines, a name that ends in a
// colon every command it begins, any other name that command.
bool namesCommand(const QStringList &names, const QByteArray &command, bool imageLine)
{
    const QString name = QString::fromLatin1(command);
    for (const QString &entry : names) {
        // An image line is compared with "image" alone, so its bytes cannot match a command entry
        // by chance. For other lines "EPCSER:" covers EPCSER:1, while "MRG:83" does not cover
        // MRG:831.
        if (imageLine ? entry == u"image"_s : entry == name || (entry.endsWith(u':') && name.startsWith(entry)))
            return true;
    }
    return false;
}

} // namespace

bool splitsReplyTo(const ServiceConfig &services, const QByteArray &command, bool imageLine)
{
    // Position 0 switches splitting off even when commands are listed.
    if (services.replySplitAt == 0)
        return false;
    return services.replySplitCommands.isEmpty() || namesCommand(services.replySplitCommands, command, imageLine);
}

bool refusesCommand(const ServiceConfig &services, const QByteArray &command, bool imageLine)
{
    // An empty list refuses nothing here, unlike the split list, where empty stands for every
    // reply.
    return namesCommand(services.nakCommands, command, imageLine);
}

bool splitsInstallAnswer(const ServiceConfig &services)
{
    return services.replySplitAt != 0
        && (services.replySplitCommands.isEmpty() || services.replySplitCommands.contains(u"install"_s));
}

qsizetype replySplitPosition(const ServiceConfig &services, qsizetype size)
{
    const qsizetype at = services.replySplitAt;
    // For a reply of 10 bytes, 4 gives 4, 20 gives 10, -2 gives 8 and -20 gives 0, so the result
    // stays between 0 and size. Position 0 takes the second branch and gives 10, the whole reply.
    return at > 0 ? qMin(at, size) : qMax<qsizetype>(0, size + at);
}

} // namespace sim
