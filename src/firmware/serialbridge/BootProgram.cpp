#include "firmware/serialbridge/BootProgram.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

constexpr std::uint16_t bootTableKey = 0x08AA;
// The key, eight reserved words, the entry point's two words.
constexpr qsizetype headerWords = 11;
// Size, destination high and low word.
constexpr qsizetype blockHeaderWords = 3;

std::uint16_t wordAt(QByteArrayView bytes, qsizetype word)
{
    return std::uint16_t(quint8(bytes[2 * word]) | quint8(bytes[2 * word + 1]) << 8);
}

QString refusal(const QString &text)
{
    return u"ERROR: "_s + text + u'!';
}

} // namespace

bool isBootTable(QByteArrayView bytes)
{
    if (bytes.size() % 2 != 0 || bytes.size() > bootProgramMaxBytes)
        return false;
    const qsizetype words = bytes.size() / 2;
    if (words < headerWords + 1 || wordAt(bytes, 0) != bootTableKey)
        return false;
    qsizetype at = headerWords;
    while (at < words) {
        const std::uint16_t size = wordAt(bytes, at);
        if (size == 0)
            return at == words - 1;
        at += blockHeaderWords + size;
    }
    return false;
}

bool isStandInBootProgram(QByteArrayView bytes)
{
    return bytes.indexOf(QByteArrayView(standInBootProgramMarker)) >= 0;
}

bool standInBootProgramAccepted()
{
    return qEnvironmentVariable(standInBootProgramVariable) == u"1"_s;
}

BootProgram loadBootProgram(const QString &path, bool acceptStandIn)
{
    BootProgram program;
    const QString where = QString::fromLatin1(bootProgramSettingText);
    if (path.trimmed().isEmpty()) {
        program.error = refusal(u"No DSP boot program is set: choose the maker's boot program file in "_s + where);
        return program;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        program.error = refusal(QStringLiteral("The DSP boot program \"%1\" cannot be read (%2): check %3")
                                    .arg(path, file.errorString(), where));
        return program;
    }
    // One byte more than a boot program may have tells a file that is too large.
    const QByteArray bytes = file.read(bootProgramMaxBytes + 1);
    if (!isBootTable(bytes)) {
        program.error
            = refusal(QStringLiteral("\"%1\" is not a DSP boot program (no boot table): check %2").arg(path, where));
        return program;
    }
    if (isStandInBootProgram(bytes)) {
        if (!acceptStandIn) {
            program.error = refusal(
                QStringLiteral("\"%1\" is the simulated lab's stand-in boot program, which a real DSP cannot run: "
                               "choose the maker's boot program file in %2")
                    .arg(path, where));
            return program;
        }
        program.standIn = true;
    }
    program.image = bytes;
    return program;
}
