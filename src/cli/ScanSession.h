#pragma once

// The part of a command that scans: the options that choose the interfaces, the answer wait and
// the unicast range; the scan engine with the window's stored settings and those options on top;
// the interface list; and the scan itself, with the engine's notices as warnings on standard
// error.

#include "discovery/Client.h"
#include "settings/InterfaceList.h"

#include <QCommandLineOption>
#include <QList>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

class QCommandLineParser;
class QTextStream;
struct CliEnvironment;

namespace cli {

// The options of every command that scans; `config` goes without the unicast range.
struct ScanCommandOptions {
    explicit ScanCommandOptions(bool withUnicast = true);

    void addTo(QCommandLineParser &parser) const;

    bool withUnicast;
    QCommandLineOption interfaceOption;
    QCommandLineOption scanTimeOption;
    QCommandLineOption unicastOption;
};

class ScanSession
{
public:
    explicit ScanSession(const CliEnvironment &environment);

    // Applies the options; the usage error, or nothing when they are good.
    std::optional<QString> prepare(const QCommandLineParser &parser, const ScanCommandOptions &options);
    QList<Device_t> scan(QTextStream &err);

    const QSettings &settings() const { return *m_settings; }

    Client client;
    QList<interfaces_t> interfaces;

private:
    std::optional<QString> prepareInterfaces(const QCommandLineParser &parser, const ScanCommandOptions &options);
    std::optional<QString> prepareUnicast(const QCommandLineParser &parser, const ScanCommandOptions &options);

    const CliEnvironment &m_environment;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace cli
