// Inside the Python module: picture files, every format the codecs read
// and write, for load(), save() and their kin (module.cpp binds them).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "python/arguments.h"

namespace strivane::python {

// The frames of a picture file, one at a time: an animated GIF or WebP
// file's composed canvases with their delays, or any other file's one
// picture (delay 0).
class FileFrames {
 public:
  FileFrames(const std::string& path, Colour background);

  std::int32_t count() const { return count_; }

  std::optional<codecs::FrameSource::Frame> next();

 private:
  std::optional<Picture> single_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<codecs::FrameSource> frames_;
  std::int32_t count_ = 0;
};

// load_frames(): an iterator of (array, delay in milliseconds).
class FrameIterator {
 public:
  FrameIterator(const std::filesystem::path& path, const ColourArg& background);
  py::tuple next();
  std::int32_t count() const { return frames_->count(); }

 private:
  std::optional<FileFrames> frames_;
};

// The functions of the same names (module.cpp gives their documentation).
void stripesFile(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& mode,
                 const IntArg& period, const IntArg& gap, const IntArg& thickness, const ColourArg& background,
                 const std::optional<std::string>& stripeSpec, const std::string& orientation, bool linear,
                 const std::string& edge, const IntArg& scale, const std::optional<std::string>& format,
                 const std::optional<IntArg>& quality, const std::optional<std::string>& compression,
                 const std::optional<IntArg>& frame);
py::array load(const std::filesystem::path& path, const ColourArg& background, const std::optional<IntArg>& frame);
py::object loadFrames(const std::filesystem::path& path, const ColourArg& background);
void save(const std::filesystem::path& path, const py::array& array, const std::optional<std::string>& format,
          const std::optional<IntArg>& quality, const std::optional<std::string>& compression);
void saveFrames(const std::filesystem::path& path, const py::iterable& frames, const py::object& delays,
                const IntArg& loops, const std::optional<std::string>& format, const std::optional<IntArg>& quality);

}  // namespace strivane::python
