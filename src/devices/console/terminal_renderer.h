// Draws a screen model on a VT/xterm-style terminal: the bytes that make
// the terminal show what the model holds, as a string, with no I/O.
#ifndef VARN_DEVICES_CONSOLE_TERMINAL_RENDERER_H_
#define VARN_DEVICES_CONSOLE_TERMINAL_RENDERER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/console/screen_model.h"

namespace varn {

// Keeps what the terminal shows (cells and cursor) and sends only the
// difference to the model. Every cell goes out as its glyph, UTF-8 or ASCII,
// never as the control its byte would be; all cells are drawn light grey on
// black, the one attribute the model uses. While the display is taken over,
// autowrap is off (no write ever moves the terminal's cursor to another row),
// the scroll region is the text area and the cursor is hidden.
class TerminalRenderer {
 public:
  // utf8: the terminal takes UTF-8; otherwise bytes outside printable ASCII
  // show as '?'.
  explicit TerminalRenderer(bool utf8);

  // First take-over of the display (no alternate screen): sets the modes,
  // erases the display and draws the whole model.
  std::string TakeOver(const ScreenModel& model);
  // The bytes that turn what the terminal shows into the model, or an empty
  // string when nothing changed; a BEL for each bell rung since the last
  // frame. Without a frame to start from (before TakeOver, or a model of
  // another size) this is Redraw.
  std::string Update(const ScreenModel& model);
  // A full repaint, for when the terminal may have been disturbed: the
  // modes again, then everything drawn.
  std::string Redraw(const ScreenModel& model);
  // Hands the terminal back: brings it up to date with the model, resets the
  // scroll region and the attributes, turns autowrap on and shows the
  // cursor at the output position, the contents kept. Output position W+1
  // (a full row) is shown at column W with the terminal's own pending wrap
  // set, by drawing that last cell again, so that the terminal's next
  // character starts the next row as the model's would. Forgets the frame;
  // empty when the display was never taken over.
  std::string Restore(const ScreenModel& model);

 private:
  // What the terminal shows. A cursor coordinate of 0 is unknown.
  struct Frame {
    int width = 0;
    int height = 0;
    std::vector<Cell> cells;
    int row = 0;
    int col = 0;
  };
  class Painter;

  // The bytes of the bells rung since the last frame.
  std::string NewBells(const ScreenModel& model);

  bool utf8_;
  std::optional<Frame> shown_;
  std::uint64_t scrolls_ = 0;
  std::uint64_t bells_ = 0;
};

}  // namespace varn

#endif  // VARN_DEVICES_CONSOLE_TERMINAL_RENDERER_H_
