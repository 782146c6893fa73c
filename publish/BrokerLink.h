#pragma once

#include "publish/BrokerAddress.h"
#include "publish/PublishOptions.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace publish {

class OutQueue;

// The connection to the broker on threads of its own: it logs in, sends what the queue holds
// while it is logged in, and connects again after a loss, waiting longer after each failure
// (kFirstRetryMs doubling up to kLastRetryMs). Built over libmosquitto where there is one; the
// build without it refuses to be made.
class BrokerLink
{
public:
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLastRetryMs = 8000;

    enum class Event { LoggedIn, Problem };
    // Called on the link's threads; problem texts are in words for the operator.
    using Report = std::function<void(Event, const QString &)>;
    using Heard = std::function<void(const QString &topic, const QByteArray &payload)>;

    struct Setup
    {
        BrokerAddress address;
        QString clientId;
        std::optional<Credentials> credentials;
        QString caFile;
        QString certFile;
        QString keyFile;
        QString topicRoot; // "PREFIX/<station>/": each message's topic is this and its what
        QByteArray willPayload; // the retained state the broker sends when the link dies
        // What a board hears: subscribed to at each login, handed to heard on the link's
        // network thread. Empty: nothing.
        QString subscription;
        Heard heard;
    };
    // The setup for options: the address, the credentials and the TLS files. Throws
    // PublishError, before anything is sent, for options that cannot be used.
    static Setup setupFor(const PublishOptions &options, const QString &clientId);

    // Throws PublishError, in words, when this build has no MQTT.
    static void ensureBuiltIn();

    // Throws PublishError when this build has no MQTT or the setup cannot be used.
    BrokerLink(const Setup &setup, OutQueue &queue, Report report);
    // Sends what the queue still holds while logged in, then logs out: no last will then.
    ~BrokerLink();

    BrokerLink(const BrokerLink &) = delete;
    BrokerLink &operator=(const BrokerLink &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace publish
