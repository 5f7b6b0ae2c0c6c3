// Whether a save may combine its change with a change found on disk.
#pragma once

namespace tavrik_storage {

enum class Merge {
    // A change on disk is merged line by line when the two changes do not
    // come near each other; otherwise the save is refused.
    Allowed,
    // Any change on disk refuses the save.
    NotAllowed,
};

} // namespace tavrik_storage
