/*
 * Builds the engine's error values and turns them into display text. The static factories are the
 * way in, as the constructor is private: each fixes the kind and moves its texts into place.
 * io_errno first words a system error number and then goes through io. fmt later picks the
 * sentence by kind and fills in the stored parts.
 */
#include "quibrel-core/core_error.h"

#include <fmt/format.h>

#include <cstring>

namespace quibrel {

CoreError CoreError::io(std::string message) { return {Kind::Io, {}, std::move(message)}; }

CoreError CoreError::io_errno(std::string_view path, int err) {
  // The text may lie in this buffer, so both branches below copy it into msg before the function
  // returns.
  char buf[256];
  // GNU strerror_r returns the text (which may not be buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  // With path "a.dat" and ENOENT the message reads "a.dat: No such file or directory"; fmt later
  // puts "I/O error: " in front.
  std::string msg = path.empty() ? std::string(text) : fmt::format("{}: {}", path, text);
  return io(std::move(msg));
}

CoreError CoreError::asset_not_found(std::string name) {
  return {Kind::AssetNotFound, {}, std::move(name)};
}
// The context is shown in brackets: "a.bin" and "bad header" print as "invalid archive (a.bin):
// bad header".
CoreError CoreError::invalid_archive(std::string context, std::string message) {
  return {Kind::InvalidArchive, std::move(context), std::move(message)};
}
CoreError CoreError::invalid_image(std::string context, std::string message) {
  return {Kind::InvalidImage, std::move(context), std::move(message)};
}
CoreError CoreError::invalid_script(std::string context, std::string message) {
  return {Kind::InvalidScript, std::move(context), std::move(message)};
}
CoreError CoreError::invalid_audio(std::string context, std::string message) {
  return {Kind::InvalidAudio, std::move(context), std::move(message)};
}
CoreError CoreError::invalid_video(std::string context, std::string message) {
  return {Kind::InvalidVideo, std::move(context), std::move(message)};
}
CoreError CoreError::invalid_save(std::string message) {
  return {Kind::InvalidSave, {}, std::move(message)};
}
CoreError CoreError::vm_fault(std::string message) { return {Kind::VmFault, {}, std::move(message)}; }
CoreError CoreError::unimplemented_syscall(std::uint8_t group, std::uint8_t number) {
  // Both texts stay empty; the constructor takes no numbers, so they are set afterwards.
  CoreError e{Kind::UnimplementedSyscall, {}, {}};
  e.group_ = group;
  e.number_ = number;
  return e;
}
CoreError CoreError::invalid_config(std::string message) {
  return {Kind::InvalidConfig, {}, std::move(message)};
}
CoreError CoreError::internal(std::string message) {
  return {Kind::Internal, {}, std::move(message)};
}

std::string CoreError::fmt() const {
  // There is no default case, so a compiler with switch warnings can point out a kind that has no
  // text here.
  switch (kind_) {
    case Kind::Io: return fmt::format("I/O error: {}", message_);
    case Kind::AssetNotFound: return fmt::format("asset not found: {}", message_);
    case Kind::InvalidArchive: return fmt::format("invalid archive ({}): {}", context_, message_);
    case Kind::InvalidImage: return fmt::format("invalid image format ({}): {}", context_, message_);
    case Kind::InvalidScript: return fmt::format("invalid script ({}): {}", context_, message_);
    case Kind::InvalidAudio: return fmt::format("invalid audio format ({}): {}", context_, message_);
    case Kind::InvalidVideo: return fmt::format("invalid video format ({}): {}", context_, message_);
    case Kind::InvalidSave: return fmt::format("invalid save data: {}", message_);
    case Kind::VmFault: return fmt::format("vm fault: {}", message_);
    case Kind::UnimplementedSyscall:
      // Two hex digits each: group 10 and number 255 print as 0a:ff.
      return fmt::format("unimplemented syscall {:02x}:{:02x}", group_, number_);
    case Kind::InvalidConfig: return fmt::format("invalid configuration: {}", message_);
    case Kind::Internal: return fmt::format("internal error: {}", message_);
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return "internal error: unknown error kind";
}

}  // namespace quibrel
