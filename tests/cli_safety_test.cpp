// strivane-cli when things go wrong around it: a save is interrupted, the
// disk fills, the input is a pipe, standard streams are closed, the file
// replaced belongs to someone else, a header claims a huge picture.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_files.h"

namespace strivane::clitest {
namespace {

namespace fs = std::filesystem;

using test::kNobody;
using test::kNoGroup;
using test::namesIn;
using test::writeAll;

// Only root may mount, hand files to other users and become them. CI runs
// the tests as root; elsewhere these tests cannot run and say so.
#define REQUIRE_ROOT()                                                               \
  do {                                                                               \
    if (::geteuid() != 0) {                                                          \
      if (std::getenv("CI") != nullptr) FAIL() << "CI must run the tests as root";  \
      GTEST_SKIP() << "needs root";                                                  \
    }                                                                                \
  } while (false)

// A 24-bit file of width x height whose header promises a full pixel array
// but which holds `pixels` bytes of it: the rest reads as zero bytes.
Bytes claimedBmp(std::int32_t width, std::int32_t height, std::size_t pixels = 0) {
  BmpHeader header;
  header.width = width;
  header.height = height;
  return bmpFile(header, Bytes(pixels, 0x5A));
}

Bytes gradient(std::int32_t width, std::int32_t height) {
  Rows rows(static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      rows[y].push_back(makeColour(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                                   static_cast<std::uint8_t>(x + y)));
    }
  }
  return bmpOf(rows);
}

// Waits until `ready()` or 30 seconds have passed; false then.
bool waitFor(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// True once process `pid` is writing a new file in `folder`: a named one
// beside the output, or an unnamed one among its descriptors (shown as
// "<folder>/#<inode> (deleted)"), with some bytes in it.
bool savingInto(pid_t pid, const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".strivane-") && entry.file_size(error) > 0) return true;
  }
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with(folder.string() + "/#") && fs::file_size(entry.path(), error) > 0) return true;
  }
  return false;
}

// How descriptor `fd` of process `pid` was opened: O_RDONLY, O_WRONLY or
// O_RDWR; -1 when the process or the descriptor is gone.
int accessMode(pid_t pid, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  for (std::string field; info >> field;) {
    if (field != "flags:") continue;
    int flags = 0;
    if (!(info >> std::oct >> flags)) return -1;
    return flags & O_ACCMODE;
  }
  return -1;
}

const std::string kNamedNewFiles = "STRIVANE_TEST_NAMED_NEW_FILES=1";

// ---------------------------------------------------------------------------
// Interrupted saves: the old file stays as it was and no new file stays,
// whether the new file had a name (file systems without O_TMPFILE) or not.

TEST(CliInterrupted, SignalsDuringASaveLeaveTheOldFileAndNothingElse) {
#ifndef STRIVANE_TEST_HOOKS
  FAIL() << "configure with -DSTRIVANE_TEST_HOOKS=ON (as scripts/test.sh does) to reach the named new files";
#endif
  struct Case {
    int signal;
    bool named;
  };
  const Case cases[] = {{SIGINT, false},  {SIGTERM, false}, {SIGHUP, false}, {SIGXFSZ, false}, {SIGKILL, false},
                        {SIGINT, true},   {SIGTERM, true},  {SIGHUP, true},  {SIGXFSZ, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.named ? ", named new file" : ", unnamed new file"));
    const ScratchDirectory dir;
    // 768 MB to write: the save is well under way when the signal comes.
    writeFile(dir / "in.bmp", claimedBmp(16000, 16000));
    const Bytes old{'o', 'l', 'd'};
    writeFile(dir / "out.bmp", old);
    RunSetup setup;
    if (c.named) setup.environment.push_back(kNamedNewFiles);
    // A file-size limit makes the system send SIGXFSZ itself.
    if (c.signal == SIGXFSZ) setup.fileSizeLimit = 1 << 20;
    CliRun run({(dir / "in.bmp").string(), (dir / "out.bmp").string()}, setup);
    if (c.signal != SIGXFSZ) {
      ASSERT_TRUE(waitFor([&] { return savingInto(run.pid(), dir.path()); })) << "the save never started";
      ::kill(run.pid(), c.signal);
    }
    const RunResult result = run.wait();
    EXPECT_EQ(result.signal, c.signal) << "exit status " << result.status << ": " << result.err;
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    EXPECT_EQ(readFile(dir / "out.bmp"), old);
  }
}

