/*
 * Gathers the settings for publishing, checks them and turns them into a Setup for BrokerLink.
 * Options already given win, fillFrom() fills the gaps from the ini file, and so must run before
 * check() or setupFor(). Whatever cannot be used ends in a PublishError whose text is meant for
 * the user.
 */
#include "publish/PublishOptions.h"

#include "publish/BrokerAddress.h"
#include "publish/BrokerLink.h"
#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace publish {

namespace {

constexpr QStringView kSection = u"Publish";

void fillKey(const IniFile &ini, QStringView key, QString &value)
{
    // An empty value counts as not given, and it stays empty when the ini file has no such key.
    if (value.isEmpty())
        value = ini.readString(kSection, key, QString());
}

} // namespace

void PublishOptions::fillFrom(const IniFile &ini)
{
    fillKey(ini, u"URL", url);
    fillKey(ini, u"Station", station);
    fillKey(ini, u"CAFile", caFile);
    fillKey(ini, u"CredentialsFile", credentialsFile);
    fillKey(ini, u"CertFile", certFile);
    fillKey(ini, u"KeyFile", keyFile);
}

QString PublishOptions::stationName() const
{
    // The computer's name stands in for a missing station name, so check() tests that name by the
    // same rule.
    return station.isEmpty() ? QSysInfo::machineHostName() : station;
}

void check(const PublishOptions &options)
{
    // Comes first, so that a build without MQTT says so before it finds fault with a URL or a
    // file.
    BrokerLink::ensureBuiltIn();
    QString error;
    const std::optional<BrokerAddress> address = parseBrokerUrl(options.url, error);
    if (!address)
        throw PublishError(error.toStdString());
    if (!isStationName(options.stationName()))
        throw PublishError(QStringLiteral("\"%1\" cannot name a station: a name without /, + "
                                          "or # is needed")
                               .arg(options.stationName())
                               .toStdString());
    if (options.credentialsFile.isEmpty())
        return;
    // Called only for what it throws: a bad file is reported here, and the result is dropped.
    readCredentials(options.credentialsFile);
    if (!address->tls)
        throw PublishError("a password goes to the broker over TLS only: use mqtts:// with the "
                           "credentials file");
}

BrokerLink::Setup BrokerLink::setupFor(const PublishOptions &options, const QString &clientId)
{
    // Also makes the dereference below valid: check() has parsed the same URL and thrown if that
    // failed. The subscription and the heard callback are left for the caller to set.
    check(options);
    QString error;
    Setup setup;
    setup.address = *parseBrokerUrl(options.url, error);
    setup.clientId = clientId;
    if (!options.credentialsFile.isEmpty())
        setup.credentials = readCredentials(options.credentialsFile);
    setup.caFile = options.caFile;
    setup.certFile = options.certFile;
    setup.keyFile = options.keyFile;
    return setup;
}

Credentials readCredentials(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw PublishError(
            QStringLiteral("the credentials file %1 is not there").arg(path).toStdString());
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // One bit for group or others is enough to refuse: mode 640 fails, while 600 and 400 pass.
    if (info.permissions() & kOthers)
        throw PublishError(QStringLiteral("the credentials file %1 can be read or written by "
                                          "others than its owner: not using it "
                                          "(chmod 600 %1)")
                               .arg(path)
                               .toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw PublishError(QStringLiteral("cannot read the credentials file %1: %2")
                               .arg(path, file.errorString())
                               .toStdString());
    Credentials credentials;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Only the first space separates, so "password two words" gives "two words". Without a
        // space the index is -1, left() returns the whole line as the key and the value is empty.
        // Spaces at either end of a value are lost, and a tab does not separate.
        const qsizetype space = line.indexOf(u' ');
        const QString key = line.left(space);
        const QString value = space < 0 ? QString() : line.mid(space + 1).trimmed();
        // Other keys and blank lines are passed over, and a repeated key replaces the earlier
        // value, even with an empty one.
        if (key == u"user")
            credentials.user = value;
        else if (key == u"password")
            credentials.password = value;
    }
    if (credentials.user.isEmpty() || credentials.password.isEmpty())
        throw PublishError(QStringLiteral("the credentials file %1 needs a \"user NAME\" and a "
                                          "\"password SECRET\" line")
                               .arg(path)
                               .toStdString());
    return credentials;
}

} // namespace publish
