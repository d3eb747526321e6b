// Strivane: repaints a colour picture as a grid of cells of three vertical
// stripes. The whole program is one window.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/form1.h"

int main(int argc, char** argv) {
  // --help and --version are answered before a display is needed.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (const auto answer = strivane::app::commandLineAnswer(args)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  strivane::app::Application application(argc, argv);
  strivane::app::TForm1 Form1;
  Form1.show();
  application.exec();
  // Closing the window is the only way to end the program.
  return 0;
}
