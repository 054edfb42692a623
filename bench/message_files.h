// Message files for the benchmarks, written into a scratch folder.
#ifndef VARN_BENCH_MESSAGE_FILES_H_
#define VARN_BENCH_MESSAGE_FILES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace varn::bench {

// About `size` bytes of comment and empty lines with CR LF ends; when
// `middle_line` is not empty it stands as a line of its own halfway through.
void WriteCommentFile(const std::string& path, std::size_t size,
                      const std::string& middle_line = "");

// `messages` as lines with CR LF ends.
void WriteMessageFile(const std::string& path, const std::vector<std::string>& messages);

// `length` printable ASCII bytes that do not start a comment.
std::string PrintableMessage(std::size_t length);
// `length` bytes 128-255, which the screen shows as code page 437 glyphs.
std::string GlyphMessage(std::size_t length);

// A new folder inside `parent`, named after `name`.
std::string MakeFolder(const std::string& parent, const std::string& name);

}  // namespace varn::bench

#endif  // VARN_BENCH_MESSAGE_FILES_H_
