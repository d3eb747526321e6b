// Strivane: repaints a colour picture as a grid of cells of three vertical
// stripes. The whole program is one window.
#include "app/application.h"
#include "app/form1.h"

int main(int argc, char** argv) {
  strivane::app::Application application(argc, argv);
  strivane::app::TForm1 Form1;
  Form1.show();
  application.exec();
  // Closing the window is the only way to end the program.
  return 0;
}
