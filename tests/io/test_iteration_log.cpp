// The iteration log reads back what it writes, and keeps only the last run of a grown log.
#include <gtest/gtest.h>

#include "io/iteration_log.h"

TEST(IterationLog, ReadsBackWhatItWritesAcrossRuns) {
  const std::vector<LogStep> run = {{0, 0, 500.5, 620, 119.5, false},
                                    {0, 1, 400, 510, 110, true},
                                    {1, 0, 350, 460, 1e-05, false}};
  std::string text = log_lines({0, 0, 9, 9, 1, false});  // an earlier run in the same file
  for (const LogStep& s : run) text += log_lines(s);
  EXPECT_EQ(log_lines(run[1]), "1\t400\t\tE_SR\t510\tRegular\t\t110\nstop\tzero curvature\n");
  EXPECT_EQ(log_lines(run[2]).substr(0, 6), "ite\t1\n");
  const std::vector<LogStep> back = parse_log(text + "garbage line\n");
  ASSERT_EQ(back.size(), run.size());
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(back[i].outer, run[i].outer) << i;
    EXPECT_EQ(back[i].inner, run[i].inner) << i;
    EXPECT_DOUBLE_EQ(back[i].data_error, run[i].data_error) << i;
    EXPECT_DOUBLE_EQ(back[i].energy, run[i].energy) << i;
    EXPECT_DOUBLE_EQ(back[i].regulariser, run[i].regulariser) << i;
    EXPECT_EQ(back[i].flat, run[i].flat) << i;
  }
}
