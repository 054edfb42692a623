#include "sender/run_cycle.h"

#include "sender/line_reader.h"
#include "sender/reconnect.h"
#include "sender/wait_for_key.h"

namespace varn {
void RunCycle(Program& program) {
  Console& console = program.console;
  MessageFile& file = program.message_file;
  std::string& line = program.message_line;

  program.serial_channel.Open(kDeviceString, 1);
  if (!program.profile.init.parts.empty()) {
    program.serial_channel.Write(BuildFrame(program.profile.init, program.address, "").bytes);
  }
  if (program.log) {
    program.log->Started(program.serial_channel.device_path());
    if (const auto& stale = program.serial_channel.stale_lock_kept()) {
      program.log->Noted(StaleLockFileText(*stale));
    }
  }
  for (long pass = 1;; ++pass) {
    console.ClearScreen();
    console.WriteScreenLine("Opening File <MSG.TXT>");
    console.WriteScreenLine("");
    file.OpenMessageFile();
    console.WriteScreenLine("Hit <ANY KEY> to index through messages");
    console.WriteScreenLine("<ESC> to Exit");
    WaitForKey(program);
    while (!file.MessageFileAtEnd()) {
      file.ReadMessageLine(line);
      if (ClassifyLine(line) != LineClass::kMessage) continue;  // empty and comment lines
      SendWhole(program, pass, file.lines_read(), line);
      WaitForKey(program);
    }
    file.CloseMessageFile();
  }
}

}  // namespace varn