// kill -9 leaves a named new file; the next save into the folder removes
// it, but not the file of a process still running.
TEST(CliInterrupted, NextSaveRemovesWhatAKilledOneLeft) {
#ifndef STRIVANE_TEST_HOOKS
  FAIL() << "configure with -DSTRIVANE_TEST_HOOKS=ON (as scripts/test.sh does) to reach the named new files";
#endif
  const ScratchDirectory dir;
  writeFile(dir / "in.bmp", claimedBmp(16000, 16000));
  writeFile(dir / "small.bmp", gradient(5, 4));
  const std::string running = ".strivane-" + std::to_string(::getpid()) + "-Abc123";
  {
    RunSetup setup;
    setup.environment.push_back(kNamedNewFiles);
    CliRun run({(dir / "in.bmp").string(), (dir / "out.bmp").string()}, setup);
    ASSERT_TRUE(waitFor([&] { return savingInto(run.pid(), dir.path()); }));
    ::kill(run.pid(), SIGKILL);
    EXPECT_EQ(run.wait().signal, SIGKILL);
  }
  writeFile(dir / running, Bytes{1});  // as a save of this process would
  const std::vector<std::string> left = namesIn(dir.path());
  ASSERT_EQ(left.size(), 4u) << "a killed save leaves its named file";

  const RunResult next = runCli({(dir / "small.bmp").string(), (dir / "out.bmp").string()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{running, "in.bmp", "out.bmp", "small.bmp"}));
}

// ---------------------------------------------------------------------------
// In place: a writable file in a folder that takes no new file.

class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, const char* options) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
    error_ = errno;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(CliInPlace, AFullDiskFailsBeforeTheOldFileChanges) {
  REQUIRE_ROOT();
  const ScratchDirectory dir;
  ::chmod(dir.path().c_str(), 0755);
  writeFile(dir / "in.bmp", gradient(300, 300));  // 270054 bytes
  ASSERT_EQ(runCli({(dir / "in.bmp").string(), (dir / "expected.bmp").string()}).status, 0);
  const Bytes expected = readFile(dir / "expected.bmp");

  const TmpfsMount disk(dir / "disk", "size=512k,mode=0755");
  ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs failed: " << std::strerror(disk.error());
  const fs::path out = dir / "disk" / "out.bmp";
  const Bytes old(100000, 0x33);
  writeFile(out, old);
  ::chown(out.c_str(), kNobody, kNoGroup);
  writeFile(dir / "disk" / "filler", Bytes(300000, 0));  // leaves too little room for the new file

  RunSetup nobody;
  nobody.user = kNobody;
  nobody.group = kNoGroup;
  const RunResult full = runCli({(dir / "in.bmp").string(), out.string()}, nobody);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "strivane-cli: " + out.string() +
                          ": BMP: cannot write: No space left on device (reserving 270054 bytes)\n");
  EXPECT_EQ(readFile(out), old) << "the old file changed";

  // With room: written in place, to the exact size, over a larger old file.
  fs::remove(dir / "disk" / "filler");
  writeFile(out, Bytes(400000, 0x44));
  const RunResult room = runCli({(dir / "in.bmp").string(), out.string()}, nobody);
  EXPECT_EQ(room.status, 0) << room.err;
  EXPECT_EQ(readFile(out), expected);
  EXPECT_EQ(namesIn(dir / "disk"), std::vector<std::string>{"out.bmp"});
}

