#include "file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "tests/test_files.h"

namespace strivane {
namespace {

using test::Bytes;
using test::readFile;
using test::ScratchDirectory;
using test::writeFile;

void replaceWith(const std::string& path, const Bytes& bytes) {
  ReplacingFileWriter writer(path, bytes.size());
  writer.write(bytes);
  writer.commit();
}

TEST(ReplacingFileWriter, WritesInPiecesAndReplacesOnCommit) {
  const ScratchDirectory folder;
  const std::string target = folder / "out.bmp";
  writeFile(target, Bytes{1, 2, 3});
  {
    ReplacingFileWriter writer(target, 3);
    writer.write(Bytes{4, 5});
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3})) << "nothing replaced before commit";
    writer.write(Bytes{6});
    writer.commit();
  }
  EXPECT_EQ(readFile(target), (Bytes{4, 5, 6}));
  {
    ReplacingFileWriter abandoned(target, 2);
    abandoned.write(Bytes{9, 9});
  }
  EXPECT_EQ(readFile(target), (Bytes{4, 5, 6}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bmp"});
}

// A file of unknown size ends after its last byte, positioned writes
// included, whether it replaces a longer file or is written in place.
TEST(ReplacingFileWriter, UnknownSizeEndsAfterTheLastByte) {
  const ScratchDirectory folder;
  const std::string target = folder / "out.png";
  writeFile(target, Bytes(10, 3));
  const auto writePieces = [](const std::string& path) {
    ReplacingFileWriter writer(path);
    writer.write(Bytes{1, 2, 3});
    writer.writeAt(1, Bytes{9});
    writer.write(Bytes{4});
    writer.writeAt(4, Bytes{5});
    writer.writeAt(6, Bytes{6});  // past the end: the gap reads as zero
    writer.commit();
  };
  writePieces(target);
  EXPECT_EQ(readFile(target), (Bytes{1, 9, 3, 4, 5, 0, 6}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});

  ::unlink(target.c_str());
  const std::string report = test::asUnprivilegedUser(folder.path(), [&] {
    writeFile(target, Bytes(10, 3));
    ::chmod(folder.path().c_str(), 0555);  // no new file: in place
    std::string problems;
    {
      ReplacingFileWriter abandoned(target);
      abandoned.write(Bytes{7});
    }
    if (readFile(target) != Bytes(10, 3)) problems += "an abandoned save in place changed the file\n";
    writePieces(target);
    if (readFile(target) != Bytes{1, 9, 3, 4, 5, 0, 6}) problems += "the file saved in place is wrong\n";
    ::chmod(folder.path().c_str(), 0755);
    return problems;
  });
  EXPECT_EQ(report, "");
}

// Permissions are checked as a user they bind, also when the tests run as
// root: a read-only file is refused, a folder without write access refuses
// new files, and a writable file in such a folder is saved over in place.
TEST(ReplacingFileWriter, RespectsPermissions) {
  const ScratchDirectory folder;
  const std::string report = test::asUnprivilegedUser(folder.path(), [&] {
    std::string problems;
    const auto expect = [&](bool holds, const std::string& what) {
      if (!holds) problems += what + "\n";
    };
    writeFile(folder / "locked.bmp", Bytes(10, 3));
    ::chmod((folder / "locked.bmp").c_str(), 0444);
    try {
      replaceWith(folder / "locked.bmp", Bytes{1});
      expect(false, "a read-only file was replaced");
    } catch (const EFCreateError&) {
    }
    expect(readFile(folder / "locked.bmp") == Bytes(10, 3), "the read-only file changed");

    writeFile(folder / "open.bmp", Bytes(10, 3));
    ::chmod(folder.path().c_str(), 0555);
    try {
      replaceWith(folder / "new.bmp", Bytes{1});
      expect(false, "a new file was made in a read-only folder");
    } catch (const EFCreateError& error) {
      const std::string expected =
          "ファイル \"" + (folder / "new.bmp").string() + "\" を作成できません。" + std::strerror(EACCES);
      expect(error.message() == expected, "message: " + error.message());
    }
    replaceWith(folder / "open.bmp", Bytes{7, 8});
    expect(readFile(folder / "open.bmp") == Bytes({7, 8}), "the writable file was not saved over");
    ::chmod(folder.path().c_str(), 0755);
    expect(folder.names() == std::vector<std::string>{"locked.bmp", "open.bmp"}, "files were left behind");
    return problems;
  });
  EXPECT_EQ(report, "");
}

// While a save runs, its new file has no name in the folder where the file
// system allows that; a file system without it shows a named one, which an
// abandoned save removes.
TEST(ReplacingFileWriter, NewFileUnnamedUntilCommitOrNamedAndRemoved) {
#ifndef STRIVANE_TEST_HOOKS
  FAIL() << "configure with -DSTRIVANE_TEST_HOOKS=ON (as scripts/test.sh does) to reach the named new files";
#endif
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const ScratchDirectory folder;
    if (named) ::setenv("STRIVANE_TEST_NAMED_NEW_FILES", "1", 1);
    {
      ReplacingFileWriter writer(folder / "out.bmp", 2);
      writer.write(Bytes{1, 2});
      const std::vector<std::string> during = folder.names();
      if (named) {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(during[0].starts_with(".strivane-" + std::to_string(::getpid()) + "-")) << during[0];
      } else {
        EXPECT_EQ(during, std::vector<std::string>{});
      }
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
    replaceWith(folder / "out.bmp", Bytes{3});
    ::unsetenv("STRIVANE_TEST_NAMED_NEW_FILES");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bmp"});
    EXPECT_EQ(readFile(folder / "out.bmp"), Bytes{3});
  }
}

// The first save into a folder removes the named new files of ended
// processes that no one holds a lock on, and nothing else.
TEST(ReplacingFileWriter, RemovesOnlyStaleNewFiles) {
  const ScratchDirectory folder;
  const pid_t ended = ::fork();
  if (ended == 0) std::_Exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string stale = ".strivane-" + std::to_string(ended) + "-Stale1";
  const std::string locked = ".strivane-" + std::to_string(ended) + "-Locked";  // a save in another pid namespace
  const std::string running = ".strivane-" + std::to_string(::getpid()) + "-Runs12";
  const std::string other = ".strivane-Abc123";
  for (const std::string& name : {stale, locked, running, other}) writeFile(folder / name, Bytes{1});
  const int holder = ::open((folder / locked).c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

  replaceWith(folder / "out.bmp", Bytes{1});
  ::close(holder);
  std::vector<std::string> expected{other, locked, running, "out.bmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);
}

// A link at the path stays a link; a dangling one gets its target made,
// a loop of them is refused.
TEST(ReplacingFileWriter, FollowsSymbolicLinksToTheEnd) {
  const ScratchDirectory folder;
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::string written;  // the file that gets the bytes; empty: refused
  };
  const std::vector<Case> cases = {
      {"to a file", {{"a", "sub/file"}}, "sub/file"},
      {"dangling", {{"a", "sub/new"}}, "sub/new"},
      {"dangling, absolute", {{"a", folder / "sub/abs"}}, "sub/abs"},
      {"a chain, dangling", {{"a", "b"}, {"b", "sub/chained"}}, "sub/chained"},
      {"relative to the link's folder", {{"sub/c", "rel"}}, "sub/rel"},
      {"a loop", {{"a", "b"}, {"b", "a"}}, ""},
      {"itself", {{"a", "a"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(folder / "sub/file", Bytes{9});
    for (const auto& [name, target] : c.links) ASSERT_EQ(::symlink(target.c_str(), (folder / name).c_str()), 0);
    const std::string path = folder / c.links.front().first;
    if (c.written.empty()) {
      try {
        replaceWith(path, Bytes{7});
        ADD_FAILURE() << "saved through a loop";
      } catch (const EFCreateError& error) {
        EXPECT_EQ(error.message(), "ファイル \"" + path + "\" を作成できません。" + std::strerror(ELOOP));
      }
    } else {
      replaceWith(path, Bytes{7});
      EXPECT_EQ(readFile(folder / c.written), Bytes{7});
    }
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(folder / name)) << name << " is no longer a link";
      std::filesystem::remove(folder / name);
    }
    std::filesystem::remove_all(folder / "sub");
    std::filesystem::create_directory(folder / "sub");
  }
}

}  // namespace
}  // namespace strivane
