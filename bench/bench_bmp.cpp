// Loading and saving a 24-bit BMP file beside plain read() and write() calls
// on the same bytes, so that scripts can pair BmpLoad/<size> with
// PlainRead/<size> and BmpSave/<size> with PlainWrite/<size>.
//
// Both sides pay the same costs: a new buffer of the file's size for every
// read, allocated as the picture's store is (zero pages mapped in huge pages
// where the system allows), and for every write a new file flushed to disk
// with fsync (the save replaces its target only once the new file is on
// disk). PlainReadMalloc reads into a malloc'd buffer instead, and
// PlainWriteNoSync writes without the flush, to show what those choices cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "picture/picture.h"

namespace {

using strivane::Picture;
using strivane::PictureFormat;

constexpr std::int32_t kSide = 10000;

// A folder of its own for the files, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strivane-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The picture and its file, made once for all the benchmarks.
struct Fixture {
  BenchFolder folder;
  Picture picture;
  std::string source = folder / "source.bmp";
  std::uint64_t fileBytes = 0;

  Fixture() {
    PictureFormat format;
    format.width = kSide;
    format.height = kSide;
    format.xPelsPerMeter = 2834;
    format.yPelsPerMeter = 2834;
    picture = Picture::blank(format);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : picture.mutablePixelRows()) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    strivane::writeBmpFile(picture, source);
    fileBytes = std::filesystem::file_size(source);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void bmpLoad(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Picture loaded = strivane::readBmpFile(f.source);
    benchmark::DoNotOptimize(loaded.pixelRows().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

// A buffer of `size` bytes: huge-page zero pages like a picture's store, or
// plain malloc.
class ReadBuffer {
 public:
  ReadBuffer(std::size_t size, bool hugePages) : size_(size), mapped_(hugePages) {
    if (mapped_) {
      void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ::madvise(p, size_, MADV_HUGEPAGE);
      bytes_ = static_cast<std::uint8_t*>(p);
    } else {
      bytes_ = static_cast<std::uint8_t*>(std::malloc(size_));
    }
  }
  ~ReadBuffer() {
    if (mapped_) {
      ::munmap(bytes_, size_);
    } else {
      std::free(bytes_);
    }
  }
  std::uint8_t* data() const { return bytes_; }

 private:
  std::size_t size_;
  bool mapped_;
  std::uint8_t* bytes_;
};

void plainRead(benchmark::State& state, bool hugePages) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const int fd = ::open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
    const ReadBuffer buffer(f.fileBytes, hugePages);
    std::uint64_t done = 0;
    while (done < f.fileBytes) {
      const ssize_t got = ::read(fd, buffer.data() + done, f.fileBytes - done);
      if (got <= 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
    if (done != f.fileBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

void bmpSave(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string target = f.folder / "saved.bmp";
  for (auto _ : state) strivane::writeBmpFile(f.picture, target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

// The same bytes the save writes, in one write() of the headers and one of
// the pixels, to a file created or emptied in place.
void plainWrite(benchmark::State& state, bool flush) {
  Fixture& f = fixture();
  const std::string target = f.folder / "plain.bmp";
  const std::vector<std::uint8_t> headers = strivane::encodeBmpHeaders(f.picture.format());
  const std::span<const std::uint8_t> pixels = f.picture.pixelRows();
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = ::write(fd, headers.data(), headers.size()) == static_cast<ssize_t>(headers.size());
    std::size_t done = 0;
    while (ok && done < pixels.size()) {
      const ssize_t put = ::write(fd, pixels.data() + done, pixels.size() - done);
      ok = put > 0;
      if (ok) done += static_cast<std::size_t>(put);
    }
    if (flush) ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

const std::string kSize = std::to_string(kSide) + "x" + std::to_string(kSide);

// Each step takes about a second: measured in real time.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

[[maybe_unused]] const bool kRegistered = [] {
  configure(benchmark::RegisterBenchmark(("BmpLoad/" + kSize).c_str(), bmpLoad));
  configure(benchmark::RegisterBenchmark(("PlainRead/" + kSize).c_str(), plainRead, true));
  configure(benchmark::RegisterBenchmark(("PlainReadMalloc/" + kSize).c_str(), plainRead, false));
  configure(benchmark::RegisterBenchmark(("BmpSave/" + kSize).c_str(), bmpSave));
  configure(benchmark::RegisterBenchmark(("PlainWrite/" + kSize).c_str(), plainWrite, true));
  configure(benchmark::RegisterBenchmark(("PlainWriteNoSync/" + kSize).c_str(), plainWrite, false));
  return true;
}();

}  // namespace
