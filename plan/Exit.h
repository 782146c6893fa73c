#pragma once

// labeller-cli's exit codes; a run on several ports ends with the largest of theirs.
namespace Exit {
enum Code : int {
    Done = 0,
    Usage = 2,
    PortFailed = 3, // could not be opened, or was lost
    NoAnswer = 4, // status, a frame after its retries, or no empty printer in time
    BadFile = 5, // missing, unreadable, no frame, a frame too long, or changed while sent
    Mismatch = 6, // the printer answered with another status than expected
    OutputFailed = 7, // the log, the report or timeline's picture could not be written
    FaultAnswered = 8, // a frame was answered with a fault ("Format Problem")
    OutOfLimits = 9, // a measurement outside its limits: answer times, a step's time
    Interrupted = 130,
};
} // namespace Exit
