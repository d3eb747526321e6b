// Pixel stores: small ones from malloc, large ones mapped in huge pages
// and the last one freed kept for the next of its size (store.h).
#include "picture/store.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace strivane {

namespace {

// Stores from this size on are mapped, aligned to huge pages: two huge
// pages at least, below which the rounding up would waste more than it
// saves in page faults.
constexpr std::size_t kMappedStoreBytes = std::size_t{4} << 20;
// The size of a huge page on x86-64 and most 64-bit ARM kernels.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `size` bytes of zero pages, aligned to a huge page; nullptr on failure.
// Sets `length` to the mapping's length.
std::uint8_t* mapZeroPages(std::size_t size, std::size_t& length) {
  if (size > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) return nullptr;
  length = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::size_t padded = length + kHugePageBytes;
  void* mapping = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // Trim the mapping to a huge-page boundary at both ends.
  auto* start = static_cast<std::uint8_t*>(mapping);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t head = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  if (head > 0) ::munmap(start, head);
  if (padded - head - length > 0) ::munmap(start + head + length, padded - head - length);
  ::madvise(start + head, length, MADV_HUGEPAGE);  // a hint: refusal changes nothing
  return start + head;
}

// A mapped store no picture holds any more.
struct FreedMapping {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t mapped = 0;
  void release() {
    if (bytes != nullptr) ::munmap(bytes, mapped);
    bytes = nullptr;
  }
};

// The last freed mapped store, kept for the next store of the same size.
// Its pages are already in memory: a transform that needs a store of its
// own after a load or a restore takes it instead of touching new pages,
// which costs about half as much again as the transform itself. One store
// only, and it is given up as soon as a store of another size is asked
// for, before that store is mapped: pictures have then moved on to
// another size, and the pool never makes a peak higher than it would be
// without it. Stores are freed on any thread, hence the lock.
class StorePool {
 public:
  // The kept store when it is `size` bytes (then no longer kept); otherwise
  // releases any kept store and returns an empty one.
  FreedMapping take(std::size_t size) {
    FreedMapping found;
    {
      const std::lock_guard lock(mutex_);
      std::swap(found, kept_);
    }
    if (found.bytes != nullptr && found.size != size) found.release();
    return found;
  }
  // Keeps `freed`, releasing the store kept before.
  void keep(FreedMapping freed) {
    {
      const std::lock_guard lock(mutex_);
      std::swap(freed, kept_);
    }
    freed.release();
  }

 private:
  std::mutex mutex_;
  FreedMapping kept_;
};

// Never destroyed: stores of pictures in static storage may be freed at
// exit after any pool object would have been.
StorePool& storePool() {
  static auto* const pool = new StorePool;
  return *pool;
}

}  // namespace

Picture::Store::~Store() {
  if (mapped != 0) {
    storePool().keep(FreedMapping{bytes, size, mapped});
  } else {
    std::free(bytes);
  }
}

std::shared_ptr<Picture::Store> Picture::Store::make(std::size_t size, Content content) {
  std::size_t mapped = 0;
  std::uint8_t* bytes = nullptr;
  bool zero = true;
  if (size >= kMappedStoreBytes) {
    const FreedMapping kept = storePool().take(size);
    if (kept.bytes != nullptr) {
      bytes = kept.bytes;
      mapped = kept.mapped;
      // Pages in memory are cleared at memory speed, about what first
      // touches of new zero pages cost: a zero store costs no more taken
      // from the pool, and the pool costs no memory a new one would not.
      if (content == Content::Zero) {
        std::memset(bytes, 0, size);
      } else {
        zero = false;
      }
    } else {
      bytes = mapZeroPages(size, mapped);
    }
  } else {
    zero = content != Content::Copied;
    bytes = static_cast<std::uint8_t*>(zero ? std::calloc(size, 1) : std::malloc(size));
  }
  if (bytes == nullptr) return nullptr;
  try {
    return std::make_shared<Store>(bytes, size, mapped, zero);
  } catch (const std::bad_alloc&) {
    if (mapped != 0) {
      ::munmap(bytes, mapped);
    } else {
      std::free(bytes);
    }
    return nullptr;
  }
}

}  // namespace strivane
