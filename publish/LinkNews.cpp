/*
 * Passes the link's events to this object's thread as queued calls, where repeats of the last
 * problem are swallowed before the signals go out.
 */
#include "publish/LinkNews.h"

#include <QPointer>

namespace publish {

LinkNews::LinkNews(QObject *parent)
    : QObject(parent)
{ }

BrokerLink::Report LinkNews::report()
{
    QPointer<LinkNews> self(this);
    return [self](BrokerLink::Event event, const QString &text) {
        QMetaObject::invokeMethod(
            self,
            [self, event, text] {
                if (self)
                    self->announce(event, text);
            },
            Qt::QueuedConnection);
    };
}

void LinkNews::announce(BrokerLink::Event event, const QString &text)
{
    if (event == BrokerLink::Event::LoggedIn) {
        // Forgetting the last problem lets the same words be said again if the connection fails
        // after this login.
        m_lastProblem.clear();
        Q_EMIT loggedIn();
        return;
    }
    if (text == m_lastProblem)
        return;
    m_lastProblem = text;
    Q_EMIT problem(text);
}

} // namespace publish
