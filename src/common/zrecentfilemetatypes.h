#pragma once

namespace zrecentfile {

// Registers every type that travels in queued signals and invocations under
// the names the signatures spell: the record types, the pinned-file map,
// the record service structs by their plain names and the cloud types.
// Cheap after the first call.
void registerMetaTypes();

} // namespace zrecentfile
