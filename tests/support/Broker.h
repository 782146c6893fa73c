#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

struct mosquitto;

// A real mosquitto on 127.0.0.1 for a test program: a plain listener for anyone, and a TLS-only
// listener that wants a user and password, on free ports, with a configuration, a certificate
// authority, a server certificate and a password file all made at test time in a folder of its
// own. Stopped when it goes, also when a test fails.
class Broker
{
public:
    static constexpr char kUser[] = "station";
    static constexpr char kPassword[] = "line-secret";

    Broker(); // makes the files; fails the test program (qFatal) when it cannot
    ~Broker();

    // Starts it and waits until it listens (within a generous bound); false if it did not.
    bool start();
    void stop();

    int plainPort() const { return m_plainPort; }
    int tlsPort() const { return m_tlsPort; }
    QString caFile() const;
    QString plainUrl(const QString &prefix) const;
    QString tlsUrl(const QString &prefix) const;
    // A credentials file with this password, with these permission bits.
    QString credentials(const QString &password, QFile::Permissions permissions) const;
    QString log() const { return QString::fromUtf8(m_log); }

private:
    void makeFiles();

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    int m_plainPort = 0;
    int m_tlsPort = 0;
    mutable int m_credentialsMade = 0;
};

// A subscriber to PREFIX/# on the broker's plain listener, in a session the broker keeps across
// its restarts: what it heard, by topic, in order.
// libmosquitto's thread hands each message to this object's thread, where heard() wakes waits.
class BrokerWatch : public QObject
{
    Q_OBJECT

public:
    BrokerWatch(const Broker &broker, const QString &prefix, QObject *parent = nullptr);
    ~BrokerWatch() override;

    // Waits until done() holds, woken by each message; false if it did not within timeout
    // (a bound on a failure, never a measure of the machine).
    bool waitFor(const std::function<bool()> &done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    QList<QByteArray> payloads(const QString &topic) const { return m_heard.value(topic); }
    // The last payload of topic, as JSON.
    QJsonObject last(const QString &topic) const;
    void forget() { m_heard.clear(); }

Q_SIGNALS:
    void heard(const QString &topic, const QByteArray &payload);
    void subscribed();

private:
    mosquitto *m_client = nullptr;
    QHash<QString, QList<QByteArray>> m_heard;
    QByteArray m_filter; // PREFIX/#
    bool m_subscribed = false;
};
