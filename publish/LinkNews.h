#pragma once

#include "publish/BrokerLink.h"

#include <QObject>
#include <QString>

namespace publish {

// What a BrokerLink says of its connection, handed from the link's threads to the thread of this
// object; a problem is said once for each cause in a row.
class LinkNews : public QObject
{
    Q_OBJECT

public:
    explicit LinkNews(QObject *parent = nullptr);

    // For the link: callable on any thread, and of no effect once this object is gone.
    BrokerLink::Report report();

Q_SIGNALS:
    // Logged in to the broker (again).
    void loggedIn();
    // Something keeps the link from the broker, in words.
    void problem(const QString &text);

private:
    void announce(BrokerLink::Event event, const QString &text);

    QString m_lastProblem;
};

} // namespace publish
