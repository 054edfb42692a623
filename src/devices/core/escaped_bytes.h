// Bytes made safe to show: what the program writes about paths, arguments
// and device texts (the send log, the port listing, the reasons on
// standard error) passes through here, so that no byte from outside can
// move the cursor, colour the terminal, set its title or start a new line.
#ifndef VARN_DEVICES_CORE_ESCAPED_BYTES_H_
#define VARN_DEVICES_CORE_ESCAPED_BYTES_H_

#include <string>
#include <string_view>

namespace varn {

// `bytes` with "\r", "\n", "\t" and "\\" for those bytes, and "\xNN" (two
// lower-case hex digits) for every other byte outside printable ASCII.
std::string EscapedBytes(std::string_view bytes);

}  // namespace varn

#endif  // VARN_DEVICES_CORE_ESCAPED_BYTES_H_
