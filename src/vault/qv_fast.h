// A quick reader for .qv files exactly in the layout that write_qv_shortcut
// gives, so that loading a vault the program wrote itself does not pay for a
// general YAML parser. It only ever answers for texts that the full reader
// reads the same way; everything else is left to the full reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/qv_file.h"

namespace quarvel {

/// The file's shortcut when `text` (valid UTF-8) is in the writer's own
/// layout; nothing means "not recognised", never "invalid".
std::optional<QvShortcut> read_canonical_qv(std::string_view text);

/// The bytes that write_qv_shortcut gives for `shortcut`, built without the
/// YAML emitter, so that a save can tell cheaply which files would not
/// change; nothing when a text is not valid UTF-8.
std::optional<std::string> write_canonical_qv(const Shortcut& shortcut);

}  // namespace quarvel
