// A program end for unit tests: records how the program would have ended
// and throws, so the operation under test is abandoned as it would be.
#ifndef VARN_TESTS_SUPPORT_FAKE_PROGRAM_END_H_
#define VARN_TESTS_SUPPORT_FAKE_PROGRAM_END_H_

#include "devices/core/program_end.h"

namespace varn {

struct FakeEnding {
  enum Kind { kStop, kFatal, kQuiet } kind;
  int error_number = 0;  // kFatal only
  int status = 0;
  CallSite site;
};

class FakeProgramEnd : public ProgramEnd {
 public:
  [[noreturn]] void StopProgram(CallSite site) override {
    throw FakeEnding{FakeEnding::kStop, 0, 0, site};
  }
  [[noreturn]] void RaiseFatalError(ErrorNumber error_number, CallSite site) override {
    throw FakeEnding{FakeEnding::kFatal, error_number, 255, site};
  }
  [[noreturn]] void EndProgram(int status) override {
    throw FakeEnding{FakeEnding::kQuiet, 0, status, {}};
  }
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_FAKE_PROGRAM_END_H_
