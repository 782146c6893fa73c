/*
 * Turns a failure to open a port into text for the operator: the error's own words, followed for a
 * missing, forbidden or busy device by a line on what to do. It keeps no state.
 */
#include "session/OpenAdvice.h"

#include "serial/SerialError.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString tr(const char *text)
{
    // The context is part of the lookup key: under another one a translation is not found and the
    // source text is returned.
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
        // The path is put in last, so a "%1" inside it is not taken for the number's place.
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
