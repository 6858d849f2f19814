/*
 * Turns a VM snapshot into JSON and back. The core pair works on a writer and on a parsed value,
 * so the same code serves as the "vm" part of a full engine snapshot and as a document of its own;
 * the two string functions only wrap that pair. The field tables link both directions: the writer
 * uses their names as keys, and the reader asks for each field by its place in the table. A change
 * to the layout therefore has to be made in the table, the writer and the reader together.
 */
#include "quibrel-engine/snapshot/vm_snapshot_json.h"

namespace quibrel {

namespace rj = record_json;

namespace {

using rj::Field;
using rj::Presence;

// call_stack_base is marked Defaulted, so read_frame accepts a frame without it and keeps the
// value a new CallFrame starts with.
constexpr Field kFrameFields[] = {{"return_ip"}, {"kind"}, {"call_stack_base", Presence::Defaulted}};
constexpr rj::RecordForm kFrameForm{"struct CallFrame", "struct CallFrame with 3 elements", kFrameFields};

constexpr Field kThreadFields[] = {{"active"}, {"enabled"}, {"ip"}, {"label_id"}};
constexpr rj::RecordForm kThreadForm{"struct ScriptThreadState", "struct ScriptThreadState with 4 elements",
                                     kThreadFields};

constexpr Field kSlotFields[] = {{"pending"}, {"param"}};
constexpr rj::RecordForm kSlotForm{"struct MessageSlot", "struct MessageSlot with 2 elements", kSlotFields};

constexpr Field kQueueFields[] = {{"handler_ip"}, {"handler_label"}, {"slots"}};
constexpr rj::RecordForm kQueueForm{"struct MessageQueueState", "struct MessageQueueState with 3 elements",
                                    kQueueFields};

// Sixteen entries at places 0 to 15, which are the indexes in read_vm_snapshot. mem_values at 8
// and paused_on_script_point at 15 are the two that may be absent.
constexpr Field kVmFields[] = {
    {"pc"},           {"era"},          {"eval_stack"},     {"regs"},
    {"local_vars"},   {"temp_arr"},     {"frame_stack"},    {"frame_base_reg"},
    {"mem_values", Presence::Defaulted},                    {"string_vars"},
    {"call_stack"},   {"memory_stack"}, {"user_list_stack"}, {"bg_thread"},
    {"message_queue"}, {"paused_on_script_point", Presence::Defaulted},
};
constexpr rj::RecordForm kVmForm{"struct VmSnapshot", "struct VmSnapshot with 16 elements", kVmFields};

// read_vm_snapshot casts the index of a name to ScriptEra, so the order must be that of the enum.
// The writer takes its names from script_era_name and not from this table, so the spellings have
// to agree as well, or a saved snapshot could not be read again.
constexpr std::string_view kEraNames[] = {"Era0", "Era1", "Era2", "Era3a", "Era3b"};
// This catches an era added without a name here, but it compares only the counts, not the order or
// the spelling.
static_assert(std::size(kEraNames) == kScriptEraCount);

void write_frame(rj::Writer& w, const CallFrame& f) {
  w.begin_object();
  w.key("return_ip"); w.integer(f.return_ip);
  w.key("kind"); w.integer(f.kind);
  w.key("call_stack_base"); w.integer(f.call_stack_base);
  w.end_object();
}

void write_slot(rj::Writer& w, const MessageSlot& s) {
  w.begin_object();
  w.key("pending"); w.boolean(s.pending);
  w.key("param"); w.integer(s.param);
  w.end_object();
}

// The widths differ by field: 32 bits for return_ip, 8 for kind and 64 for call_stack_base.
Result<CallFrame> read_frame(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kFrameForm));
  CallFrame c;
  QBR_ASSIGN(c.return_ip, rj::read_int<std::uint32_t>(f.at(0)));
  QBR_ASSIGN(c.kind, rj::read_int<std::uint8_t>(f.at(1)));
  if (auto x = f.get(2)) { QBR_ASSIGN(c.call_stack_base, rj::read_int<std::uint64_t>(*x)); }
  return c;
}

// The counterpart of the bg_thread object, which write_vm_snapshot writes in place without a
// helper.
Result<ScriptThreadState> read_thread(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kThreadForm));
  ScriptThreadState t;
  QBR_ASSIGN(t.active, rj::read_bool(f.at(0)));
  QBR_ASSIGN(t.enabled, rj::read_bool(f.at(1)));
  QBR_ASSIGN(t.ip, rj::read_int<std::uint32_t>(f.at(2)));
  QBR_ASSIGN(t.label_id, rj::read_int<std::uint32_t>(f.at(3)));
  return t;
}

Result<MessageSlot> read_slot(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kSlotForm));
  MessageSlot s;
  QBR_ASSIGN(s.pending, rj::read_bool(f.at(0)));
  QBR_ASSIGN(s.param, rj::read_int<std::uint32_t>(f.at(1)));
  return s;
}

Result<MessageQueueState> read_queue(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kQueueForm));
  MessageQueueState q;
  QBR_ASSIGN(q.handler_ip, rj::read_int<std::uint32_t>(f.at(0)));
  QBR_ASSIGN(q.handler_label, rj::read_int<std::uint32_t>(f.at(1)));
  // The slots must come as an array of exactly kMessageSlotCount elements. The loop below indexes
  // q.slots without a bound check, so this test has to stand before it.
  QBR_ASSIGN(rj::Value slots, rj::expect_tuple(f.at(2), kMessageSlotCount, "an array of length 8"));
  std::size_t i = 0;
  for (rj::Value e : slots) {
    QBR_ASSIGN(q.slots[i], read_slot(e));
    ++i;
  }
  return q;
}

}  // namespace

