// A stand-in for linux-gpib's library with the three calls the GPIB finder makes: board 0
// has listeners at primary addresses 5 and 17, board 1 exists but cannot probe (no
// controller), boards 2 and 3 are absent.
namespace {
int opened = 0;
int closed = 0;
}  // namespace

extern "C" {

int ibdev(int board, int, int, int, int, int) {
  if (board > 1) return -1;
  ++opened;
  return 10 + board;
}

int ibln(int ud, int pad, int, short* listener) {
  if (ud == 11) return 0x8000;  // ERR
  *listener = pad == 5 || pad == 17;
  return 0x100;  // CMPL
}

int ibonl(int, int online) {
  if (online == 0) ++closed;
  return 0x100;
}

int fake_gpib_open_boards() { return opened - closed; }
}
