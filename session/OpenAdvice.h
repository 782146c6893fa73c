#pragma once

#include <QString>

#include <exception>

// What the system said when a port would not open, and what the operator can do about that
// cause, on the line below; empty for an error that is not the port's. comNumber 0: no COM port
// was chosen. The window shows it under "Unable to open selected COM port", labeller-cli as its
// note.
QString openFailureAdvice(const std::exception &error, int comNumber, const QString &settingsPath);
