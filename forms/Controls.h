#pragma once

#include <QValidator>

// Keeps line breaks out of an edit box, however the text comes in: typed, pasted or set by the
// program. A file name or a pasted skip distance can carry one, and the box's text ends up as a
// line of the settings file and in a frame to the printer.
class SingleLineValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override;
};
