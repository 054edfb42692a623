/*
 * Builds the benchmarks' input from fixed text and formulas, so each run gets the same bytes, and
 * writes it in binary mode with explicit CR LF ends, throwing when the stream has failed after the
 * last write.
 */
#include "message_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace varn::bench {

void WriteCommentFile(const std::string& path, std::size_t size, const std::string& middle_line) {
  // A mix like a well-commented file's: short and long comments, blank lines.
  const std::string kinds[] = {
      "; opening hours, shown on the sign at the door\r\n",
      "\r\n",
      ";\r\n",
      "; ---------------------------------------------------------------------------\r\n",
      "; next: the special of the day\r\n",
      "\r\n",
  };
  std::string chunk;
  // Whole rounds are added until the chunk is at least 1 MiB, so every chunk ends at a line end.
  while (chunk.size() < (1u << 20)) {
    for (const std::string& kind : kinds) chunk += kind;
  }
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  bool middle_done = middle_line.empty();
  // Only whole chunks go out, so the file can pass `size` by less than a chunk and the middle line
  // together.
  while (written < size) {
    if (!middle_done && written >= size / 2) {
      out << middle_line << "\r\n";
      written += middle_line.size() + 2;
      middle_done = true;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    written += chunk.size();
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteMessageFile(const std::string& path, const std::vector<std::string>& messages) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& message : messages) out << message << "\r\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Index 0 gives 32 + 33 = 65, 'A'; index 61 gives '~' and index 62 wraps round to the space.
std::string PrintableMessage(std::size_t length) {
  std::string message;
  // Every byte from space to '~', starting at 'A'.
  for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(' ' + (i + 33) % 95);
  return message;
}

std::string GlyphMessage(std::size_t length) {
  std::string message;
  // After 255 the sequence starts again at 128.
  for (std::size_t i = 0; i < length; ++i) message += static_cast<char>(128 + i % 128);
  return message;
}

std::string MakeFolder(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace varn::bench
