// Batches: the manifest and its refusals, the command line, the summary, resuming, array
// tasks and stopping. Most runs use a small stand-in for plenosr (a shell script that
// behaves like it: writes its output root, or fails, crashes or waits as its input says).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "batch/batch_command.h"
#include "batch/batch_run.h"
#include "batch/batch_state.h"
#include "batch/manifest.h"
#include "batch/resume.h"
#include "batch/root_lock.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What a manifest refusal says, or "" if it is accepted.
std::string refusal(const std::string& dir, const std::string& manifest) {
  // Every call overwrites the same m.csv in dir. Any refusal must carry exit_input, and the
  // message is returned so callers can search it for a fragment.
  write_text_file(dir + "/m.csv", manifest);
  try {
    read_manifest(dir + "/m.csv");
  } catch (const RunError& e) {
    EXPECT_EQ(e.status(), exit_input);
    return e.what();
  }
  return "";
}

// A stand-in for plenosr. Its colour input's content says what to do; every run is counted
// in <rgb>.runs.
const char* const fake_plenosr = R"SH(#!/bin/sh
trap 'kill $! 2>/dev/null; echo "plenosr: terminated by SIGTERM" >&2; exit 143' TERM
while [ $# -gt 0 ]; do
  case "$1" in --rgb) rgb=$2; shift ;; -o) out=$2; shift ;; esac
  shift
done
echo run >> "$rgb.runs"
mkdir -p "$out"
case "$(cat "$rgb")" in
  fail) echo partial > "$out/partial.txt"
        echo "plenosr: $rgb: expected a good exposure, found a bad one" >&2; exit 3 ;;
  crash) kill -SEGV $$ ;;
  slow) sleep 30 & wait; exit 0 ;;
esac
echo "result of $rgb" > "$out/result.txt"
printf '{"program":"plenosr","options":{},"exit_status":0,"files":[{"path":"result.txt","bytes":%d}]}\n' \
  "$(wc -c < "$out/result.txt")" > "$out/run.json"
)SH";

