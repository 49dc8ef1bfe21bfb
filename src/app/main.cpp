// Program entry: parses the command line, runs the pipeline and turns failures into one
// line on stderr and a documented exit status.
#include <unistd.h>

#include "app/cli.h"
#include "app/pipeline.h"
#include "cli/command_line.h"
#include "core/progress.h"
#include "core/signals.h"

int main(int argc, char** argv) {
  install_signal_handlers();
  return run_program("plenosr", [&] {
    const RunOptions options = parse_command_line(argc, argv);
    if (options.quiet)
      progress().set_mode(Progress::Mode::silent);
    else
      progress().set_mode(::isatty(STDERR_FILENO) ? Progress::Mode::live : Progress::Mode::lines);
    return run_pipeline(options);
  });
}
