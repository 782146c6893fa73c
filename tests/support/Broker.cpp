/*
 * Runs a real mosquitto server as a child process and records, through a libmosquitto client, what
 * it delivers. Broker's constructor picks the ports and writes the files the configuration names,
 * so start() has just to launch the process, and a stop() followed by start() keeps ports, files
 * and stored sessions. A BrokerWatch needs a broker that listens already, for its constructor
 * blocks until the subscription is acknowledged. libmosquitto calls back on its own thread; queued
 * calls carry the results over, so m_heard and m_subscribed change on the object's thread and need
 * no lock.
 */
#include "support/Broker.h"

#include "session/EventWait.h"

#include <mosquitto.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pwd.h>

namespace {

constexpr std::chrono::seconds kStartBound{20};

// A port nobody listens on now: the system's choice for a socket bound to port 0.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no free port for the broker");
    // The port is kept in network byte order: 8080 is stored as the bytes 1F 90, which a
    // little-endian machine would read unconverted as 36895.
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void runTool(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60'000) || tool.exitCode() != 0)
        qFatal("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
               tool.readAll().constData());
}

} // namespace

Broker::Broker()
{
    if (!m_dir.isValid())
        qFatal("no folder for the broker");
    m_plainPort = freePort();
    m_tlsPort = freePort();
    // freePort() has closed its socket again, so the system may offer the same number twice; the
    // two listeners need different ones.
    while (m_tlsPort == m_plainPort)
        m_tlsPort = freePort();
    makeFiles();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_dir.path());
}

Broker::~Broker()
{
    stop();
}

void Broker::makeFiles()
{
    const QString dir = m_dir.path();
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
    runTool(openssl,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                              "/CN=labeller test CA"},
            dir);
    runTool(
        openssl,
        QStringList{QStringLiteral("req")} + ec
            + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        dir);
    // tlsUrl() connects by IP address, and a TLS client compares that with the subjectAltName
    // entries, so the IP entry has to be there.
    QFile extensions(m_dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0)
        qFatal("cannot write the certificate's extensions");
    // Flushes the buffered text to the file, which openssl reads next while this object still
    // lives.
    extensions.close();
    runTool(openssl,
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"},
            dir);
    runTool(QStringLiteral("mosquitto_passwd"),
            {"-c", "-b", "passwd", QString::fromLatin1(kUser), QString::fromLatin1(kPassword)},
            dir);
    // Run as root, mosquitto would become the user "mosquitto", who cannot read this folder.
    const passwd *me = ::getpwuid(::geteuid());
    // per_listener_settings makes the access options belong to the listener above them, so the
    // anonymous access of the first does not reach the TLS one. The log goes to standard error
    // because start() reads it, and persistence in this folder carries sessions over a restart.
    const QByteArray config = QStringLiteral("per_listener_settings true\n"
                                             "persistence true\n"
                                             "persistence_location %4/\n"
                                             "log_dest stderr\n"
                                             "log_type all\n"
                                             "user %1\n"
                                             "listener %2 127.0.0.1\n"
                                             "allow_anonymous true\n"
                                             "listener %3 127.0.0.1\n"
                                             "cafile %4/ca.crt\n"
                                             "certfile %4/server.crt\n"
                                             "keyfile %4/server.key\n"
                                             "allow_anonymous false\n"
                                             "password_file %4/passwd\n")
                                  .arg(QString::fromLocal8Bit(me ? me->pw_name : "root"))
                                  .arg(m_plainPort)
                                  .arg(m_tlsPort)
                                  .arg(dir)
                                  .toUtf8();
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        qFatal("cannot write the broker's configuration");
}

bool Broker::start()
{
    EventWait listening;
    listening.wakeOn(&m_process, &QProcess::readyRead);
    listening.wakeOn(&m_process, &QProcess::finished);
    // Local to this start: m_log may still hold the " running" of an earlier run, which would end
    // the wait too soon.
    QByteArray heard;
    QObject::connect(&m_process, &QProcess::readyRead, &listening, [&] {
        const QByteArray bytes = m_process.readAll();
        heard += bytes;
        m_log += bytes;
    });
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // It says so once both listeners are open.
    const auto result = listening.until(
        [&] { return heard.contains(" running") || m_process.state() == QProcess::NotRunning; },
        kStartBound);
    // The lambda refers to heard, which ends with this call. Later output waits in m_process until
    // stop() adds it to m_log, so log() lacks it while the broker runs.
    QObject::disconnect(&m_process, &QProcess::readyRead, &listening, nullptr);
    // An early exit, such as over a port taken meanwhile, also ends the wait as Done, hence the
    // second test.
    return result == EventWait::Result::Done && m_process.state() == QProcess::Running;
}

