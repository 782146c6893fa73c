#include "support/Wire.h"

#include "sim/SimLabeller.h"

#include <QFile>
#include <QTemporaryDir>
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

QString writeFormatFile(const QTemporaryDir &dir, const QByteArray &content)
{
    QFile file(dir.filePath(QStringLiteral("label.dwn")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the format file");
    return file.fileName();
}
