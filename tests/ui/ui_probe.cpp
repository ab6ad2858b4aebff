// The toolkit in a process of its own, for the tests that need one.
//   ui_probe box TEXT STYLE [TITLE]          MsgBox under the application title "Pellion"
//   ui_probe box-host-batch TEXT STYLE        the same after the host asked for batch mode
// Prints "answer N".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/ui.h"

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if ((command == "box" || command == "box-host-batch") && argc >= 4) {
    if (command == "box-host-batch") ui::SetBatchMode(true);
    ui::Answer a = ui::MsgBox("Pellion", argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : "");
    std::printf("answer %d\n", static_cast<int>(a));
    return 0;
  }
  std::fprintf(stderr, "ui_probe: unknown command\n");
  return 2;
}
