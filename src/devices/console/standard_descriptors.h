// Standard input, output and error as the program starts. A descriptor of
// the three that was left closed would be taken by the next file or pipe
// the program opens, which would then be read as keys or written as screen
// text; each is therefore opened on /dev/null before anything else.
#ifndef VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_
#define VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_

namespace varn {

// Opens each closed one of descriptors 0, 1 and 2 on /dev/null: a closed
// input reads as an input at its end, a closed output takes everything
// written to it. One that cannot be opened stays closed.
void OpenClosedStandardDescriptors();

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_STANDARD_DESCRIPTORS_H_
