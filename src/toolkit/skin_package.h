// The program's skin package, opened once from its resources and kept open
// for the life of the process.
#pragma once

#include "toolkit/archive.h"

namespace toolkit {

// The skin package, or nullptr when the program carries none that opens.
const Archive* SkinPackage();

}  // namespace toolkit
