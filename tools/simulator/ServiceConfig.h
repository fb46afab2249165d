#pragma once

// What a simulated instrument offers on TCP for firmware updates, and how it misbehaves: the
// command port (version, status word, DC-link readings, reboot, and the beamline flash commands)
// and the power supply's update port, which takes the raw image and answers with an install
// report. An instrument has these services only when its configuration asks for them
// ("services" in a lab file), so that plain discovery labs stay as they are.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace sim {

// How the command port answers.
enum class CommandFault {
    None, // replies end in CR LF
    Silent, // reads every command, never answers
    NoCr, // replies without their CR LF
    Garbage, // every command gets bytes that are no reply and hold no CR
    Nak, // the version commands get "#NAK"
};

enum class RebootReply {
    Ack, // "#AK", then the device restarts
    Silent, // no answer
    Nak, // "#NAK"
};

// How an upload ends, once the image has come.
enum class InstallResult {
    Ack, // progress tokens, then "#ACK"
    Nak, // progress tokens, then "#NAK:" and the reason
    Drop, // progress tokens, then the connection is closed without a final answer
    Silent, // progress tokens, then nothing; the connection stays open
    Garbage, // text without "#" for as long as the connection lasts
};

struct ServiceConfig {
    bool commandPort = true; // false: connections to the command port are refused
    int commandConnections = -1; // the command port closes after this many connections (-1: never)
    bool uploadPort = true; // false: connections to the update port are refused
    QString versionReply; // reply to VER / MVER without CR LF; empty: "#VER:<moduleId>:<firmware>"
    QString status = QStringLiteral("00000000"); // status word after "#MST:"
    QString dcLinkVoltage = QStringLiteral("12.5"); // field 1 of the MRP reply
    QString dcLinkLimit = QStringLiteral("50"); // field 2 of the MRG:83 reply
    CommandFault commandFault = CommandFault::None;
    int silentAfter = -1; // stop answering after this many commands, all connections counted (-1: never)
    bool answerEnd = true; // the beamline's end command "E" gets a reply
    RebootReply reboot = RebootReply::Ack;
    int replyDelayMs = 0; // before every command reply
    // Replies in two writes, as a slow link delivers them: the first `replySplitAt` bytes (counted
    // from the end when negative: -2 is before the CR LF, -1 between CR and LF), then the rest
    // `replySplitMs` later. 0: every reply in one write.
    int replySplitAt = 0;
    int replySplitMs = 0;
    // Whose replies are split: command names ("MST", "MRG:83"; one ending in a colon stands for
    // every command it begins, "EPCSER:"), "image" for the image lines, "install" for the final
    // answer of the install report. Empty: every reply.
    QStringList replySplitCommands;
    // Whose replies are "#NAK:" and `nakReason` instead, named as in `replySplitCommands` ("image"
    // for the image lines, "E" for the end command). Empty: none.
    QStringList nakCommands;

    QStringList installProgress {
        QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("75"),
        QStringLiteral("100")}; // steps of the install report: "Installing <t>%" CR LF "$:<t>" LF
    int installStepMs = 0; // between the report's parts
    InstallResult install = InstallResult::Ack;
    QString nakReason = QStringLiteral("CRC");
    qint64 expectBytes = -1; // the image is complete at this size; -1: when the upload goes quiet
    int uploadQuietMs = 300; // ... for this long
    qint64 dropAfterBytes = -1; // close the update connection once this much has come (-1: never)
    bool keepUploads = true; // keep the received bytes for `InstrumentRecord::upload`
    bool hashUploads = true; // SHA-256 of what was received, for the record and the log
};

QString toString(CommandFault fault);
QString toString(RebootReply reply);
QString toString(InstallResult result);

// `true` or an object of the keys above ("commandPort", "commandConnections", "uploadPort", "versionReply", "status",
// "dcLinkVoltage", "dcLinkLimit", "commandFault", "silentAfter", "answerEnd", "reboot",
// "replyDelayMs", "replySplitAt", "replySplitMs", "replySplitCommands", "installProgress",
// "installStepMs", "install", "nakReason", "nakCommands", "expectBytes", "uploadQuietMs", "dropAfterBytes",
// "keepUploads", "hashUploads"); `false` or null: none. Unknown keys and values are errors.
bool servicesFromJson(const QJsonValue &value, std::optional<ServiceConfig> &out, const QString &what, QString *error);
QJsonValue toJson(const std::optional<ServiceConfig> &services);

// Whether the reply to `command` (an image line when `imageLine`) goes out in two writes.
bool splitsReplyTo(const ServiceConfig &services, const QByteArray &command, bool imageLine);
// Whether `command` (an image line when `imageLine`) is refused with "#NAK:" and the reason.
bool refusesCommand(const ServiceConfig &services, const QByteArray &command, bool imageLine);
// Whether the install report's final answer goes out in two writes.
bool splitsInstallAnswer(const ServiceConfig &services);
// Where a reply of `size` bytes is split; 0 or `size` when it goes out whole.
qsizetype replySplitPosition(const ServiceConfig &services, qsizetype size);

} // namespace sim
