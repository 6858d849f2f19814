// The JSON form of the VM snapshot, inside the snapshot blob ("vm") and as the whole text of an
// older "TNVM" blob. quibrel-vm knows nothing of JSON, so the form lives here as free functions.
#pragma once

#include <string>
#include <string_view>

#include "quibrel-core/record_json.h"
#include "quibrel-core/result.h"
#include "quibrel-vm/vm_snapshot.h"

namespace quibrel {

// One compact object, keys in field order, every field written.
void write_vm_snapshot(record_json::Writer& w, const VmSnapshot& s);
// An object or an array of 15 or 16 elements; the lists may have any length (the restore fits them
// to the machine's areas), except message_queue.slots, exactly 8.
Result<VmSnapshot> read_vm_snapshot(record_json::Value v);

std::string vm_snapshot_to_json(const VmSnapshot& s);
// Exactly the text; whitespace only around the value.
Result<VmSnapshot> vm_snapshot_from_json(std::string_view text);

}  // namespace quibrel
