/*
 * Packs an engine snapshot into a slot record and gets it back from the record's blob. On the way
 * out, one snapshot feeds three places: the slot's plain values, the trailer and the JSON blob. On
 * the way in, only the blob is read, and its first four bytes choose between the full form and the
 * bare VM form. The JSON of each part comes from that part's own functions; the code here only
 * joins the parts under their keys.
 */
#include "quibrel-engine/snapshot/blob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quibrel-core/byte_order.h"
#include "quibrel-engine/snapshot/vm_snapshot_json.h"

namespace quibrel {

namespace rj = record_json;

namespace {

constexpr std::uint8_t kFullMagic[4] = {'T', 'N', 'F', '1'};
constexpr std::uint8_t kVmMagic[4] = {'T', 'N', 'V', 'M'};
// Four bytes of mark and four of length; the JSON starts right after them.
constexpr std::size_t kBlobHead = 8;

// gfx and text_ui may be missing at the array's tail, and null anywhere.
constexpr rj::Field kFullFields[] = {
    {"vm"}, {"gfx", rj::Presence::Defaulted}, {"text_ui", rj::Presence::Defaulted}};
// The place of an entry in kFullFields is the index from_json uses: vm 0, gfx 1, text_ui 2.
constexpr rj::RecordForm kFullForm{"struct FullEngineSnapshot", "struct FullEngineSnapshot with 3 elements",
                                   kFullFields};

// The view borrows the bytes, so they must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<std::string> FullEngineSnapshot::to_json() const {
  std::size_t estimate = 256 + 8 * (vm.regs.size() + vm.local_vars.size() + vm.temp_arr.size());
  if (gfx) estimate += 400 * gfx->layers.size();
  // backlog_json goes out as a JSON string, where quotes and backslashes need escapes, so a
  // quarter is added to its length.
  if (text_ui) estimate += 512 + text_ui->backlog_json.size() * 5 / 4;
  rj::Writer w(estimate);
  w.begin_object();
  w.key("vm");
  write_vm_snapshot(w, vm);
  w.key("gfx");
  if (gfx) gfx->to_json(w);
  else w.null();
  w.key("text_ui");
  if (text_ui) text_ui->to_json(w);
  else w.null();
  w.end_object();
  return w.take();
}

Result<FullEngineSnapshot> FullEngineSnapshot::from_json(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kFullForm));
  FullEngineSnapshot s;
  QBR_ASSIGN(s.vm, read_vm_snapshot(f.at(0)));
  // A null part comes back from its own from_json as an empty optional, so a null and a missing
  // part both leave the member unset.
  if (auto x = f.get(1)) { QBR_ASSIGN(s.gfx, GfxSnapshot::from_json(*x)); }
  if (auto x = f.get(2)) { QBR_ASSIGN(s.text_ui, TextUiSnapshot::from_json(*x)); }
  return s;
}

Result<FullEngineSnapshot> FullEngineSnapshot::from_json(std::string_view text) {
  // from_json is overloaded, so its bare name would be ambiguous here; the lambda picks the
  // overload that takes a Value.
  return rj::read_document(text, [](rj::Value v) { return from_json(v); });
}

Result<FullEngineSnapshot> FullEngineSnapshot::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(as_text(bytes));
}

SlotSave encode_snapshot_blob(FullEngineSnapshot snapshot, std::int32_t thumb_width, std::int32_t thumb_height,
                              std::optional<std::span<const std::uint8_t>> thumb_pixels, std::int32_t title_text_id,
                              std::string_view title, std::optional<std::string_view> bgm_name, bool bgm_loop) {
  SlotSave slot;
  const VmSnapshot& vm = snapshot.vm;

  // Always kSlotValueCount values: a shorter list is padded with zeros and a longer one is cut.
  // The blob still carries the list at its full length.
  slot.local_vars.assign(kSlotValueCount, 0);
  std::copy_n(vm.local_vars.begin(), std::min(vm.local_vars.size(), kSlotValueCount), slot.local_vars.begin());

  StructuredEngineState trailer;
  trailer.pc = vm.pc;
  trailer.call_stack.reserve(vm.call_stack.size());
  // The trailer keeps the return address alone; a frame's kind and call_stack_base survive only in
  // the blob.
  for (const CallFrame& f : vm.call_stack) trailer.call_stack.push_back(f.return_ip);
  trailer.eval_stack = vm.eval_stack;
  if (bgm_name) trailer.bgm_name = std::string(*bgm_name);
  trailer.bgm_loop = bgm_loop;
  slot.engine_state = std::move(trailer);

  // The length field has 32 bits, so a longer text is dropped whole and the blob stays empty.
  if (auto text = snapshot.to_json(); text && text->size() <= std::numeric_limits<std::uint32_t>::max()) {
    const auto n = static_cast<std::uint32_t>(text->size());
    slot.snapshot.reserve(kBlobHead + text->size());
    slot.snapshot.insert(slot.snapshot.end(), kFullMagic, kFullMagic + 4);
    // Low byte first, as load_le32 reads it back: a length of 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) slot.snapshot.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    slot.snapshot.insert(slot.snapshot.end(), text->begin(), text->end());
  }

  slot.locked = false;
  slot.title_text_id = title_text_id;
  slot.title = std::string(title);
  slot.pc = vm.pc;

  if (thumb_width != 0 && thumb_height != 0 && thumb_pixels) {
    // A refused thumbnail leaves the record without one.
    (void)save_thumbnail(slot, static_cast<std::uint32_t>(thumb_width), static_cast<std::uint32_t>(thumb_height),
                         *thumb_pixels);
  }
  return slot;
}

std::optional<FullEngineSnapshot> decode_snapshot_blob(const SlotSave& slot) {
  const std::vector<std::uint8_t>& b = slot.snapshot;
  if (b.size() < kBlobHead) return std::nullopt;
  const std::uint64_t n = load_le32(b.data() + 4);
  // The sum is made in 64 bits, so a huge n cannot wrap past the check. A blob of 20 bytes allows
  // n up to 12; bytes beyond n are ignored.
  if (kBlobHead + n > b.size()) return std::nullopt;
  const std::span<const std::uint8_t> json(b.data() + kBlobHead, static_cast<std::size_t>(n));
  // The bare VM form leaves gfx and text_ui unset, just like a full blob without them.
  if (std::memcmp(b.data(), kVmMagic, 4) == 0) {
    auto vm = vm_snapshot_from_json(as_text(json));
    if (!vm) return std::nullopt;
    FullEngineSnapshot s;
    s.vm = std::move(vm).value();
    return s;
  }
  if (std::memcmp(b.data(), kFullMagic, 4) == 0) {
    auto s = FullEngineSnapshot::from_json(json);
    if (!s) return std::nullopt;
    return std::move(s).value();
  }
  return std::nullopt;
}

}  // namespace quibrel
