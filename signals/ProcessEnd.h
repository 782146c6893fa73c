#pragma once

// The last step of a program whose work is done and said (its files closed, its port closed, its
// output flushed here): the process ends with code. Returns code where the system unloads a
// program's libraries safely; on Windows it does not return.
namespace processEnd {

int leave(int code);

} // namespace processEnd
