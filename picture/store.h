// Inside the picture module only: the store that holds a picture's pixel
// bytes (store.cpp), shared by the pictures that copy one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/picture.h"

namespace strivane {

// The pixel bytes of one or more pictures. Never a value-initialised
// vector: new memory is slow to touch the first time, so it is touched only
// by whoever fills it. Large stores are mapped straight from the kernel,
// already zero, in huge pages where the system allows (first touch of a
// 300 MB store then costs about a quarter of what small pages cost); a
// freed large store is kept for the next store of its size (see StorePool).
struct Picture::Store {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t mapped = 0;  // the mapping's length; 0 when from malloc
  bool zero = false;       // every byte zero as made

  Store(std::uint8_t* allocated, std::size_t byteCount, std::size_t mappedBytes, bool allZero)
      : bytes(allocated), size(byteCount), mapped(mappedBytes), zero(allZero) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // What a new store holds.
  enum class Content : std::uint8_t {
    Zero,         // zero bytes
    Overwritten,  // zero bytes, or those of a freed store kept in the pool
    Copied,       // any bytes: the caller copies every one of them in
  };
  // A store of `size` bytes; nullptr when the memory cannot be had.
  static std::shared_ptr<Store> make(std::size_t size, Content content);
};

}  // namespace strivane
