// Firmware procedures against the simulator over loopback:
// - a 32 MiB power-supply image: the upload's time against a plain TCP send of the same bytes to
//   a plain sink in the same run, and the peak memory the upload adds;
// - a 7,000-line beamline image with the product's pauses: the whole procedure against the floor
//   that its fixed pauses and its round trips set.

#include "FirmwareTestSupport.h"
#include "ProcessMemory.h"
#include "firmware/Pause.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 imageSize = 32 * 1024 * 1024;

// A plain sink: accepts one connection on `address` and reads until `total` bytes have come.
class PlainSink
{
public:
    explicit PlainSink(const QHostAddress &address)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address.toIPv4Address());
        local.sin_port = 0;
        socklen_t length = sizeof(local);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0 || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return;
        m_port = ntohs(local.sin_port);
    }
    ~PlainSink()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    void receive(qint64 total)
    {
        m_thread = std::thread([this, total] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            std::vector<char> buffer(256 * 1024);
            qint64 received = 0;
            while (received < total) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                received += n;
            }
            m_received = received;
            m_done.start();
            ::close(fd);
        });
    }
    void join() { m_thread.join(); }
    qint64 received() const { return m_received; }
    const QElapsedTimer &done() const { return m_done; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    qint64 m_received = 0;
    QElapsedTimer m_done;
};

// A plain blocking TCP connection and the file written to it in large pieces, the way a minimal
// client sends; each closes what it opened.
class PlainConnection
{
public:
    PlainConnection(const QHostAddress &address, quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(address.toIPv4Address());
        remote.sin_port = htons(port);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof(remote)) == 0;
    }
    ~PlainConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainConnection(const PlainConnection &) = delete;
    PlainConnection &operator=(const PlainConnection &) = delete;

    bool connected() const { return m_connected; }

    bool sendFile(const QString &path)
    {
        const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (file < 0)
            return false;
        bool ok = true;
        for (ssize_t n; ok && (n = ::read(file, m_buffer.data(), m_buffer.size())) > 0;) {
            for (ssize_t sent = 0; ok && sent < n;) {
                const ssize_t w = ::send(m_fd, m_buffer.data() + sent, size_t(n - sent), 0);
                ok = w > 0;
                sent += ok ? w : 0;
            }
        }
        ::close(file);
        return ok;
    }

    // Reads until `end` has come; false when the peer closes or fails first.
    bool readUntil(char end)
    {
        QByteArray answer;
        while (!answer.contains(end)) {
            const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (n <= 0)
                return false;
            answer.append(m_buffer.data(), n);
        }
        return true;
    }

private:
    int m_fd;
    bool m_connected = false;
    std::vector<char> m_buffer = std::vector<char>(256 * 1024);
};

// The same bytes the plain way, to a plain sink. Returns the seconds from the first byte sent to
// the last received.
double plainSend(const QString &path, const QHostAddress &address)
{
    PlainSink sink(address);
    sink.receive(imageSize);
    PlainConnection connection(address, sink.port());
    if (!connection.connected())
        return -1;
    QElapsedTimer clock;
    clock.start();
    const bool sent = connection.sendFile(path);
    sink.join();
    const double seconds = double(clock.nsecsElapsed() - sink.done().nsecsElapsed()) / 1e9;
    return sent && sink.received() == imageSize ? seconds : -1;
}

