#include "forms/Controls.h"

#include <algorithm>

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    const auto isLineBreak = [](QChar c) {
        return c == u'\r' || c == u'\n';
    };
    pos -= int(std::count_if(input.cbegin(), input.cbegin() + pos, isLineBreak));
    input.removeIf(isLineBreak);
    return Acceptable;
}
