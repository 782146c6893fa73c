/*
 * Builds the sentences shown when a port's device is lost, comes back, is busy or has been
 * swapped. Each function fills a translated template from its arguments and returns it, so nothing
 * is kept between calls and the caller decides where a text appears.
 */
#include "forms/PortNotices.h"

#include <QCoreApplication>

namespace portNotices {

namespace {

QString tr(const char *text)
{
    // Free functions have no tr() of their own, so the texts are looked up in the TfrmMain
    // translation context.
    return QCoreApplication::translate("TfrmMain", text);
}

} // namespace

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
    // Appended after either wording above; an empty lostDownload adds nothing.
    if (!lostDownload.isEmpty())
        text += tr("; the download before the loss was not finished: %1").arg(lostDownload);
    return text;
}

} // namespace portNotices
