// Whether an exposure of a batch is finished: its marker (ROOT/.batch/<name>.done) records the
// options that change output bytes and the content hashes of its inputs and geometry file;
// the run's own record (ROOT/<name>/run.json) says it ended well and lists every file it
// wrote. An exposure counts as finished only when all of that still holds: the same options
// however spelled, the same file contents, and the whole tree on disk.
#pragma once

#include <string>

#include "app/run_options.h"
#include "batch/batch_state.h"
#include "batch/manifest.h"

// The options of o that change output bytes (not the paths of inputs, output root or geometry
// file, whose contents count instead), one "name value" line each, every value in one form.
std::string output_options_text(const RunOptions& o);

// The marker for an exposure run with these options on these inputs (hashes computed now,
// or taken from the previous marker for files of unchanged size and time).
std::string finished_marker(const BatchState& state, const ManifestEntry& e, const std::string& geometry,
                            const std::string& options);

// Whether the exposure finished with these options on inputs of the same content, and its
// output tree is still whole.
bool exposure_finished(const BatchState& state, const ManifestEntry& e, const std::string& geometry,
                       const std::string& options);
