// Program entry: parses the command line, runs the pipeline and turns failures into one
// line on stderr and a documented exit status.
#include <unistd.h>

#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <string>

#include "app/cli.h"
#include "app/pipeline.h"
#include "core/errors.h"
#include "core/progress.h"
#include "core/signals.h"

namespace {

// One line for messages that may carry line breaks (the image library's do).
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  install_signal_handlers();
  try {
    const RunOptions options = parse_command_line(argc, argv);
    if (options.quiet)
      progress().set_mode(Progress::Mode::silent);
    else
      progress().set_mode(::isatty(STDERR_FILENO) ? Progress::Mode::live : Progress::Mode::lines);
    return run_pipeline(options);
  } catch (const RunError& e) {
    progress().abandon();
    std::cerr << "plenosr: " << one_line(e.what()) << std::endl;
    return e.status();
  } catch (const std::bad_alloc&) {
    std::cerr << "plenosr: out of memory" << std::endl;
    return exit_internal;
  } catch (const cv::Exception& e) {
    std::cerr << "plenosr: internal error in the image library: " << one_line(e.err) << std::endl;
    return exit_internal;
  } catch (const std::exception& e) {
    std::cerr << "plenosr: internal error: " << one_line(e.what()) << std::endl;
    return exit_internal;
  }
}
