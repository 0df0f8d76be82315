// The one executable of the screenshot programs: `mervane_screenshots <program> <folder>`.
#include "tests/screenshots/screenshot_program.h"

int main(int argc, char** argv) {
  return mervane::test::runScreenshotProgram(argc, argv);
}
