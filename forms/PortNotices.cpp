#include "forms/PortNotices.h"

#include "serial/SerialError.h"

#include <QCoreApplication>
#include <QDir>

namespace portNotices {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TfrmMain", text);
}

} // namespace

QString openFailureAdvice(const std::exception &error, int comNumber, const QString &settingsPath)
{
    const auto *serialError = dynamic_cast<const SerialError *>(&error);
    if (!serialError)
        return {};
    QString hint;
    switch (serialError->cause()) {
    case SerialError::Cause::Missing:
        hint = comNumber == 0
            ? tr("Check the cable.")
            : tr("Check the cable, or the device given for COM%1 in the [Ports] section of %2.")
                  .arg(comNumber)
                  .arg(QDir::toNativeSeparators(settingsPath));
        break;
    case SerialError::Cause::Permission:
        hint = tr("This user may not use the device: add it to the dialout group "
                  "(sudo usermod -aG dialout $USER), then log in again.");
        break;
    case SerialError::Cause::Busy:
        hint = tr("Another program has it open: close that program, then Connect again.");
        break;
    case SerialError::Cause::Other:
        break;
    }
    const QString reason = QString::fromUtf8(serialError->what());
    return hint.isEmpty() ? reason : reason + u'\n' + hint;
}

QString lost(const QString &port, const QString &device)
{
    return tr("%1 (%2) is no longer there. Check the cable.\nThe tester connects again by itself "
              "as soon as the device is back.")
        .arg(port.isEmpty() ? tr("The COM port") : port, device);
}

QString differentDevice(const QString &device)
{
    return tr("a different device is now at %1; press Connect to use it").arg(device);
}

QString busy(const QString &device, const QString &reason)
{
    return tr("%1 is back, but busy: trying again.\n%2").arg(device, reason);
}

QString gaveUp(const QString &device, const QString &reason)
{
    return tr("%1 is back but could not be opened again:\n%2\nPress Connect to try again.")
        .arg(device, reason);
}

QString reconnected(const QString &device, bool autoPrintWasOn, const QString &lostDownload)
{
    QString text = autoPrintWasOn
        ? tr("connected again to %1; Auto-Print was on before the loss and is off now: press "
             "Auto-Print to start it again")
              .arg(device)
        : tr("connected again to %1").arg(device);
    if (!lostDownload.isEmpty())
        text += tr("; the download before the loss was not finished: %1").arg(lostDownload);
    return text;
}

} // namespace portNotices
