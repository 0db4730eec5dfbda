// Program entry and main loop (placeholder until the interpreter lands).
#include <cstdio>

int fcux_Main(int argc, char** argv) {
  std::printf("VRENCMD> ");
  return 1;
}