// Writes one complete object at the writer's current position, so the caller must be at a point
// where a value is due, such as right after w.key("vm"). The writer stays with the caller, who
// takes the text from it.
void write_vm_snapshot(rj::Writer& w, const VmSnapshot& s) {
  w.begin_object();
  w.key("pc"); w.integer(s.pc);
  w.key("era"); w.variant(script_era_name(s.era));
  w.key("eval_stack"); w.int_list(s.eval_stack);
  w.key("regs"); w.int_list(s.regs);
  w.key("local_vars"); w.int_list(s.local_vars);
  w.key("temp_arr"); w.int_list(s.temp_arr);
  w.key("frame_stack"); w.int_list(s.frame_stack);
  w.key("frame_base_reg"); w.integer(s.frame_base_reg);
  w.key("mem_values"); w.int_list(s.mem_values);
  w.key("string_vars"); w.string_list(s.string_vars);
  w.key("call_stack"); w.list(s.call_stack, write_frame);
  w.key("memory_stack");
  // Each entry is itself a list of integers, so two blocks, one with the values 1 and 2 and one
  // empty, give [[1,2],[]].
  w.list(s.memory_stack, [](rj::Writer& out, const std::vector<std::int32_t>& m) { out.int_list(m); });
  w.key("user_list_stack"); w.int_list(s.user_list_stack);
  w.key("bg_thread");
  w.begin_object();
  w.key("active"); w.boolean(s.bg_thread.active);
  w.key("enabled"); w.boolean(s.bg_thread.enabled);
  w.key("ip"); w.integer(s.bg_thread.ip);
  w.key("label_id"); w.integer(s.bg_thread.label_id);
  w.end_object();
  w.key("message_queue");
  w.begin_object();
  w.key("handler_ip"); w.integer(s.message_queue.handler_ip);
  w.key("handler_label"); w.integer(s.message_queue.handler_label);
  w.key("slots"); w.list(s.message_queue.slots, write_slot);
  w.end_object();
  w.key("paused_on_script_point"); w.boolean(s.paused_on_script_point);
  w.end_object();
}

// Reads the fields in table order into a fresh snapshot, which is handed over only when the whole
// record has been read.
Result<VmSnapshot> read_vm_snapshot(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kVmForm));
  VmSnapshot s;
  QBR_ASSIGN(s.pc, rj::read_int<std::uint32_t>(f.at(0)));
  // The name is looked up in kEraNames and gives its index: "Era3a" yields 3, which the cast below
  // turns into the enum value.
  QBR_ASSIGN(std::size_t era, rj::read_variant(f.at(1), kEraNames));
  s.era = static_cast<ScriptEra>(era);
  QBR_ASSIGN(s.eval_stack, rj::read_int_list<std::int32_t>(f.at(2)));
  QBR_ASSIGN(s.regs, rj::read_int_list<std::int32_t>(f.at(3)));
  QBR_ASSIGN(s.local_vars, rj::read_int_list<std::int32_t>(f.at(4)));
  QBR_ASSIGN(s.temp_arr, rj::read_int_list<std::int32_t>(f.at(5)));
  QBR_ASSIGN(s.frame_stack, rj::read_int_list<std::int32_t>(f.at(6)));
  QBR_ASSIGN(s.frame_base_reg, rj::read_int<std::int32_t>(f.at(7)));
  // Without this field, mem_values stays as a new VmSnapshot has it; paused_on_script_point is
  // treated the same way below.
  if (auto x = f.get(8)) { QBR_ASSIGN(s.mem_values, rj::read_int_list<std::int32_t>(*x)); }
  QBR_ASSIGN(s.string_vars, rj::read_string_list(f.at(9)));
  QBR_ASSIGN(s.call_stack, rj::read_list<CallFrame>(f.at(10), read_frame));
  // The list reader is nested: the outer call walks the blocks, and read_int_list reads the
  // integers of each one.
  QBR_ASSIGN(s.memory_stack, rj::read_list<std::vector<std::int32_t>>(f.at(11), rj::read_int_list<std::int32_t>));
  QBR_ASSIGN(s.user_list_stack, rj::read_int_list<std::int32_t>(f.at(12)));
  QBR_ASSIGN(s.bg_thread, read_thread(f.at(13)));
  QBR_ASSIGN(s.message_queue, read_queue(f.at(14)));
  if (auto x = f.get(15)) { QBR_ASSIGN(s.paused_on_script_point, rj::read_bool(*x)); }
  return s;
}

std::string vm_snapshot_to_json(const VmSnapshot& s) {
  // The estimate allows 64 characters plus 8 for each number in four of the lists: 100 registers
  // and 1024 locals, with the other two empty, give 64 + 8 * 1124 = 9056.
  rj::Writer w(64 + 8 * (s.regs.size() + s.local_vars.size() + s.temp_arr.size() + s.eval_stack.size()));
  write_vm_snapshot(w, s);
  return w.take();
}

// Parses a whole document and hands its root to read_vm_snapshot. decode_snapshot_blob uses it for
// blobs that hold only the VM state.
Result<VmSnapshot> vm_snapshot_from_json(std::string_view text) { return rj::read_document(text, read_vm_snapshot); }

}  // namespace quibrel
