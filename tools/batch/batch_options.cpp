// plenosr-batch's table of its own options.
#include "batch/batch_options.h"

#include <climits>

#include "core/errors.h"

const ParamTable<BatchFlags>& batch_option_table() {
  using B = BatchFlags;
  const char* const group = "Batch";
  static const ParamTable<BatchFlags> table = {
      {
          text_row(&B::root, "-o,--output", "ROOT", "output root (created if missing)")
              .in(group).mandatory().needs("a directory path"),
          whole_row(&B::jobs, "-j,--jobs", 1, 1024,
                    "exposures at once; the cores are shared among them unless --threads is given")
              .in(group),
          whole_row(&B::only, "--only", 1, INT_MAX,
                    "run only exposure N (1 = the first line after the header), for one task of a job array; "
                    "its summary line goes to ROOT/.batch/<name>.csv")
              .in(group).hide_default(),
          flag_row(&B::check, "--check", "check the manifest, its geometry files and the options; run nothing").in(group),
          flag_row(&B::collect, "--collect", "write ROOT/batch-summary.csv from the exposures' lines; run nothing")
              .in(group),
          flag_row(&B::unfinished, "--unfinished",
                   "print the numbers of the exposures not finished, e.g. 2,5-7; run nothing")
              .in(group),
          // Listed nowhere: refused below with a word on where they come from.
          text_row(&B::rgb, "--rgb", "PATH", "").hide(),
          text_row(&B::raw, "--raw", "PATH", "").hide(),
      },
      [](const BatchFlags& b) {
        if (b.check + b.collect + b.unfinished > 1)
          throw RunError(exit_usage, std::string(b.unfinished ? "--unfinished" : "--collect") +
                                         ": expected at most one of --check, --collect and --unfinished");
        for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"rgb", b.rgb}, {"raw", b.raw}})
          if (!value.empty())
            throw RunError(exit_usage, std::string("--") + name + ": comes from the manifest's " + name +
                                           " column, one per exposure; not an option of the batch");
      }};
  return table;
}
