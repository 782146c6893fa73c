/*
 * Checks a broker URL and splits it into host, port, topic prefix and TLS flag, and builds station
 * topic roots from the result. Parsing stops at the first mistake and words it for the operator;
 * error is left alone on success. The same one-level test serves the prefix's levels and station
 * names.
 */
#include "publish/BrokerAddress.h"

#include <QUrl>

namespace publish {

namespace {

// A name a topic level can hold: MQTT's wildcards and separators would make it several levels
// or a pattern.
bool isTopicLevel(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'+') && !name.contains(u'#') && !name.contains(u'/')
        && !name.contains(QChar(0));
}

} // namespace

std::optional<BrokerAddress> parseBrokerUrl(const QString &url, QString &error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    BrokerAddress address;
    if (!parsed.isValid() || (parsed.scheme() != u"mqtt" && parsed.scheme() != u"mqtts")) {
        error = QStringLiteral("%1 is no broker address: mqtt://HOST[:PORT]/PREFIX or "
                               "mqtts://HOST[:PORT]/PREFIX")
                    .arg(url);
        return std::nullopt;
    }
    if (!parsed.userInfo().isEmpty()) {
        error = QStringLiteral("a broker address carries no user name or password: they go in "
                               "a credentials file (--publish-credentials)");
        return std::nullopt;
    }
    address.tls = parsed.scheme() == u"mqtts";
    address.host = parsed.host();
    // The scheme picks the port only when the URL gives none; an explicit port 0 is refused below.
    address.port = parsed.port(address.tls ? kTlsPort : kPlainPort);
    QString prefix = parsed.path();
    // "//line1/" becomes "line1", so that joining with one slash later makes no empty level.
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    address.prefix = prefix;
    if (address.host.isEmpty() || address.port <= 0) {
        error = QStringLiteral("%1 names no broker host").arg(url);
        return std::nullopt;
    }
    const QStringList levels = prefix.split(u'/');
    // Splitting shows an empty level inside, as in "a//b". A # in a URL starts its fragment and
    // never reaches the path, hence the fragment test.
    if (prefix.isEmpty() || !std::all_of(levels.cbegin(), levels.cend(), isTopicLevel)
        || parsed.hasQuery() || parsed.hasFragment()) {
        error = QStringLiteral("%1 needs a topic prefix without + or #, such as "
                               "mqtt://broker/line1")
                    .arg(url);
        return std::nullopt;
    }
    return address;
}

QString stationRoot(const BrokerAddress &address, const QString &station)
{
    return address.prefix + u'/' + station + u'/';
}

bool isStationName(const QString &name)
{
    return isTopicLevel(name);
}

} // namespace publish
