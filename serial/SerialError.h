#pragma once

#include <stdexcept>

// A failure of the serial port component; what() is the text the operator is shown.
class SerialError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
