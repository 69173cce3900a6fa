#include "app/core/json.h"

// The one place the JSON type's members are generated (see json.h). Compiled on its own, outside
// the library's unity batch, so every declaration above precedes these definitions.
LANTERNWICK_JSON_INSTANCES()
