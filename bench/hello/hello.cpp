// The smallest C++ program that prints a line: the yardstick that a one-shot
// run of qrtcli is measured beside.
#include <iostream>

int main() {
  std::cout << "hello" << std::endl;
  return 0;
}