// A directory with the stand-in and one input per exposure, holding what it should do.
struct Sandbox {
  // Each Sandbox owns a fresh directory. child is the script that batch_main launches per
  // exposure, and root is left uncreated so tests can check that a refused batch never made it.
  std::string dir = make_temp_dir("batch");
  std::string child = dir + "/fake-plenosr";
  std::string root = dir + "/out";
  // Each exposure gets name.in holding a word that the script's case statement acts on (fail,
  // crash or slow; anything else writes a result). The manifest names that same file for rgb and
  // raw, relative to dir.
  explicit Sandbox(const std::vector<std::pair<std::string, std::string>>& exposures) {
    write_text_file(child, fake_plenosr);
    ::chmod(child.c_str(), 0755);
    std::string manifest = "name,rgb,raw\n";
    for (const auto& [name, behaviour] : exposures) {
      write_text_file(dir + "/" + name + ".in", behaviour);
      manifest += name + "," + name + ".in," + name + ".in\n";
    }
    write_text_file(dir + "/m.csv", manifest);
  }
  // Copying is deleted because the destructor removes the whole directory; a copy would delete it
  // out from under the original.
  Sandbox(const Sandbox&) = delete;
  ~Sandbox() { fs::remove_all(dir); }
  int batch(std::vector<std::string> args) const {
    // The manifest and -o root are put in front, so a test's own options follow the manifest, an
    // order that parsing accepts as well.
    args.insert(args.begin(), {dir + "/m.csv", "-o", root});
    return batch_main(args, child);
  }
  int runs(const std::string& name) const {
    // The script appends one "run" line to <rgb>.runs at every start, so the newline count is the
    // number of launches. Before the first launch the file is missing and the count is 0.
    const std::string text = read_text_file(dir + "/" + name + ".in.runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::vector<SummaryRow> summary() const {
    std::vector<SummaryRow> rows;
    std::istringstream in(read_text_file(root + "/batch-summary.csv"));
    std::string line;
    // getline drops the newline, while summary_header includes it, hence the "\n" added back for
    // the comparison.
    std::getline(in, line);
    EXPECT_EQ(line + "\n", summary_header());
    // Rows keep file order, which the tests index by manifest position.
    for (SummaryRow r; std::getline(in, line);) {
      EXPECT_TRUE(parse_row(line, r)) << line;
      rows.push_back(r);
    }
    return rows;
  }
};

TEST(Manifest, ReadsColumnsInAnyOrderQuotesAndRelativePaths) {
  const std::string dir = make_temp_dir("manifest");
  fs::create_directories(dir + "/in");
  write_text_file(dir + "/in/a b.tiff", "x");
  write_text_file(dir + "/g.yml", "x");
  // The manifest starts with a UTF-8 byte order mark and has reordered columns, a capitalised
  // Name, CRLF endings, a blank line, and a quoted path with a space. The second row uses an
  // absolute path, and its rgb field is quoted.
  write_text_file(dir + "/m.csv",
             "\xEF\xBB\xBFraw,Name,geometry,rgb\r\n"
             "\"in/a b.tiff\",first,,in/a b.tiff\r\n"
             "\r\n"
             + dir + "/in/a b.tiff,second_2.x,g.yml,\"in/a b.tiff\"\n");
  const Manifest m = read_manifest(dir + "/m.csv");
  ASSERT_EQ(m.exposures.size(), 2u);
  EXPECT_TRUE(m.has_geometry);
  EXPECT_EQ(m.exposures[0].name, "first");
  // Relative paths are resolved against the manifest's directory, and the absolute one comes out
  // the same.
  EXPECT_EQ(m.exposures[0].rgb, dir + "/in/a b.tiff");
  EXPECT_EQ(m.exposures[0].raw, dir + "/in/a b.tiff");
  // An empty geometry field gives an empty string, while has_geometry still reports the column.
  EXPECT_EQ(m.exposures[0].geometry, "");
  EXPECT_EQ(m.exposures[1].name, "second_2.x");
  EXPECT_EQ(m.exposures[1].geometry, dir + "/g.yml");
  EXPECT_EQ(m.exposures[1].number, 2);
  EXPECT_EQ(m.exposures[1].line, 4);
  fs::remove_all(dir);
}

TEST(Manifest, RefusesBadFilesNamingTheLine) {
  const std::string dir = make_temp_dir("manifest");
  write_text_file(dir + "/a.tiff", "x");
  fs::create_directories(dir + "/folder");
  const std::string ok = "name,rgb,raw\nfirst,a.tiff,a.tiff\n";
  EXPECT_EQ(refusal(dir, ok), "");
  // A name that differs only in case still counts as a duplicate, and the name rules also reject
  // "..", "/" and the names of the batch's own summary and record.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ":1: expected the header"},
      {"name,rgb\n", ":1: missing column 'raw'"},
      {"name,rgb,raw,depth\n", ":1: unknown column 'depth'"},
      {"name,rgb,raw,rgb\n", ":1: column 'rgb' appears twice"},
      {"name,rgb,raw\n", ":1: no exposures"},
      {ok + "second,a.tiff\n", ":3: expected 3 fields, found 2"},
      {ok + "\"second,a.tiff,a.tiff\n", ":3: a quoted field is not closed"},
      {ok + "first,a.tiff,a.tiff\n", ":3: name 'first' is already used on line 2"},
      {ok + "FIRST,a.tiff,a.tiff\n", ":3: name 'FIRST' is already used on line 2"},
      {ok + "../x,a.tiff,a.tiff\n", ":3: name '../x' starts with '.'"},
      {ok + "/abs,a.tiff,a.tiff\n", ":3: name '/abs' may hold only"},
      {ok + "a/b,a.tiff,a.tiff\n", ":3: name 'a/b' may hold only"},
      {ok + ".hidden,a.tiff,a.tiff\n", ":3: name '.hidden' starts with '.'"},
      {ok + ",a.tiff,a.tiff\n", ":3: name '' is empty"},
      {ok + "batch-summary.csv,a.tiff,a.tiff\n", ":3: name 'batch-summary.csv' is the name of the batch summary"},
      {ok + "Run.json,a.tiff,a.tiff\n", ":3: name 'Run.json' is the name of the batch's record"},
      {ok + "second,,a.tiff\n", ":3: empty rgb field"},
      {ok + "second,a.tiff,missing.tiff\n", ":3: raw file " + dir + "/missing.tiff: No such file"},
      {ok + "second,folder,a.tiff\n", ":3: rgb file " + dir + "/folder: not a regular file"},
  };
  for (const auto& [text, expected] : cases) {
    const std::string why = refusal(dir, text);
    // Each message must contain "<manifest path>:<line>: " followed by the expected text.
    EXPECT_NE(why.find(dir + "/m.csv" + expected), std::string::npos) << text << "\n -> " << why;
  }
  // A manifest that cannot be read is also a RunError, with its own message.
  try {
    read_manifest(dir + "/none.csv");
    ADD_FAILURE();
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("none.csv: cannot read the manifest"), std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(BatchCommandLine, SplitsOwnOptionsFromPlenosrOptions) {
  // The arguments mix the batch's own options (-o, --jobs, --only) with plenosr's, in both spaced
  // and = forms.
  const BatchOptions o = parse_batch_arguments(
      {"-o", "R", "m.csv", "--outer", "1", "--jobs=2", "--png", "--threads", "3", "--no-wait", "--only", "4"});
  EXPECT_EQ(o.manifest, "m.csv");
  EXPECT_EQ(o.root, "R");
  EXPECT_EQ(o.jobs, 2);
  EXPECT_EQ(o.only, 4);
  // --threads sets the plenosr thread count and is flagged apart; plenosr_given lists only --png
  // and --outer, not --threads or --no-wait.
  EXPECT_TRUE(o.threads_given);
  EXPECT_EQ(o.plenosr.threads, 3);
  EXPECT_EQ(o.plenosr.sr.outer_iterations, 1);
  EXPECT_EQ(o.plenosr_given, (std::vector<std::string>{"--png", "--outer"}));
  // Options may come before the manifest, and --name=value is --name value.
  const BatchOptions same = parse_batch_arguments({"--outer=1", "--png", "-o", "R", "m.csv"});
  EXPECT_EQ(same.plenosr_given, o.plenosr_given);
  EXPECT_EQ(same.manifest, "m.csv");

  ManifestEntry e;
  e.rgb = "/d/c.tiff";
  e.raw = "/d/r.tiff";
  e.geometry = "/d/g.yml";
  const std::vector<std::string> argv = exposure_arguments(o, e, "/bin/plenosr", "R/x", 8);
  // In the built argv the options from plenosr_given come first, then --threads, then the
  // manifest's paths, then -o with the per-exposure directory; --no-wait comes last.
  EXPECT_EQ(argv, (std::vector<std::string>{"/bin/plenosr", "--png", "--outer", "1", "--threads", "3", "--rgb",
                                            "/d/c.tiff", "--raw", "/d/r.tiff", "--geometry", "/d/g.yml", "-o",
                                            "R/x", "--no-wait"}));
  // What the marker compares: the options that change output bytes, however written.
  EXPECT_EQ(output_options_text(o.plenosr), output_options_text(same.plenosr));
  // -q, --threads 1, --mu 3.0 and --reference leave the text unchanged, so a rerun with them is
  // not treated as a change of options.
  EXPECT_EQ(output_options_text(o.plenosr),
            output_options_text(parse_batch_arguments({"m.csv", "-o", "R", "--png", "--outer", "1", "-q", "--threads",
                                                       "1", "--mu", "3.0", "--reference"}).plenosr));
  EXPECT_NE(output_options_text(o.plenosr), output_options_text(parse_batch_arguments({"m.csv", "-o", "R"}).plenosr));
  // Consecutive numbers collapse: 1,2,3 gives 1-3, 5 stays alone, and 7,8 gives 7-8.
  EXPECT_EQ(number_ranges({1, 2, 3, 5, 7, 8}), "1-3,5,7-8");
  // 8 threads over 3 jobs gives 2 each; 2 threads over 4 jobs gives 1, not 0.
  EXPECT_EQ(threads_per_exposure(8, 3), 2);
  EXPECT_EQ(threads_per_exposure(2, 4), 1);

  // Every case here must be refused with exit_usage and a message containing the fragment.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"m.csv"}, "--output: expected a directory path, found none"},
      {{"-o", "R"}, "MANIFEST: expected a value, found none"},
      {{"m.csv", "-o", "R", "--outer", "1", "--mode", "quality"}, "--outer: applies to --mode exact only"},
      {{"m.csv", "-o", "R", "--jobs", "0"}, "--jobs: expected a whole number from 1 to 1024, found '0'"},
      {{"m.csv", "-o", "R", "--rgb", "x"}, "--rgb: comes from the manifest's rgb column"},
      {{"m.csv", "-o", "R", "--check", "--collect"}, "--collect: expected at most one of"},
      {{"m.csv", "-o"}, "--output: expected a value, found none"},
  };
  for (const auto& [args, expected] : refused) {
    try {
      parse_batch_arguments(args);
      ADD_FAILURE() << expected;
    } catch (const RunError& e) {
      EXPECT_EQ(e.status(), exit_usage);
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}

TEST(BatchCommandLine, RefusesBadPlenosrOptionsBeforeAnythingRuns) {
  Sandbox s({{"a", "ok"}, {"z", "ok"}});
  // None of these launches anything: --window 0, an unknown option, a non-numeric thread count,
  // and --only 3 with only two exposures all fail first.
  EXPECT_EQ(s.batch({"--window", "0"}), exit_usage);
  EXPECT_EQ(s.batch({"--no-such-option"}), exit_usage);
  EXPECT_EQ(s.batch({"--threads", "x"}), exit_usage);
  EXPECT_EQ(s.batch({"--only", "3"}), exit_usage);
  EXPECT_EQ(s.runs("a"), 0);
  EXPECT_FALSE(fs::exists(s.root));
  write_text_file(s.dir + "/m.csv", "name,rgb,raw,geometry\na,a.in,a.in,a.in\n");
  // When the manifest has a geometry column, --geometry on the command line is a usage error.
  EXPECT_EQ(s.batch({"--geometry", "g.yml"}), exit_usage);
  EXPECT_EQ(s.batch({"--check"}), exit_input);  // a.in is no geometry file
  // A file with all five keys is accepted, so the same --check now succeeds.
  write_text_file(s.dir + "/g.json", "{\"pitch_x\": 14.28239569, \"pitch_y\": 12.37046396, \"rotation\": 0, "
                                     "\"origin_x\": 1.08, \"origin_y\": 11.77}");
  write_text_file(s.dir + "/m.csv", "name,rgb,raw,geometry\na,a.in,a.in,g.json\n");
  EXPECT_EQ(s.batch({"--check"}), exit_ok);
  write_text_file(s.dir + "/m.csv", "name,rgb,raw\n../a,a.in,a.in\n");
  // A refused name stops the batch before any launch, so a.in is still never run.
  EXPECT_EQ(s.batch({}), exit_input);
  EXPECT_EQ(s.runs("a"), 0);
}

TEST(BatchSummary, RowsRoundTripAndMessagesComeFromTheLog) {
  const SummaryRow r{"a", status_failed, 3, 12.25, "plenosr: x,\"y\".tiff: bad"};
  SummaryRow back;
  std::string line = format_row(r);
  // format_row ends with a newline, and parse_row takes a line without one.
  line.pop_back();
  ASSERT_TRUE(parse_row(line, back));
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.exit_status, 3);
  // 12.25 seconds is written as 12.2. The message is quoted because it holds a comma, and its
  // inner quotes are doubled.
  EXPECT_EQ(line, "a,failed,3,12.2,\"plenosr: x,\"\"y\"\".tiff: bad\"");
  const std::string log = "# plenosr ...\nplenosr: reading the exposure\niteration : 0\nplenosr: f.tiff: bad\nfinish\n";
  // The second argument is a wait status: 3 << 8 is exit code 3. Of the two "plenosr: " lines in
  // the log, the later one is taken.
  EXPECT_EQ(failure_message(log, 3 << 8), "plenosr: f.tiff: bad");
  EXPECT_EQ(failure_message("", 7 << 8), "ended with status 7 and no message");
  // A bare SIGSEGV as the wait status means the process was killed by signal 11, and the recorded
  // status is 128 + 11 = 139.
  EXPECT_EQ(failure_message(log, SIGSEGV).rfind("killed by signal 11", 0), 0u);
  EXPECT_EQ(recorded_exit_status(SIGSEGV), 139);
}

TEST(BatchRun, OneBrokenExposureIsRecordedAndTheRestRun) {
  Sandbox s({{"a", "ok"}, {"b", "fail"}, {"c", "crash"}, {"d", "ok"}});
  // One failure makes the whole batch end with exit_some_failed, while every other exposure still
  // runs.
  EXPECT_EQ(s.batch({"--jobs", "2"}), exit_some_failed);
  const std::vector<SummaryRow> rows = s.summary();
  ASSERT_EQ(rows.size(), 4u);
  // Rows follow manifest order even though two jobs may finish out of order.
  EXPECT_EQ(rows[0].name + rows[0].status + std::to_string(rows[0].exit_status), "afinished0");
  EXPECT_EQ(rows[1].name + rows[1].status + std::to_string(rows[1].exit_status), "bfailed3");
  EXPECT_EQ(rows[1].message, "plenosr: " + s.dir + "/b.in: expected a good exposure, found a bad one");
  EXPECT_EQ(rows[2].name + rows[2].status + std::to_string(rows[2].exit_status), "cfailed139");
  EXPECT_NE(rows[2].message.find("killed by signal 11"), std::string::npos);
  EXPECT_EQ(rows[3].status, status_finished);
  EXPECT_EQ(read_text_file(s.root + "/d/result.txt"), "result of " + s.dir + "/d.in\n");
  // --unfinished succeeds while b and c remain unfinished; when none remain it gives
  // exit_all_finished, as tested below.
  EXPECT_EQ(s.batch({"--unfinished"}), exit_ok);
}

TEST(BatchRun, RerunSkipsFinishedExposuresAndRedoesTheOthersFromTheStart) {
  Sandbox s({{"a", "ok"}, {"b", "fail"}});
  EXPECT_EQ(s.batch({}), exit_some_failed);
  EXPECT_TRUE(fs::exists(s.root + "/b/partial.txt"));
  // The write time shows whether a's finished output is touched by the rerun.
  const auto a_time = fs::last_write_time(s.root + "/a/result.txt");
  write_text_file(s.dir + "/b.in", "ok");  // the broken input is mended
  EXPECT_EQ(s.batch({"--jobs", "2"}), exit_ok);
  EXPECT_EQ(s.runs("a"), 1);
  // Only b runs again: a has one launch in total, and b has two.
  EXPECT_EQ(s.runs("b"), 2);
  EXPECT_EQ(fs::last_write_time(s.root + "/a/result.txt"), a_time);
  EXPECT_FALSE(fs::exists(s.root + "/b/partial.txt"));  // cleared before the new run
  for (const SummaryRow& r : s.summary()) EXPECT_EQ(r.status, status_finished) << r.name;
  // The marker decides: a finished exposure whose summary line was lost is still skipped.
  fs::remove(s.root + "/.batch/a.csv");
  EXPECT_EQ(s.batch({}), exit_ok);
  EXPECT_EQ(s.runs("a"), 1);
  EXPECT_EQ(s.summary()[0].status, status_finished);
  // Other options give other results: everything runs again.
  EXPECT_EQ(s.batch({"--outer", "2"}), exit_ok);
  EXPECT_EQ(s.runs("a"), 2);
  // The same options spelled otherwise, with options that change no byte, do not.
  EXPECT_EQ(s.batch({"--outer=2", "-q", "--threads", "1", "--min-disparity", "-1"}), exit_ok);
  EXPECT_EQ(s.runs("a"), 2);
  // Every exposure is finished under --outer 2, so --unfinished reports exit_all_finished.
  EXPECT_EQ(s.batch({"--unfinished", "--outer", "2"}), exit_all_finished);
}

TEST(BatchRun, ChangedInputsAndMissingTreesAreRunAgain) {
  Sandbox s({{"a", "ok"}, {"b", "ok"}, {"c", "ok"}});
  write_text_file(s.dir + "/unit.json", "x");
  EXPECT_EQ(s.batch({}), exit_ok);
  // a's input changes content (same size), b's tree is deleted, c's file is gone.
  write_text_file(s.dir + "/a.in", "OK");
  fs::remove_all(s.root + "/b");
  fs::remove(s.root + "/c/result.txt");
  std::string out;
  // The real plenosr-batch prints the numbers of the unfinished exposures as ranges; all three
  // were changed, so it prints 1-3.
  EXPECT_EQ(run_command(std::string(PLENOSR_TOOLS_DIR) + "/plenosr-batch " + s.dir + "/m.csv -o " + s.root +
                            " --unfinished", &out), 0);
  EXPECT_EQ(out, "1-3\n");
  EXPECT_EQ(s.batch({}), exit_ok);
  // Each of the three ran once at first and once more now, 3 + 3 = 6.
  EXPECT_EQ(s.runs("a") + s.runs("b") + s.runs("c"), 6);
  EXPECT_EQ(s.batch({}), exit_ok);
  // Nothing changed since, so this run launches nothing and the count stays 6.
  EXPECT_EQ(s.runs("a") + s.runs("b") + s.runs("c"), 6);
}

TEST(BatchRun, TwoBatchesNeverShareARoot) {
  Sandbox s({{"a", "ok"}, {"b", "ok"}});
  BatchState state(s.root);
  // The state directories must exist before a RootLock can be taken on them.
  state.make_dirs();
  {
    const RootLock other(state, true);
    // A lock taken with true here blocks a full batch and an --only task alike, and nothing is
    // launched.
    EXPECT_EQ(s.batch({}), exit_root_busy);
    EXPECT_EQ(s.batch({"--only", "1"}), exit_root_busy);
    EXPECT_EQ(s.runs("a"), 0);
  }
  {
    // Array tasks share the root, but not an exposure.
    const RootLock task(state, false, "a");
    // A lock naming a blocks only exposure 1 and full batches; --only 2 runs b.
    EXPECT_EQ(s.batch({"--only", "2"}), exit_ok);
    EXPECT_EQ(s.batch({"--only", "1"}), exit_root_busy);
    EXPECT_EQ(s.batch({}), exit_root_busy);
  }
  EXPECT_EQ(s.batch({}), exit_ok);
  // After both locks end, the full batch runs a and skips the already finished b: 1 + 1 = 2.
  EXPECT_EQ(s.runs("a") + s.runs("b"), 2);
}

TEST(BatchCommandLine, GeometryFilesAreReadBeforeAnythingRuns) {
  Sandbox s({{"a", "ok"}, {"b", "ok"}});
  write_text_file(s.dir + "/bad.json", "{}");
  std::string manifest = "name,rgb,raw,geometry\n";
  for (int i = 0; i < 6; ++i) manifest += "e" + std::to_string(i) + ",a.in,a.in,bad.json\n";
  write_text_file(s.dir + "/m.csv", manifest);
  std::string err;
  const std::string cmd = std::string(PLENOSR_TOOLS_DIR) + "/plenosr-batch " + s.dir + "/m.csv -o " + s.root;
  EXPECT_EQ(run_command(cmd + " --check", nullptr, &err), exit_input);
  EXPECT_EQ(err, "plenosr-batch: " + s.dir + "/m.csv:2: geometry file " + s.dir +
                     "/bad.json: key 'pitch_x': missing; a geometry file gives all five of pitch_x, pitch_y, "
                     "rotation, origin_x, origin_y (and 5 more line(s) with a refused geometry file: 3, 4, 5, ...)\n");
  EXPECT_EQ(run_command(cmd, nullptr, &err), exit_input);
  // Without --check the same refusal happens before the output root is created.
  EXPECT_FALSE(fs::exists(s.root));
  // Bytes of the manifest are shown escaped.
  write_text_file(s.dir + "/m.csv", "name,rgb,raw\nx\x1b[2J,a.in,a.in\n");
  EXPECT_EQ(run_command(cmd + " --check", nullptr, &err), exit_input);
  // The escape byte 0x1b is printed as \x1b instead of being sent raw to the terminal.
  EXPECT_NE(err.find("name 'x\\x1b[2J'"), std::string::npos) << err;
}

TEST(BatchRun, LeavesADirectoryItDidNotMakeAlone) {
  Sandbox s({{"a", "ok"}, {"b", "ok"}});
  fs::create_directories(s.root + "/b");
  write_text_file(s.root + "/b/precious.txt", "keep");
  // An existing b directory the batch did not make is refused with exit_output before anything
  // runs, and its file is kept.
  EXPECT_EQ(s.batch({}), exit_output);
  EXPECT_EQ(s.runs("a"), 0);
  EXPECT_EQ(read_text_file(s.root + "/b/precious.txt"), "keep");
  EXPECT_FALSE(fs::exists(s.root + "/.batch"));  // refused before the batch wrote anything
}

TEST(BatchRun, ArrayTasksWriteTheirOwnLinesAndCollectMergesThem) {
  Sandbox s({{"a", "ok"}, {"b", "fail"}, {"c", "ok"}});
  EXPECT_EQ(s.batch({"--only", "3"}), exit_ok);
  EXPECT_EQ(s.batch({"--only", "2"}), exit_some_failed);
  // Array tasks run with --only and write no batch-summary.csv; --collect merges their records
  // into one.
  EXPECT_FALSE(fs::exists(s.root + "/batch-summary.csv"));
  EXPECT_EQ(s.runs("a"), 0);
  EXPECT_EQ(s.batch({"--collect"}), exit_some_failed);
  const std::vector<SummaryRow> rows = s.summary();
  ASSERT_EQ(rows.size(), 3u);
  // a was never run, so --collect records it as not run, and the failure of b sets the exit
  // status.
  EXPECT_EQ(rows[0].status, status_not_run);
  EXPECT_EQ(rows[1].status, status_failed);
  EXPECT_EQ(rows[2].status, status_finished);
  EXPECT_EQ(s.batch({"--only", "3"}), exit_ok);  // finished: skipped
  EXPECT_EQ(s.runs("c"), 1);
}

TEST(BatchRun, SigtermStopsRunningExposuresAndStartsNoMore) {
  Sandbox s({{"a", "ok"}, {"b", "slow"}, {"c", "ok"}});
  const pid_t pid = ::fork();
  // _exit keeps the child from unwinding into the test and running ~Sandbox, which would delete
  // the directory the parent still uses.
  if (pid == 0) ::_exit(s.batch({}));
  // Signal once the slow exposure runs (the batch then waits with the signal blocked).
  for (int i = 0; i < 1000 && s.runs("b") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(s.runs("b"), 1);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exit_terminated);
  const std::vector<SummaryRow> rows = s.summary();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, status_finished);
  // The script's TERM trap kills its sleep, prints the message and exits 143, so the row is
  // "stopped 143" with that message.
  EXPECT_EQ(rows[1].status + " " + std::to_string(rows[1].exit_status), "stopped 143");
  EXPECT_EQ(rows[1].message, "plenosr: terminated by SIGTERM");
  EXPECT_EQ(rows[2].status, status_not_run);
  // c is never started after the signal and is recorded as not run.
  EXPECT_EQ(s.runs("c"), 0);
}

TEST(BatchProgram, RealExposuresReportTheirOwnErrors) {
  // Inputs that are not images: the real plenosr refuses them at once.
  const std::string dir = make_temp_dir("batchreal");
  write_text_file(dir + "/x.tiff", "not an image");
  write_text_file(dir + "/m.csv", "name,rgb,raw\nx,x.tiff,x.tiff\n");
  std::string err;
  const std::string batch = std::string(PLENOSR_TOOLS_DIR) + "/plenosr-batch";
  // The real plenosr refuses the non-image with exit code 3, and its "plenosr: <path>: " message
  // reaches the summary.
  EXPECT_EQ(run_command(batch + " " + dir + "/m.csv -o " + dir + "/out --outer 1", nullptr, &err), exit_some_failed)
      << err;
  const std::string summary = read_text_file(dir + "/out/batch-summary.csv");
  EXPECT_NE(summary.find("x,failed,3,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("plenosr: " + dir + "/x.tiff: "), std::string::npos) << summary;
  // A bad plenosr option is refused by the batch itself as a usage error, in exactly one line of
  // stderr.
  EXPECT_EQ(run_command(batch + " " + dir + "/m.csv -o " + dir + "/out --mu -1", nullptr, &err), exit_usage);
  EXPECT_EQ(err, "plenosr-batch: --mu: expected a positive number up to 1e9, found '-1'\n");
  fs::remove_all(dir);
}

}  // namespace
