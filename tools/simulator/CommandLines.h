#pragma once

// The command lines a simulated device takes off one TCP connection, with exactly the line ends
// the real devices take: CR LF after every command, CR alone after the beamline's flash commands
// ("EPCSER:<n>", "EPCSWR"), and while a flash image is being written, each image line with the
// file's own line end (LF or CR LF) and the end command "E" with CR LF. A line with any other
// end is refused: the device acts on nothing it did not see end properly, so a host that sends
// "VER\n", "MST\r" or "E\n" gets no answer. A CR is taken as a command's end only once the byte
// after it shows whether an LF follows, except after a command that ends at its CR.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace sim {

struct CommandLine {
    QByteArray text; // without its line end
    QByteArray raw; // as received, its line end included
    bool accepted = true;
    QString refusal; // why it was refused
};

class CommandLines
{
public:
    // `endsAtCr` tells the commands that end at a CR alone.
    explicit CommandLines(std::function<bool(QByteArrayView)> endsAtCr = {});

    void append(QByteArrayView bytes) { m_buffer.append(bytes); }
    // The next line that has ended, if any. Call it again after acting on a line: the image mode
    // that the line may switch decides how the next one ends.
    std::optional<CommandLine> next();
    // While on, lines end at an LF (image lines), and "E" with CR LF ends the image.
    void setImageMode(bool on) { m_imageMode = on; }
    bool imageMode() const { return m_imageMode; }

    // Bytes that have not formed a line yet.
    qsizetype pendingBytes() const { return m_buffer.size(); }
    void clearPending() { m_buffer.clear(); }

private:
    std::optional<CommandLine> nextCommand();
    std::optional<CommandLine> nextImageLine();

    std::function<bool(QByteArrayView)> m_endsAtCr;
    QByteArray m_buffer;
    bool m_imageMode = false;
};

// The commands of a beamline instrument that end at their CR.
bool isFlashCommand(QByteArrayView command);

} // namespace sim
