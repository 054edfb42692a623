// Changes a screen model at random, renders each frame onto a terminal
// emulator and checks that the terminal then shows the model exactly: every
// glyph, the colours, the bells, and the modes of a taken-over display; and,
// after the display is handed back, the modes reset and the cursor at the
// output position.
//
// Input: byte 0 (mod 81) plus one is the width, byte 1 (mod 26) plus one the
// height (the model raises it to 2); bit 0 of byte 2 is a UTF-8 terminal,
// bit 1 a tty that turns LF into CR LF. Then operations, each a byte whose
// low 3 bits pick it and whose high 5 bits are a length L:
//   0 Write of the next L bytes        4 Clear when L is 0, else Write of the
//   1 the same, one Write per byte       next byte repeated 4 L times
//   2 Teletype of the next L bytes     5 Update, then check
//   3 LineEnd, L mod 4 + 1 times       6 Redraw, then check
//                                      7 Restore, then check (once until
//                                        the next Update or Redraw)
// The frame left at the end is updated and restored, and checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/console/screen_model.h"
#include "devices/console/terminal_renderer.h"
#include "require.h"
#include "vt_screen.h"

namespace varn {
namespace {

class Session {
 public:
  Session(int width, int height, bool utf8, bool onlcr)
      : model_(width, height), renderer_(utf8), vt_(model_.width(), model_.height(), utf8, onlcr) {
    model_.Clear();
    vt_.Apply(renderer_.TakeOver(model_));
    CheckTakenOver();
  }

  ScreenModel& model() { return model_; }

  void Update() {
    vt_.Apply(renderer_.Update(model_));
    CheckTakenOver();
  }

  void Redraw() {
    vt_.Apply(renderer_.Redraw(model_));
    CheckTakenOver();
  }

  // The next Update or Redraw takes the display over again; until then
  // the display is not the renderer's to hand back.
  void Restore() {
    if (handed_back_) return;
    handed_back_ = true;
    vt_.Apply(renderer_.Restore(model_));
    RequireNothingWrong(ModelMismatch(vt_, model_), "the terminal does not show the model");
    RequireNothingWrong(RestoreMismatch(vt_, model_), "the terminal is not handed back");
  }

 private:
  void CheckTakenOver() {
    handed_back_ = false;
    RequireNothingWrong(ModelMismatch(vt_, model_), "the terminal does not show the model");
    RequireNothingWrong(TakeOverMismatch(vt_), "the display is not taken over");
  }

  ScreenModel model_;
  TerminalRenderer renderer_;
  VtScreen vt_;
  bool handed_back_ = false;
};

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size < 3) return 0;
  Session session(data[0] % 81 + 1, data[1] % 26 + 1, (data[2] & 1) != 0, (data[2] & 2) != 0);
  ScreenModel& model = session.model();

  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 3;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t length = op >> 3;
    const std::string_view operand(bytes + at, std::min(length, size - at));
    switch (op & 7) {
      case 0:
        model.Write(operand);
        at += operand.size();
        break;
      case 1:
        for (char byte : operand) model.Write(std::string_view(&byte, 1));
        at += operand.size();
        break;
      case 2:
        model.Teletype(operand);
        at += operand.size();
        break;
      case 3:
        for (std::size_t n = length % 4 + 1; n > 0; --n) model.LineEnd();
        break;
      case 4:
        if (length == 0) {
          model.Clear();
        } else if (at < size) {
          model.Write(std::string(4 * length, bytes[at++]));
        }
        break;
      case 5:
        session.Update();
        break;
      case 6:
        session.Redraw();
        break;
      case 7:
        session.Restore();
        break;
    }
  }
  session.Update();
  session.Restore();
  return 0;
}