// The same plain send to the simulated device's update port: the seconds from the first byte
// sent to the device's final answer, which it sends once it has every byte.
double plainSendToDevice(const QString &path, const QHostAddress &address, quint16 port)
{
    PlainConnection connection(address, port);
    if (!connection.connected())
        return -1;
    QElapsedTimer clock;
    clock.start();
    if (!connection.sendFile(path) || !connection.readUntil('#'))
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// Timestamps of chosen log lines, taken in the worker's thread as they are printed.
struct LineClock {
    QElapsedTimer clock;
    QHash<QString, qint64> at; // line -> ns
    void attach(firmwareUpgrade &worker, QObject &context)
    {
        clock.start();
        QObject::connect(
            &worker, &firmwareUpgrade::signalPrintMessage, &context,
            [this](const QString &line) {
                if (!at.contains(line))
                    at.insert(line, clock.nsecsElapsed());
            },
            Qt::DirectConnection);
    }
    double seconds(const QString &from, const QString &to) const
    {
        return at.contains(from) && at.contains(to) ? double(at.value(to) - at.value(from)) / 1e9 : -1;
    }
};

} // namespace

class bench_Firmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void upload32MiB();
    void beamline7000Lines();

private:
    QTemporaryDir m_dir;
};

void bench_Firmware::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void bench_Firmware::upload32MiB()
{
    const QString path = m_dir.filePath(u"image.updt"_s);
    QVERIFY(writeFile(path, imageBytes(imageSize)));
    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1F80"_s,
                                                                    services({{u"expectBytes"_s, double(imageSize)},
                                                                              {u"installProgress"_s, QJsonArray()},
                                                                              {u"keepUploads"_s, false},
                                                                              {u"hashUploads"_s, false}}))}));
    DM_START_SIMULATOR(simulator);

    constexpr int rounds = 31; // transfers of milliseconds: a median of many
    QList<double> ourTimes;
    QList<double> plainTimes;
    QList<double> deviceTimes;
    qint64 peakAdded = 0;
    for (int round = 0; round < rounds; ++round) {
        const double plain = plainSend(path, ip);
        QVERIFY(plain > 0);
        plainTimes.append(plain);
        const double toDevice = plainSendToDevice(path, ip, simulator.ports().upload);
        QVERIFY(toDevice > 0);
        deviceTimes.append(toDevice);

        firmwareUpgrade worker(nullptr, path, 1, {true}, {[&ip] {
                                   Device_t d;
                                   d.code = u"1F80"_s;
                                   d.ip = ip.toString();
                                   return d;
                               }()},
                               {});
        worker.setPorts(portsOf(simulator));
        QObject context;
        LineClock lines;
        lines.attach(worker, context);
        const qint64 before = statusKiB("VmRSS:");
        QVERIFY(resetPeakMemory());
        const WorkerReport report = runWorker(worker, 120000);
        const qint64 peak = statusKiB("VmHWM:");
        QCOMPARE(report.completions, 1);
        QCOMPARE(simulator.instrumentRecord(ip)->uploadBytes, imageSize);
        // From the first chunk to the device's answer, which it sends once it has every byte.
        const double ours = lines.seconds(u"\nFirmware upload in progress..."_s, u"Update Socket Closed!"_s);
        QVERIFY(ours > 0);
        ourTimes.append(ours);
        peakAdded = qMax(peakAdded, peak - before);
        qInfo("round %d: upload %.4f s (%.0f MiB/s), plain send %.4f s (%.0f MiB/s), peak memory added %lld KiB",
              round + 1, ours, 32 / ours, plain, 32 / plain, peak - before);
    }
    // Medians: loopback transfers of this size take milliseconds, and single runs scatter.
    std::sort(ourTimes.begin(), ourTimes.end());
    std::sort(plainTimes.begin(), plainTimes.end());
    std::sort(deviceTimes.begin(), deviceTimes.end());
    const double ours = ourTimes.at(rounds / 2);
    const double plain = plainTimes.at(rounds / 2);
    qInfo("32 MiB upload, median of %d: %.4f s against a plain send's %.4f s: ratio %.2f (goal >= 0.9); "
          "peak memory added during the upload: %.1f MiB (the image is 32 MiB)",
          rounds, ours, plain, plain / ours, double(peakAdded) / 1024.0);
    qInfo("  the same plain send to the simulated device: %.3f s (ratio of the upload to it %.2f)",
          deviceTimes.at(rounds / 2), deviceTimes.at(rounds / 2) / ours);
}

