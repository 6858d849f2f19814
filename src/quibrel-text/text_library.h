// The text library's part of the text window, built together: the font manager first (with the
// device's system faces), then the message box, the translation state and the backlog. The
// engine's text UI embeds one.
#pragma once

#include <string>
#include <utility>

#include "quibrel-text/backlog.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/message_box.h"
#include "quibrel-text/translation.h"

namespace quibrel::text {

struct TextLibrary {
  FontManager fonts;
  MessageBox message_box;
  TranslationState translation;
  Backlog backlog;

  TextLibrary() = default;
  // With the device font folders looked up under `system_root`.
  explicit TextLibrary(std::string system_root) : fonts(std::move(system_root)) {}
  TextLibrary(const TextLibrary&) = delete;
  TextLibrary& operator=(const TextLibrary&) = delete;
};

}  // namespace quibrel::text
