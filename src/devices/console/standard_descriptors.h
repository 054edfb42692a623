// Standard input, output and error as the program starts. A descriptor of
// the three that was left closed would be taken by the next file or pipe
// the program opens, which would then be read as keys or written as screen
// text; each is therefore opened on /dev/null before anything else, and
// where that cannot be done the program does not start.
#ifndef VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_
#define VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_

#include <string>

namespace varn {

// Opens each closed one of descriptors 0, 1 and 2 on /dev/null: a closed
// input reads as an input at its end, a closed output takes everything
// written to it. Returns what went wrong when one could not be opened
// ("standard output is closed and /dev/null cannot be opened: No such file
// or directory"), or an empty text; the descriptors not filled stay closed.
std::string OpenClosedStandardDescriptors();

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_
