#pragma once

#include <QString>

#include <optional>

namespace publish {

// Where the stations' telemetry goes: mqtt://HOST[:PORT]/PREFIX, or mqtts:// for TLS.
struct BrokerAddress
{
    QString host;
    int port = 0;
    QString prefix; // the topics' root, without a slash at either end
    bool tls = false;
};

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

// The address in url; none, with the reason in error, for one it cannot be.
std::optional<BrokerAddress> parseBrokerUrl(const QString &url, QString &error);

// A name that is one topic level: no /, + or #.
bool isStationName(const QString &name);

// The root of a station's topics: "PREFIX/<station>/".
QString stationRoot(const BrokerAddress &address, const QString &station);

} // namespace publish
