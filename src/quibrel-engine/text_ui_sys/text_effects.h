// What the engine hands each call of the text window (TextSyscallEnv) and the side effects the
// text window leaves for the engine to apply right after the call (TextUiEffect). The text window
// never plays sounds, writes save data or calls script labels itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "quibrel-core/file_source.h"
#include "quibrel-core/input_state.h"

namespace quibrel {

struct TextSyscallEnv {
  const FileSource* files = nullptr;  // the game files, for pictures, animations and names
  // Whether the system data's read bit of a text id is set (false beyond its end).
  std::function<bool(std::uint32_t)> is_text_read;
  InputEdges input;  // this frame's input
  bool skip_mode = false;
  bool skip_unread = false;  // skip mode also skips lines not read before

  bool text_read(std::uint32_t id) const { return is_text_read && is_text_read(id); }
};

struct TextUiEffect {
  enum class Kind : std::uint8_t {
    PlayVoice = 0,       // text: the voice to play at full volume
    SetVoiceCut = 1,     // flag: stop the voices when the player advances
    MarkTextRead = 2,    // value: the text id whose read bit is set
    SaveTextSpeed = 3,   // value: the text speed to keep (0..100)
    SetLastMessage = 4,  // text: the message a save slot shows
    CallLabel = 5,       // value: a script label called as an interrupt of kind `flag` (1 or 2)
    EndHistorySkip = 6,  // ends a running history skip
    LoadHistorySave = 7, // value: the history save to load (none when negative)
  };
  Kind kind = Kind::PlayVoice;
  std::uint8_t flag = 0;
  std::int32_t value = 0;
  std::string text;
  bool operator==(const TextUiEffect&) const = default;
};

}  // namespace quibrel