// ---------------------------------------------------------------------------
// Pipes and closed standard streams.

// Writes `bytes` into the FIFO `path` from a thread of its own.
class FifoWriter {
 public:
  FifoWriter(const fs::path& path, Bytes bytes)
      : thread_([path, bytes = std::move(bytes)] {
          const int fd = ::open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          writeAll(fd, bytes);
          ::close(fd);
        }) {}

 private:
  std::jthread thread_;
};

TEST(CliPipes, InputFromAFifoOrStandardInputInEveryMode) {
  const ScratchDirectory dir;
  const Bytes picture = gradient(701, 300);  // larger than a pipe holds
  writeFile(dir / "in.bmp", picture);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* mode : {"rgb", "cmy", "none"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(runCli({"--mode", mode, (dir / "in.bmp").string(), (dir / "expected.bmp").string()}).status, 0);
    const Bytes expected = readFile(dir / "expected.bmp");
    {
      const FifoWriter writer(dir / "fifo", picture);
      const RunResult named = runCli({"--mode", mode, (dir / "fifo").string(), (dir / "a.bmp").string()});
      EXPECT_EQ(named.status, 0) << named.err;
    }
    EXPECT_EQ(readFile(dir / "a.bmp"), expected);
    {
      const FifoWriter writer(dir / "fifo", picture);
      RunSetup setup;
      setup.input = (dir / "fifo").string();
      const RunResult standard = runCli({"--mode", mode, "/dev/stdin", (dir / "b.bmp").string()}, setup);
      EXPECT_EQ(standard.status, 0) << standard.err;
    }
    EXPECT_EQ(readFile(dir / "b.bmp"), expected);
  }
}

// /dev/stdout as OUTPUT, standard output a pipe: written straight into it.
TEST(CliPipes, OutputToStandardOutputAPipe) {
  const ScratchDirectory dir;
  writeFile(dir / "in.bmp", gradient(300, 200));
  ASSERT_EQ(runCli({(dir / "in.bmp").string(), (dir / "expected.bmp").string()}).status, 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Bytes piped;
  {
    const std::jthread reader([&] { piped = readFile(dir / "fifo"); });
    RunSetup setup;
    setup.output = (dir / "fifo").string();
    const RunResult result = runCli({(dir / "in.bmp").string(), "/dev/stdout"}, setup);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(piped, readFile(dir / "expected.bmp"));
}

// With 0, 1 and 2 closed, the files the tool opens never take their
// place: seen while it waits on its input.
TEST(CliPipes, ClosedStandardStreamsAreOpenedOnDevNull) {
  const ScratchDirectory dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int feed = ::open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);  // open at once, without a reader
  ASSERT_GE(feed, 0);
  const Bytes picture = gradient(4, 3);
  ASSERT_EQ(::write(feed, picture.data(), 10), 10);  // the tool then waits for the rest

  RunSetup closed;
  closed.closed = {0, 1, 2};
  fs::create_directory(dir / "out");
  CliRun run({"--output-dir", (dir / "out").string(), (dir / "fifo").string()}, closed);
  const fs::path descriptors = "/proc/" + std::to_string(run.pid()) + "/fd";
  std::error_code error;
  // Until its exec the child holds a copy of `feed`, open for reading and
  // writing; the tool opens the FIFO for reading only.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
      if (fs::read_symlink(entry.path(), error) == dir / "fifo" &&
          accessMode(run.pid(), entry.path().filename()) == O_RDONLY) {
        return true;
      }
    }
    return false;
  })) << "the input was never opened";
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(fs::read_symlink(descriptors / std::to_string(fd), error), "/dev/null") << "descriptor " << fd;
  }
  ASSERT_EQ(::write(feed, picture.data() + 10, picture.size() - 10), static_cast<ssize_t>(picture.size() - 10));
  ::close(feed);
  EXPECT_EQ(run.wait().status, 0);
}

// ---------------------------------------------------------------------------
// What a replaced file keeps.

