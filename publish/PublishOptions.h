#pragma once

#include <QString>

#include <stdexcept>

class IniFile;

namespace publish {

// Publishing was asked for in a way that cannot be done safely: what() says why, in words for
// the operator.
class PublishError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a station needs to publish: the broker, its own name, and how it proves who it is. The
// command line's --publish options or the settings file's [Publish] section.
struct PublishOptions
{
    QString url; // empty: no publishing
    QString station; // empty: the computer's name
    QString caFile; // TLS: the certificate authority that signed the broker's certificate
    QString credentialsFile; // "user" and "password" lines, readable by its owner alone
    QString certFile; // TLS: the client's own certificate and key, where the broker asks
    QString keyFile;

    bool isOn() const { return !url.isEmpty(); }
    // The settings file's [Publish] section under what the command line did not give.
    void fillFrom(const IniFile &ini);
    // The station's name as it goes into topics.
    QString stationName() const;
};

struct Credentials
{
    QString user;
    QString password;
};

// Throws PublishError when options cannot be used as they are: a build without MQTT, the
// address, the station's name, the credentials file, a password without TLS. Found before any
// port opens.
void check(const PublishOptions &options);

// The credentials in path: a "user NAME" and a "password SECRET" line. Throws PublishError when
// the file cannot be read, says neither, or can be read or written by anyone but its owner (as
// ssh refuses such a private key): a password that others can read is no longer a secret.
Credentials readCredentials(const QString &path);

} // namespace publish
