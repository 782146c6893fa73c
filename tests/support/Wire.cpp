#include "support/Wire.h"

#include "sim/SimLabeller.h"

#include <QTimer>

void whenSimReceives(SimLabeller &sim, std::function<bool(const QByteArray &)> which,
                     std::function<void()> what)
{
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(&sim, &SimLabeller::messageReceived, &sim,
                                   [connection, which, what](const QByteArray &bytes) {
                                       if (!which(bytes))
                                           return;
                                       QObject::disconnect(*connection);
                                       delete connection;
                                       QTimer::singleShot(0, what);
                                   });
}
