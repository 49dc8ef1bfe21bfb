// Output names and results written whole: what a name may be, where a write through a link
// lands, and that a result whose last file cannot be written replaces none of the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/errors.h"
#include "core/files.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The refusal's message, or "" when the name is taken; `target` gets where it lands.
std::string refusal(const std::string& path, std::string* target = nullptr) {
  try {
    const std::string t = output_file_target(path);
    if (target) *target = t;
  } catch (const RunError& e) {
    EXPECT_EQ(e.status(), exit_output);
    return e.what();
  }
  return "";
}

}  // namespace

TEST(OutputNames, DevicesFifosAndDirectoriesAreNeverReplaced) {
  const std::string dir = make_temp_dir("names");
  write_text_file(dir + "/file", "old");
  ::mkfifo((dir + "/fifo").c_str(), 0644);
  fs::create_directories(dir + "/sub");
  ::symlink("file", (dir + "/link").c_str());
  ::symlink("missing", (dir + "/dangling").c_str());
  ::symlink("/dev/null", (dir + "/to-device").c_str());
  ::symlink("sub", (dir + "/to-dir").c_str());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/null", "a device, not a file"},
      {"/dev/full", "a device, not a file"},
      {dir + "/fifo", "a FIFO, not a file"},
      {dir + "/sub", "a directory, not a file"},
      {dir + "/dangling", "a symbolic link to nothing usable"},
      {dir + "/to-device", "a symbolic link to a device"},
      {dir + "/to-dir", "a symbolic link to a directory"},
      {dir + "/file", ""},
      {dir + "/new", ""},
  };
  for (const auto& [path, message] : cases) {
    const std::string why = refusal(path);
    if (message.empty()) {
      EXPECT_EQ(why, "") << path;
    } else {
      EXPECT_NE(why.find(path + ": cannot write: " + message), std::string::npos) << why;
      EXPECT_THROW(write_file_atomic(path, bytes("x")), RunError) << path;
    }
  }
  struct stat st {};
  EXPECT_TRUE(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
  // Through a link the file it points to is replaced, and the link kept.
  write_file_atomic(dir + "/link", bytes("new"));
  EXPECT_EQ(read_text_file(dir + "/file"), "new");
  EXPECT_TRUE(fs::is_symlink(dir + "/link"));
  fs::remove_all(dir);
}

TEST(OutputNames, AResultIsWrittenWholeOrNotAtAll) {
  const std::string dir = make_temp_dir("commit");
  write_text_file(dir + "/a.json", "old a");
  commit_files({{dir + "/a.json", bytes("new a")}, {dir + "/b.png", bytes("new b")}});
  EXPECT_EQ(read_text_file(dir + "/a.json"), "new a");
  EXPECT_EQ(read_text_file(dir + "/b.png"), "new b");
  // The last name cannot take a file: the first keeps its content.
  fs::create_directories(dir + "/c.png");
  EXPECT_THROW(commit_files({{dir + "/a.json", bytes("newer a")}, {dir + "/c.png", bytes("c")}}), RunError);
  EXPECT_EQ(read_text_file(dir + "/a.json"), "new a");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << e.path();
  fs::remove_all(dir);
}