void bench_Firmware::beamline7000Lines()
{
    const QString path = m_dir.filePath(u"image.flash"_s);
    const QByteArray image = flashImage(6998, 0x20000); // with its S0 and S8 lines: 7,000
    QVERIFY(writeFile(path, image));
    const QHostAddress ip = loopbackAddress(11);
    const QHostAddress reference = loopbackAddress(12);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"2100"_s), serviceInstrument(reference, u"2100"_s)}));
    DM_START_SIMULATOR(simulator);

    // A minimal client doing what the procedure does per image line, in this run: the 1 ms pause
    // through the same helper, then one line to the same simulated device code (a second
    // instrument, in its write phase) and its answer. Also the round trip alone.
    const QList<QByteArray> imageLines = image.split('\n');
    QTcpSocket probe;
    probe.connectToHost(reference, simulator.ports().command);
    QVERIFY(probe.waitForConnected(2000));
    const auto exchange = [&probe](const QByteArray &line) {
        probe.write(line);
        probe.flush();
        QByteArray reply;
        while (!reply.contains('\r') && probe.waitForReadyRead(2000))
            reply += probe.readAll();
        return !reply.isEmpty();
    };
    QVERIFY(exchange("EPCSWR\r"));
    constexpr int trips = 3000;
    qint64 tripNs = 0;
    QElapsedTimer clock;
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < trips; ++i) {
        firmwarePause(FirmwareTimings().linePauseMs);
        clock.start();
        QVERIFY(exchange(imageLines.at(1 + i % 6000) + '\n'));
        tripNs += clock.nsecsElapsed();
    }
    const double perLine = double(all.nsecsElapsed()) / 1e9 / trips;
    const double roundTrip = double(tripNs) / 1e9 / trips;
    probe.close();

    Device_t device;
    device.code = u"2100"_s;
    device.ip = ip.toString();
    firmwareUpgrade worker(nullptr, path, 1, {true}, {device}, {});
    worker.setPorts(portsOf(simulator));
    QObject context;
    LineClock lines;
    lines.attach(worker, context);
    const WorkerReport report = runWorker(worker, 300000);
    QCOMPARE(report.completions, 1);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.writtenLines.size(), 7000);
    const int sectors = int(record.erasedSectors.size());
    const FirmwareTimings t;

    // From the end of the probe to the last line of the procedure.
    const QString start = u"Device name: #VER:M-2100:1.2.3.4\r\n"_s;
    const double total = lines.seconds(start, u"Device manager has finished to update the device with success."_s);
    QVERIFY(total > 0);
    const int exchanges = sectors + 1 + 7000 + 1; // erase commands, EPCSWR, the lines, E
    const double pauses = (t.connectPauseMs + sectors * t.erasePauseMs + 7000 * t.linePauseMs) / 1000.0;
    // The nominal floor: the pauses as written and the round trips.
    const double nominal = pauses + exchanges * roundTrip;
    // The floor of this machine: the pauses as the system keeps them.
    const double measured
        = (t.connectPauseMs + sectors * t.erasePauseMs) / 1000.0 + 7000 * perLine + (exchanges - 7000) * roundTrip;
    qInfo("7,000-line beamline image, %d sectors: %.3f s", sectors, total);
    qInfo("  floor of pauses and round trips: %.3f s (pauses %.3f s, %d round trips of %.1f us): %.1f %% above",
          nominal, pauses, exchanges, roundTrip * 1e6, (total / nominal - 1.0) * 100.0);
    qInfo("  floor of a minimal client with the same pauses (%.1f us per line): %.3f s: %.1f %% above (goal: "
          "within 5 %%)",
          perLine * 1e6, measured, (total / measured - 1.0) * 100.0);
}

QTEST_GUILESS_MAIN(bench_Firmware)
#include "bench_firmware.moc"