std::string attribute(const fs::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
  return got < 0 ? "<none>" : value.substr(0, static_cast<std::size_t>(got));
}

// An access ACL giving user 4242 read access, as the kernel stores it.
std::string aclGivingRead(uid_t user) {
  std::string acl;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);  // version
  const std::uint32_t kUndefined = 0xFFFFFFFFu;
  const std::uint32_t entries[][3] = {
      {0x01, 6, kUndefined}, {0x02, 4, user}, {0x04, 4, kUndefined}, {0x10, 4, kUndefined}, {0x20, 0, kUndefined}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

TEST(CliOwnership, ReplacedFileKeepsOwnerGroupModeAndAttributes) {
  REQUIRE_ROOT();
  const ScratchDirectory dir;
  ::chmod(dir.path().c_str(), 0755);
  writeFile(dir / "in.bmp", gradient(6, 5));
  fs::create_directory(dir / "shared");
  ::chown((dir / "shared").c_str(), kNobody, kNoGroup);
  const fs::path in = dir / "in.bmp";
  constexpr uid_t kOther = 4242;
  constexpr gid_t kOtherGroup = 4343;
  constexpr gid_t kSharedGroup = 100;

  struct Case {
    const char* what;
    fs::path out;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::optional<uid_t> runAs;  // root when none
    std::vector<gid_t> groups;
    uid_t ownerAfter;
    gid_t groupAfter;
    std::string warning;
  };
  const std::string noWarning;
  const std::vector<Case> cases = {
      {"root over another user's file", dir / "theirs.bmp", kOther, kOtherGroup, 0640, std::nullopt, {}, kOther,
       kOtherGroup, noWarning},
      {"an owner over a file of a shared group", dir / "shared" / "ours.bmp", kNobody, kSharedGroup, 0660, kNobody,
       {kSharedGroup}, kNobody, kSharedGroup, noWarning},
      {"a user over a file they may write but not own", dir / "shared" / "foreign.bmp", kOther, kOtherGroup, 0666,
       kNobody, {}, kNobody, kNoGroup,
       "strivane-cli: warning: " + (dir / "shared" / "foreign.bmp").string() +
           ": the owner and group could not be kept (Operation not permitted)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(c.out, Bytes(10, 1));
    ASSERT_EQ(::chown(c.out.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::setxattr(c.out.c_str(), "user.origin", "camera", 6, 0), 0) << std::strerror(errno);
    const std::string given = aclGivingRead(kOther + 1);
    ASSERT_EQ(::setxattr(c.out.c_str(), "system.posix_acl_access", given.data(), given.size(), 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(::chmod(c.out.c_str(), c.mode), 0);  // sets the ACL's mask from the group bits
    const std::string acl = attribute(c.out, "system.posix_acl_access");
    RunSetup setup;
    if (c.runAs) {
      setup.user = *c.runAs;
      setup.group = kNoGroup;
      setup.groups = c.groups;
    }
    const RunResult result = runCli({in.string(), c.out.string()}, setup);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, c.warning);
    EXPECT_NE(readFile(c.out), Bytes(10, 1)) << "not replaced";
    struct stat status {};
    ASSERT_EQ(::stat(c.out.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.ownerAfter);
    EXPECT_EQ(status.st_gid, c.groupAfter);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(attribute(c.out, "user.origin"), "camera");
    EXPECT_EQ(attribute(c.out, "system.posix_acl_access"), acl);
  }
}

// ---------------------------------------------------------------------------
// A header that claims a huge picture, the file holding none of it.

TEST(CliLyingHeader, AWideRowStreamsInBoundedMemory) {
  const ScratchDirectory dir;
  constexpr std::int32_t kWidth = 1 << 26;  // 192 MiB a row; the old buffers took seven times that
  writeFile(dir / "wide.bmp", claimedBmp(kWidth, 1));
  writeFile(dir / "narrow.bmp", claimedBmp(30, 1));
  RunSetup limited;
  [[maybe_unused]] constexpr rlim_t kLimit = rlim_t{128} << 20;  // not under the sanitizer
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves far more address space than any limit allows;
  // it bounds each allocation instead.
  limited.environment.push_back("ASAN_OPTIONS=max_allocation_size_mb=64:detect_leaks=0");
#elif defined(STRIVANE_TESTS_EMULATED)
  // qemu-user passes no address-space limit on (its own code buffer alone
  // takes 128 MiB of it): the most the run held stands for it, below.
#else
  limited.addressSpaceLimit = kLimit;
#endif
  const RunResult result = runCli({(dir / "wide.bmp").string(), (dir / "wide-out.bmp").string()}, limited);
  ASSERT_EQ(result.status, 0) << result.err;
#if defined(STRIVANE_TESTS_EMULATED)
  EXPECT_LT(static_cast<rlim_t>(result.peakKiB) << 10, kLimit);
#endif
  ASSERT_EQ(runCli({(dir / "narrow.bmp").string(), (dir / "narrow-out.bmp").string()}).status, 0);

  // Every whole cell of a row of zero bytes is the same 15 pixels.
  const Bytes narrow = readFile(dir / "narrow-out.bmp");
  constexpr std::size_t kHeader = 54;
  constexpr std::size_t kCellBytes = 15 * 3;
  ASSERT_EQ(fs::file_size(dir / "wide-out.bmp"), kHeader + std::uint64_t{3} * kWidth);
  std::ifstream wide(dir / "wide-out.bmp", std::ios::binary);
  const std::uint64_t cellStarts[] = {0, kCellBytes * 1000003, (std::uint64_t{3} * kWidth / kCellBytes - 1) * kCellBytes};
  for (const std::uint64_t at : cellStarts) {
    Bytes cell(kCellBytes);
    wide.seekg(static_cast<std::streamoff>(kHeader + at));
    wide.read(reinterpret_cast<char*>(cell.data()), static_cast<std::streamsize>(cell.size()));
    EXPECT_EQ(cell, Bytes(narrow.begin() + kHeader, narrow.begin() + kHeader + kCellBytes)) << "at " << at;
  }
}

// ---------------------------------------------------------------------------
// Reports.

TEST(CliReports, HelpAndVersionFailWhenTheirTextIsLost) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunSetup full;
    full.output = "/dev/full";
    const RunResult result = runCli({option}, full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "strivane-cli: cannot write to standard output: No space left on device\n");
  }
}

// Every failure is one line, line breaks in system texts and names
// included.
TEST(CliReports, EveryErrorIsOneLine) {
  const ScratchDirectory dir;
  BmpHeader huge;  // more than any picture may hold: the system error text has a line break
  huge.width = 100000;
  huge.height = 100000;
  writeFile(dir / "huge.bmp", bmpFile(huge, Bytes(30, 1)));
  const std::string broken = (dir / "two\nlines.bmp").string();
  const std::string hugeText = "out of memory (a picture of 100000 x 100000 pixels passes the pixel limit)";

  const RunResult single = runCli({(dir / "huge.bmp").string(), (dir / "out.bmp").string()});
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(single.err, "strivane-cli: " + hugeText + "\n");

  fs::create_directory(dir / "out");
  const RunResult batch = runCli({"-j", "1", "--output-dir", (dir / "out").string(), (dir / "huge.bmp").string(), broken});
  EXPECT_EQ(batch.status, 1);
  // A name with a line break is shown escaped, so that two names never read alike.
  EXPECT_EQ(batch.err, "strivane-cli: " + (dir / "huge.bmp").string() + ": " + hugeText + "\n" + "strivane-cli: " +
                           (dir / "two\\nlines.bmp").string() + ": cannot open: No such file or directory\n" +
                           "strivane-cli: 0 written, 2 failed\n");
}

}  // namespace
}  // namespace strivane::clitest
