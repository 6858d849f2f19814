// Container detection and opening a movie from a file or from bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "quibrel-video/mpeg_player.h"
#include "quibrel-video/video_player.h"
#include "quibrel-video/wmv_player.h"

namespace quibrel {
namespace {

// The ASF Header Object GUID 75B22630-668E-11CF-A6D9-00AA0062CE6C as stored.
constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Only A to Z change and every other byte passes through, whatever the locale, so an extension
// compares the same on every machine: "MPG" becomes "mpg".
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

CoreError unrecognized() {
  return CoreError::invalid_video("detect_video_format", "unrecognized video stream (expected MPEG-1 PS or ASF/WMV)");
}

// Reads from fd until n bytes are in or the file ends; the count read, or -1 with errno.
ssize_t read_fully(int fd, std::uint8_t* out, std::size_t n) {
  // One read may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // at out + have. A count below n therefore means that the file ended, which read_movie_file uses
  // to tell whether its buffer was filled.
  std::size_t have = 0;
  while (have < n) {
    const ssize_t got = ::read(fd, out + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

}  // namespace

// Reads into a buffer sized from fstat, grows it for as long as the file fills it, then trims it
// to the count read. An empty file gives an empty vector, not an error.
Result<SharedBytes> read_movie_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno(path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is kept first.
    const int err = errno;
    ::close(fd);
    return CoreError::io_errno(path.string(), err);
  }
  auto too_large = [&] {
    return CoreError::io(path.string() + ": movie file too large to read whole (limit 1 GiB)");
  };
  // Refused before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly the limit passes.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxWholeMovieBytes) {
    ::close(fd);
    return too_large();
  }
  // The size is a hint: one byte more is asked for, so that a file that grew past the limit is
  // refused too.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  ssize_t got = read_fully(fd, bytes.data(), bytes.size());
  // A full buffer means that more may follow, so it doubles, up to one byte over the limit. A file
  // reported as 0 bytes that holds 5 starts with a 1-byte buffer, goes through 2, 4 and 8, and
  // stops with 5 read. A full buffer of limit + 1 bytes also ends the loop and is refused below.
  while (got >= 0 && static_cast<std::size_t>(got) == bytes.size() && bytes.size() <= kMaxWholeMovieBytes) {
    const std::size_t have = bytes.size();
    bytes.resize(std::min<std::size_t>(kMaxWholeMovieBytes + 1, have * 2));
    const ssize_t more = read_fully(fd, bytes.data() + have, bytes.size() - have);
    got = more < 0 ? -1 : static_cast<ssize_t>(have) + more;
  }
  const int err = errno;
  ::close(fd);
  if (got < 0) return CoreError::io_errno(path.string(), err);
  if (static_cast<std::uint64_t>(got) > kMaxWholeMovieBytes) return too_large();
  bytes.resize(static_cast<std::size_t>(got));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The tests run from strongest to weakest: a signature at byte 0, then the extension, then a
// search through the head. The extension therefore outranks a start code found further in, and a
// file with a wrong name is still recognised by its first bytes.
std::optional<VideoContainer> detect_video_format(std::span<const std::uint8_t> head,
                                                  std::optional<std::string_view> extension) {
  if (head.size() >= kAsfHeaderGuid.size() && std::equal(kAsfHeaderGuid.begin(), kAsfHeaderGuid.end(), head.begin())) {
    return VideoContainer::Asf;
  }
  // Any start code prefix at byte 0 will do here, whatever the fourth byte; the search below is
  // stricter because it looks at arbitrary positions.
  if (head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1) return VideoContainer::MpegStream;
  if (extension) {
    std::string_view e = *extension;
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    std::string lower(e);
    for (char& c : lower) c = ascii_lower(c);
    if (lower == "mpg" || lower == "m1v" || lower == "m2v" || lower == "mpeg") return VideoContainer::MpegStream;
    if (lower == "wmv" || lower == "asf") return VideoContainer::Asf;
  }
  // Looks for a sequence header (B3) or a pack header (BA) behind leading junk. Writing the bound
  // as i + 4 <= n keeps heads shorter than 4 bytes from wrapping below zero.
  const std::size_t n = std::min(head.size(), kVideoDetectBytes);
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && (head[i + 3] == 0xB3 || head[i + 3] == 0xBA)) {
      return VideoContainer::MpegStream;
    }
  }
  return std::nullopt;
}

// "clip.MPG" gives "MPG" and ".a.mpg" gives "mpg", but ".mpg" gives none. "clip." gives an empty
// string rather than none, which matches no known extension.
std::optional<std::string> movie_path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name == "..") return std::nullopt;
  if (dot == 0 && name.find('.', 1) == std::string::npos) return std::nullopt;
  return name.substr(dot + 1);
}

// A source holds either a path or bytes, so when path() is null, shared_bytes() can be
// dereferenced. MPEG streams from the path; ASF needs the whole movie in memory either way.
Result<VideoBackend> VideoBackend::open(VideoContainer container, const VideoSource& source) {
  switch (container) {
    case VideoContainer::MpegStream: {
      if (const auto* path = source.path()) {
        QBR_ASSIGN(auto player, MpegPlayer::open_file(*path));
        return VideoBackend(std::move(player));
      }
      return VideoBackend(std::make_unique<MpegPlayer>(*source.shared_bytes()));
    }
    case VideoContainer::Asf: {
      SharedBytes bytes;
      if (const auto* path = source.path()) {
        QBR_ASSIGN(bytes, read_movie_file(*path));
      } else {
        // Copies the pointer, not the movie, so the source keeps its share for the next reopening.
        bytes = *source.shared_bytes();
      }
      QBR_ASSIGN(auto player, WmvPlayer::open(std::move(bytes)));
      return VideoBackend(std::move(player));
    }
  }
  // Reached only by a value outside the enumerators.
  return CoreError::internal("unknown video container");
}

Result<VideoPlayer> open_video_file(const std::filesystem::path& path, std::optional<Mixer> mixer,
                                    VideoBackendFactory factory) {
  const std::optional<std::string> extension = movie_path_extension(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno(path.string(), errno);
  std::array<std::uint8_t, kVideoDetectBytes> head{};
  ssize_t got;
  do {
    got = ::read(fd, head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) return CoreError::io_errno(path.string(), read_errno);
  // The span covers just the bytes read, not the zeros filling the rest of the array. For an empty
  // file only the extension can decide.
  const auto container =
      detect_video_format(std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(got)), extension);
  if (!container) return unrecognized();
  if (*container == VideoContainer::Asf) {
    // ASF movies are played from memory: read whole once here, so that every loop reopens the
    // same bytes rather than reading the file again.
    QBR_ASSIGN(SharedBytes bytes, read_movie_file(path));
    return VideoPlayer::open(*container, VideoSource::bytes(std::move(bytes)), std::move(mixer), std::move(factory));
  }
  return VideoPlayer::open(*container, VideoSource::file(path), std::move(mixer), std::move(factory));
}

Result<VideoPlayer> open_video_bytes(std::vector<std::uint8_t> bytes, std::optional<std::string> extension,
                                     std::optional<Mixer> mixer, VideoBackendFactory factory) {
  // Detection views the vector's bytes, so it has to come before the move into shared ownership.
  const auto container = detect_video_format(bytes, extension);
  if (!container) return unrecognized();
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return VideoPlayer::open(*container, VideoSource::bytes(std::move(shared)), std::move(mixer), std::move(factory));
}

}  // namespace quibrel