void Broker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets mosquitto save its persistent sessions before it exits; kill() after ten
    // seconds would lose what was not saved yet.
    m_process.terminate();
    if (!m_process.waitForFinished(10'000))
        m_process.kill();
    m_process.waitForFinished(10'000);
    m_log += m_process.readAll();
}

QString Broker::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString Broker::plainUrl(const QString &prefix) const
{
    return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(m_plainPort).arg(prefix);
}

QString Broker::tlsUrl(const QString &prefix) const
{
    return QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(m_tlsPort).arg(prefix);
}

QString Broker::credentials(const QString &password, QFile::Permissions permissions) const
{
    QString path = m_dir.filePath(QStringLiteral("credentials-%1").arg(++m_credentialsMade));
    QFile file(path);
    const QByteArray text = QStringLiteral("user %1\npassword %2\n")
                                .arg(QString::fromLatin1(kUser), password)
                                .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
        || !file.setPermissions(permissions))
        qFatal("cannot write the credentials file");
    return path;
}

BrokerWatch::BrokerWatch(const Broker &broker, const QString &prefix, QObject *parent)
    : QObject(parent)
{
    m_filter = (prefix + QStringLiteral("/#")).toUtf8();
    mosquitto_lib_init();
    // A lasting session, under a name of its own: what the broker keeps for it while it restarts
    // still comes, and nothing kept for another.
    m_client = mosquitto_new(QUuid::createUuid().toByteArray(QUuid::WithoutBraces).constData(),
                             false, this);
    connect(this, &BrokerWatch::heard, this,
            [this](const QString &topic, const QByteArray &payload) {
                m_heard[topic].append(payload);
            });
    connect(this, &BrokerWatch::subscribed, this, [this] { m_subscribed = true; });
    mosquitto_message_callback_set(
        m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
            // Runs on libmosquitto's thread, and the message is the library's and gone after the
            // return, so topic and payload are copied first.
            auto *watch = static_cast<BrokerWatch *>(self);
            const QString topic = QString::fromUtf8(message->topic);
            const QByteArray payload(static_cast<const char *>(message->payload),
                                     message->payloadlen);
            // watch is the context: the call runs on its thread, and is dropped if watch is
            // destroyed first.
            QMetaObject::invokeMethod(
                watch, [watch, topic, payload] { Q_EMIT watch->heard(topic, payload); },
                Qt::QueuedConnection);
        });
    // Subscribes after each accepted connection, reconnections included. QoS 1 lets the broker
    // queue messages for this session while it is away. The other thread may read m_filter because
    // it is set before that thread starts and not changed later.
    mosquitto_connect_callback_set(m_client, [](mosquitto *client, void *self, int rc) {
        if (rc == 0)
            mosquitto_subscribe(client, nullptr,
                                static_cast<BrokerWatch *>(self)->m_filter.constData(), 1);
    });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
        auto *watch = static_cast<BrokerWatch *>(self);
        QMetaObject::invokeMethod(
            watch, [watch] { Q_EMIT watch->subscribed(); }, Qt::QueuedConnection);
    });
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    mosquitto_connect_async(m_client, "127.0.0.1", broker.plainPort(), 30);
    mosquitto_loop_start(m_client);
    // Without this wait a test could publish before the broker knows the filter, and the message
    // would not arrive here.
    if (!waitFor([this] { return m_subscribed; }))
        qFatal("the test's subscriber did not get its subscription");
}

BrokerWatch::~BrokerWatch()
{
    // The order matters: disconnecting lets the network thread end, mosquitto_loop_stop() without
    // force waits for that, and then no callback can use the client or this object any more.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
    mosquitto_lib_cleanup();
}

bool BrokerWatch::waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    EventWait wait;
    wait.wakeOn(this, &BrokerWatch::heard);
    wait.wakeOn(this, &BrokerWatch::subscribed);
    return wait.until(done, timeout) == EventWait::Result::Done;
}

QJsonObject BrokerWatch::last(const QString &topic) const
{
    const QList<QByteArray> all = m_heard.value(topic);
    // No payload, text that is not JSON, and JSON that is no object, such as [1], each give an
    // empty object.
    return all.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(all.last()).object();
}
