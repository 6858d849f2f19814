// CoreError: the one error value of the engine. Every fallible operation returns it (inside a
// Result<T>); the host only ever sees its display text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel {

class CoreError {
 public:
  // In this order; kind() is the index.
  enum class Kind : std::uint8_t {
    Io = 0,
    AssetNotFound,
    InvalidArchive,
    InvalidImage,
    InvalidScript,
    InvalidAudio,
    InvalidVideo,
    InvalidSave,
    VmFault,
    UnimplementedSyscall,
    InvalidConfig,
    Internal,
  };

  static CoreError io(std::string message);
  // strerror(err), prefixed with "{path}: " when path is not empty.
  static CoreError io_errno(std::string_view path, int err);
  static CoreError asset_not_found(std::string name);
  static CoreError invalid_archive(std::string context, std::string message);
  static CoreError invalid_image(std::string context, std::string message);
  static CoreError invalid_script(std::string context, std::string message);
  static CoreError invalid_audio(std::string context, std::string message);
  static CoreError invalid_video(std::string context, std::string message);
  static CoreError invalid_save(std::string message);
  static CoreError vm_fault(std::string message);
  static CoreError unimplemented_syscall(std::uint8_t group, std::uint8_t number);
  static CoreError invalid_config(std::string message);
  static CoreError internal(std::string message);

  Kind kind() const noexcept { return kind_; }
  int kind_index() const noexcept { return static_cast<int>(kind_); }
  // Context of the two-text variants (empty for the others).
  const std::string& context() const noexcept { return context_; }
  // The message / name / detail text.
  const std::string& message() const noexcept { return message_; }
  std::uint8_t syscall_group() const noexcept { return group_; }
  std::uint8_t syscall_number() const noexcept { return number_; }

  // The display text; never fails.
  std::string fmt() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind k, std::string ctx, std::string msg) noexcept
      : kind_(k), context_(std::move(ctx)), message_(std::move(msg)) {}

  Kind kind_;
  std::string context_;
  std::string message_;
  std::uint8_t group_ = 0;
  std::uint8_t number_ = 0;
};

}  // namespace quibrel
