#include "file/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "scratch.h"

namespace strivane {
namespace {

using testing::Bytes;
using testing::fileBytes;
using testing::ScratchFolder;
using testing::writeFile;

void replaceWith(const std::string& path, const Bytes& bytes) {
  ReplacingFileWriter writer(path, bytes.size());
  writer.write(bytes);
  writer.commit();
}

TEST(ReplacingFileWriter, WritesInPiecesAndReplacesOnCommit) {
  const ScratchFolder folder;
  const std::string target = folder / "out.bmp";
  writeFile(target, Bytes{1, 2, 3});
  {
    ReplacingFileWriter writer(target, 3);
    writer.write(Bytes{4, 5});
    EXPECT_EQ(fileBytes(target), (Bytes{1, 2, 3})) << "nothing replaced before commit";
    writer.write(Bytes{6});
    writer.commit();
  }
  EXPECT_EQ(fileBytes(target), (Bytes{4, 5, 6}));
  {
    ReplacingFileWriter abandoned(target, 2);
    abandoned.write(Bytes{9, 9});
  }
  EXPECT_EQ(fileBytes(target), (Bytes{4, 5, 6}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bmp"});
}

// Permissions are checked as a user they bind, also when the tests run as
// root: a read-only file is refused, a folder without write access refuses
// new files, and a writable file in such a folder is saved over in place.
TEST(ReplacingFileWriter, RespectsPermissions) {
  const ScratchFolder folder;
  const std::string report = testing::asUnprivilegedUser(folder.path(), [&] {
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
    expect(fileBytes(folder / "locked.bmp") == Bytes(10, 3), "the read-only file changed");

    writeFile(folder / "open.bmp", Bytes(10, 3));
    ::chmod(folder.path().c_str(), 0555);
    try {
      replaceWith(folder / "new.bmp", Bytes{1});
      expect(false, "a new file was made in a read-only folder");
    } catch (const EFCreateError& error) {
      const std::string expected =
          "ファイル \"" + (folder / "new.bmp") + "\" を作成できません。" + std::strerror(EACCES);
      expect(error.message() == expected, "message: " + error.message());
    }
    replaceWith(folder / "open.bmp", Bytes{7, 8});
    expect(fileBytes(folder / "open.bmp") == Bytes({7, 8}), "the writable file was not saved over");
    ::chmod(folder.path().c_str(), 0755);
    expect(folder.names() == std::vector<std::string>{"locked.bmp", "open.bmp"}, "files were left behind");
    return problems;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace strivane
