#pragma once

// What the instruments, the serial-bridge modules and the DSP boot loaders behind them expect on
// the wire, gathered in one place: ports, message prefixes, commands and the answers we rely on.
// Every procedure opens its own connection; no peer keeps state for us between procedures.
// Ports are defaults: components take them as parameters so that tests can use free ports on
// the loopback network.

#include <QByteArray>
#include <QLatin1StringView>

#include <cstdint>

namespace wire {

// ---- Ports ----------------------------------------------------------------------------------
// Instruments answer the device query and take the "Quarnix Set:" message here (UDP).
inline constexpr std::uint16_t discoveryPort = 30719;
// Bridge modules answer the bridge query and take the IP-SETUP packet here (UDP).
inline constexpr std::uint16_t bridgePort = 30718;
// Instrument command port (TCP); on a bridge, the serial tunnel to the instrument behind it.
inline constexpr std::uint16_t commandPort = 10001;
// Power supplies take the raw firmware image here (TCP).
inline constexpr std::uint16_t uploadPort = 13192;
// Bridge setup menu (TCP).
inline constexpr std::uint16_t bridgeSetupPort = 9999;
// Bridge configurable-pin control (TCP).
inline constexpr std::uint16_t pinControlPort = 30704;

// ---- Discovery (UDP) ------------------------------------------------------------------------
// Query that every instrument answers with one datagram sent back to the query's source port.
inline constexpr QLatin1StringView deviceQuery {"Quarnix Dev?"};
// The first 12 bytes of an answer select its form.
inline constexpr QLatin1StringView binaryAnswerPrefix {"Quarnix Dev:"};
inline constexpr QLatin1StringView textAnswerPrefix {"Quarnix MS2:"};
inline constexpr int answerPrefixSize = 12;
// Only this many bytes of an answer are looked at; shorter answers read as zero-padded.
inline constexpr int maxAnswerSize = 2048;
// Sent to the directed broadcast address; bridges answer with >= 30 bytes, MAC at 24..29.
inline const QByteArray bridgeQuery = QByteArray::fromHex("000100f6");
inline constexpr int bridgeAnswerMinSize = 30;
inline constexpr int bridgeAnswerMacOffset = 24;

// ---- Network configuration (UDP, no answer) -------------------------------------------------
// 36 bytes: prefix, MAC, port, IP, mask, gateway (big-endian), DHCP flag (32-bit little-endian).
inline constexpr QLatin1StringView setMessagePrefix {"Quarnix Set:"};
inline constexpr int setMessageSize = 36;
// 20 bytes for the bridge: this header, the last two MAC bytes, the new IPv4 address.
inline const QByteArray ipSetupHeader = QByteArray::fromHex("000000fc49502d53455455500000");
inline constexpr int ipSetupPacketSize = 20;

// ---- Instrument commands (TCP 10001, lines end in CR LF; a reply ends at its first CR) ------
inline constexpr QLatin1StringView versionCommand {"VER\r\n"};
// Version command of the serial-bridge devices and of the instrument behind a bridge.
inline constexpr QLatin1StringView bridgedVersionCommand {"MVER\r\n"};
// A version reply that contains this is a refusal.
inline constexpr QLatin1StringView negativeReply {"NAK"};
// Status word after "#MST:"; bit 0 set means the output module is on.
inline constexpr QLatin1StringView statusCommand {"MST\r\n"};
inline constexpr QLatin1StringView statusReplyPrefix {"#MST:"};
// Colon-separated readings; they hold the DC-link voltage.
inline constexpr QLatin1StringView readingsCommand {"MRP\r\n"};
// Register 83 holds the DC-link voltage limit.
inline constexpr QLatin1StringView dcLinkLimitCommand {"MRG:83\r\n"};
// The device answers "#AK\r\n" and restarts.
inline constexpr QLatin1StringView rebootCommand {"MREBOOT\r\n"};
inline constexpr QLatin1StringView rebootAck {"#AK\r\n"};
// Upload port replies: "$:" progress tokens, then a line with "#ACK" or "#NAK:" and a reason.
inline constexpr QLatin1StringView uploadProgressToken {"$:"};
inline constexpr QLatin1StringView uploadAck {"#ACK"};
inline constexpr QLatin1StringView uploadNak {"#NAK:"};
// Beamline flash: sector erase, start of write, image lines, then the end command.
inline constexpr QLatin1StringView flashEraseCommand {"EPCSER:"};
inline constexpr QLatin1StringView flashWriteCommand {"EPCSWR\r"};
inline constexpr QLatin1StringView flashEndCommand {"E\r\n"};
// A reply to any of them that begins with this is a refusal, with the reason after it.
inline constexpr QLatin1StringView flashRefusal {"#NAK"};

// ---- Identification behind a bridge (TCP 10001 of the bridge) --------------------------------
// Reply "#MVER:<product>:<unused>:<firmware>"; for the bipolar supply, "MRG:22" gives the serial.
inline constexpr QLatin1StringView bridgedVersionReplyPrefix {"#MVER"};
inline constexpr QLatin1StringView bipolarProductName {"KAPO-TANDEM"};
inline constexpr QLatin1StringView serialNumberCommand {"MRG:22\r\n"};

// ---- Bridge setup mode (TCP 9999) ------------------------------------------------------------
inline constexpr QLatin1StringView setupPasswordPrompt {"Password  :"};
inline constexpr QLatin1StringView setupEnterPrompt {"Press Enter for Setup Mode"};
inline constexpr QLatin1StringView setupChoicePrompt {"Your choice ?"};
inline constexpr QLatin1StringView setupBaudratePrompt {"Baudrate"};
// Menu choice that saves the configuration and leaves setup mode.
inline constexpr QLatin1StringView setupSaveChoice {"9"};

// ---- Bridge pin control (TCP 30704) ----------------------------------------------------------
// A command is its byte, then a pin mask and a value as 32-bit little-endian words (9 bytes); the
// bridge answers the command byte and the resulting 32-bit little-endian value (5 bytes).
inline constexpr std::uint8_t pinCommandSetDirections = 0x19; // a set bit makes the pin an output
inline constexpr std::uint8_t pinCommandSetActiveLevels = 0x1A; // a clear bit makes it active high
inline constexpr std::uint8_t pinCommandSetStates = 0x1B;
inline constexpr int pinCommandSize = 9;
inline constexpr int pinReplySize = 5;
// The DSPs' reset and boot-mode lines are pins 0 to 2. Values of the three pin states: both DSPs
// running their firmware, the communication DSP (state 1) or the control DSP (state 2) starting
// its ROM boot loader; every change passes through all pins low (both DSPs in reset).
inline constexpr std::uint32_t dspPinMask = 0x07;
inline constexpr std::uint32_t dspPinsReset = 0x00;
inline constexpr std::uint32_t dspPinsNormal = 0x07;
inline constexpr std::uint32_t dspPinsCommunicationBoot = 0x05;
inline constexpr std::uint32_t dspPinsControlBoot = 0x06;

// ---- Serial channel of a bridge ---------------------------------------------------------------
// The DSP ROM boot loader and the boot program talk at 38 400 baud; the instrument at 921 600.
inline constexpr unsigned int bootLoaderBaudrate = 38400;
inline constexpr unsigned int instrumentBaudrate = 921600;

// ---- DSP ROM boot loader behind the tunnel ---------------------------------------------------
// The boot loader echoes the autobaud byte, then takes the boot table: 16-bit words, least
// significant byte first, starting with this key.
inline constexpr char autobaudByte = 'a';
inline constexpr std::uint16_t bootTableKey = 0x08AA;

// ---- DSP boot program flash protocol (through the tunnel) ------------------------------------
// Frame: 0C 0E, command, payload length, payload (sent as it is, no escaping), 0E.
inline constexpr std::uint8_t flashFrameStart = 0x0C;
inline constexpr std::uint8_t flashFrameMark = 0x0E; // second byte and last byte of every frame
inline constexpr std::uint8_t flashCommandAddress = 0x0A; // 32-bit word address, MSB first
inline constexpr std::uint8_t flashCommandData = 0x0C; // 1 to 32 bytes of the current segment
inline constexpr std::uint8_t flashCommandProgram = 0x0B; // writes the segment; no answer
inline constexpr std::uint8_t flashCommandErase = 0x0E; // one selector byte; answered "ACK\n"
inline constexpr std::uint8_t flashEraseSelector = 0x0B;
inline constexpr int flashMaxDataPayload = 32;
inline constexpr int flashSegmentWords = 256;
// Segments may start at these word addresses and anywhere between.
inline constexpr std::uint32_t flashFirstSegmentAddress = 0x3E8000;
inline constexpr std::uint32_t flashLastSegmentAddress = 0x3F8F00;
// The boot program's answer to a step that worked; anything else ("NAK\n", "CMD?\n") is a failure.
inline constexpr QLatin1StringView bootProgramAck {"ACK\n"};

} // namespace wire
