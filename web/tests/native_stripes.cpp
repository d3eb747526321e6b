// The native reference for the web page's tests: the same run the page's
// engine makes, on the same RGBA pixels, through the same glue, built by
// the native compiler.
//
//   web_stripes_native WIDTH HEIGHT IN.rgba OUT.rgba [NAME=VALUE...]
//
// Writes the result's RGBA pixels to OUT.rgba and "WIDTH HEIGHT" on
// standard output; on a failure, the command line's text for it (after the
// program's name) on standard error and exit 1.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "web/glue.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: web_stripes_native WIDTH HEIGHT IN.rgba OUT.rgba [NAME=VALUE...]\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<std::uint8_t> rgba((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    strivane::web::RunOptions options;
    for (int i = 5; i < argc; ++i) {
      const std::string argument = argv[i];
      const std::size_t equals = argument.find('=');
      if (equals == std::string::npos) throw std::invalid_argument("options are NAME=VALUE: " + argument);
      strivane::web::setOption(options, argument.substr(0, equals), argument.substr(equals + 1));
    }
    const strivane::web::RgbaPicture result = strivane::web::stripeRgba(
        strivane::web::readRun(options), rgba, std::stoi(argv[1]), std::stoi(argv[2]));
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.pixels.data()), static_cast<std::streamsize>(result.pixels.size()));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    std::cout << result.width << " " << result.height << "\n";
  } catch (const std::exception& error) {
    std::cerr << strivane::web::problemOf(error).line << "\n";
    return 1;
  }
  return 0;
}
