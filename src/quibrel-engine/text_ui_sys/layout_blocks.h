// The blocks of the host's text-layout export: what the text window and the graphics layers show
// as text, with one box per character cluster. They follow the drawing: the same conditions,
// texts, layouts, offsets and clips, so that the boxes lie over the drawn glyphs.
#pragma once

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/text_ui_sys/text_ui_state.h"
#include "quibrel-text/layout_export.h"

namespace quibrel {

// "speaker-0" and "dialogue-0" while the message window is shown (the dialogue as far as it is
// revealed, never past its pause point), then "choice-N" while choices are shown, then
// "ui-history-N-speaker" and "ui-history-N-body" for the lines of the open history view that lie
// in it (N counts every backlog entry from the oldest).
void layout_message_blocks(TextUiState& ui, text::TextLayoutRecorder& recorder);

// "ui-layer-L-K" for text K drawn into graphics layer L, for the visible layers whose changes do
// not wait for a run and whose sprite is shown: higher priorities first, equal ones by layer
// number.
void layout_ui_layer_blocks(const GfxState& gfx, text::TextLayoutRecorder& recorder);

}  // namespace quibrel
